#include "auth/sessions/google_provider.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "util/file_lock.hpp"
#include "util/paths.hpp"
#include "io/utils.hpp"

namespace zelko {

namespace {

inline constexpr const char* SIGN_IN_AGAIN = "You will be signed in again.";

}  // namespace

namespace {

const GoogleProviderConfig& google_config(const CLIDefaults& defaults) {
  if (defaults.provider_config) {
    if (const auto* g = std::get_if<GoogleProviderConfig>(&*defaults.provider_config)) return *g;
  }
  throw SignInError(SignInFailure::NotConfigured,
                    "No GOOGLE settings are configured for your user. Please run `zelko --configure`.",
                    SignInReport::ErrorLine);
}

}  // namespace

std::string google_role_mismatch_message(const std::string& value, const std::string& saved_to) {
  return value + " is of an invalid pattern, it must match: " + role_value_pattern(RoleValueLayout::RoleThenProvider) +
         " for zelko to dynamically map account_id -> run_env -> role for Google users. Are you sure thatyou mapped "
         "your SAML Attributes correctly in Google Admin Console? The decoded SAML assertion that caused the error has "
         "been saved here: " +
         saved_to;
}

GoogleSessionProvider::GoogleSessionProvider(CLIDefaults defaults, SignInFrom from, GoogleHttp http,
                                             NowSeconds now, NowMillis now_ms)
    : SSOSessionProvider(std::move(defaults), from, std::move(now), std::move(now_ms)),
      http_(std::move(http)),
      session_cache_("google-session", google_session_vault_path(), vault(), DamagedFileHandling{true, SIGN_IN_AGAIN}) {
  (void)google_config(defaults_);
}

GoogleSessionProvider::~GoogleSessionProvider() = default;

Google& GoogleSessionProvider::client() {
  if (!client_) {
    // The password is read when the first sign-in needs it: runs served by the caches never
    // open the credential store.
    const auto& g = google_config(defaults_);
    GoogleConfig config;
    config.username = defaults_.user.value_or(std::string());
    config.password = secrets().get_password(config.username);
    config.idp_id = g.idp_id;
    config.sp_id = g.sp_id;
    client_ = std::make_unique<Google>(std::move(config), false, defaults_, &secrets(), http_, shared_prompter());
  }
  return *client_;
}

// Serves the cached assertion while it is younger than SAML_ASSERTION_MAX_AGE, and otherwise signs
// in and caches the new one.
std::string GoogleSessionProvider::get_saml_assertion(bool, const std::optional<std::string>&) {
  try {
    const CacheEntry cached = session_cache_.get_entry(SAML_ASSERTION_CACHE_KEY);
    if (cached.value.is_string() && !cached.value.get<std::string>().empty() &&
        now_ms_() - cached.last_write < SAML_ASSERTION_MAX_AGE) {
      return cached.value.get<std::string>();
    }
  } catch (const std::system_error& e) {
    // A cache file that does not exist yet is the normal first run and leads to the sign-in; other
    // system errors go to the caller.
    if (e.code() != std::errc::no_such_file_or_directory) throw;
  }
  Google& google = client();
  // Called outright, because parse_saml alone would reuse the page of an earlier sign-in by this
  // client, and its assertion may be the very one that was just too old.
  google.do_login();
  const std::string xml = google.parse_saml();
  session_cache_.write(SAML_ASSERTION_CACHE_KEY, xml);
  return xml;
}

std::vector<AssumableRole> GoogleSessionProvider::get_assumable_roles() {
  FileLock lock(saml_provider_lock_path(), SIGN_IN_WAITING_NOTICE);
  if (auto cached = cached_roles(session_cache_, ASSUMABLE_ROLES_CACHE_KEY)) return *cached;
  std::string xml;
  try {
    xml = client().parse_saml();
  } catch (const ExpectedGoogleException& e) {
    throw failure(SignInFailure::Refused, e.what());
  }
  auto roles = read_assumable_roles(xml, RoleValueLayout::RoleThenProvider, [&](const std::string& value) {
    Utils::write_error("saml-error.xml", xml);
    throw failure(SignInFailure::Failed, google_role_mismatch_message(value, (ERROR_LOG_DIR / "saml-error.xml").string()));
  });
  session_cache_.write(ASSUMABLE_ROLES_CACHE_KEY, nlohmann::json(roles));
  // The sign-in that listed the roles also serves the first role sessions: setup would
  // otherwise ask for a second code minutes after the first.
  session_cache_.write(SAML_ASSERTION_CACHE_KEY, xml);
  return roles;
}

}  // namespace zelko
