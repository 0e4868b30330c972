#include "auth/sessions/saml_browser_provider.hpp"

#include <system_error>

#include "auth/sessions/browser_sign_in.hpp"
#include "aws/encoding.hpp"
#include "io/utils.hpp"
#include "util/file_lock.hpp"
#include "util/paths.hpp"

namespace zelko {

namespace {

}  // namespace

bool browser_sign_in_chosen(const CLIDefaults& defaults) {
  const auto it = defaults.extras.find(BROWSER_SIGN_IN_KEY);
  return it != defaults.extras.end() && it->is_boolean() && it->get<bool>();
}

SamlProviderConfig browser_sign_in_config(const CLIDefaults& defaults) {
  if (!defaults.provider_config) return {};
  if (const auto* c = std::get_if<SamlProviderConfig>(&*defaults.provider_config)) return *c;
  if (const auto* o = std::get_if<OktaProviderConfig>(&*defaults.provider_config)) return {o->app_link, ""};
  if (const auto* g = std::get_if<GoogleProviderConfig>(&*defaults.provider_config)) {
    // Google's IdP-initiated sign-in to the AWS application.
    return {"https://accounts.google.com/o/saml2/initsso?idpid=" + aws::uri_encode(g->idp_id) +
                "&spid=" + aws::uri_encode(g->sp_id) + "&forceauthn=false",
            ""};
  }
  return {};
}

std::vector<AssumableRole> read_saml_roles(const std::string& assertion_xml, const std::string& provider_name,
                                           const std::function<void(const std::string&)>& on_skipped) {
  std::vector<AssumableRole> roles;
  for (const std::string& value : role_attribute_values(assertion_xml)) {
    if (value.find(ZELKO_DEFAULT_ROLE_NAME) != std::string::npos) continue;
    // Providers write the pair in either order; put the provider first and read it so.
    const auto comma = value.find(',');
    std::string first = value.substr(0, comma);
    std::string second = comma == std::string::npos ? std::string() : value.substr(comma + 1);
    if (first.find(":saml-provider/") == std::string::npos) std::swap(first, second);
    auto role = read_role_value(first + "," + second, RoleValueLayout::ProviderThenRole);
    if (role && (provider_name.empty() || role->provider_name == provider_name)) {
      roles.push_back(std::move(*role));
    } else if (on_skipped) {
      on_skipped(value);
    }
  }
  return roles;
}

SamlBrowserSessionProvider::SamlBrowserSessionProvider(CLIDefaults defaults, SignInFrom from, NowSeconds now,
                                                       NowMillis now_ms)
    : SSOSessionProvider(std::move(defaults), from, std::move(now), std::move(now_ms)),
      config_(browser_sign_in_config(defaults_)) {}

std::string SamlBrowserSessionProvider::get_saml_assertion(bool prompt, const std::optional<std::string>&) {
  if (!prompt) {
    try {
      const CacheEntry cached = assertion_cache().get_entry(SAML_ASSERTION_CACHE_KEY);
      if (cached.value.is_string() && !cached.value.get<std::string>().empty() &&
          now_ms_() - cached.last_write < SAML_ASSERTION_MAX_AGE) {
        return cached.value.get<std::string>();
      }
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::no_such_file_or_directory) throw;
    }
  }
  if (config_.app_link.empty()) {
    throw failure(SignInFailure::NotConfigured,
                  "No SAML sign-in is configured for your user. Please run `zelko --configure`.");
  }
  shared_prompter()->say("Sign in to your identity provider in the browser window zelko opened...");
  BrowserSignInOptions options;
  options.start_url = config_.app_link;
  if (const auto it = defaults_.extras.find("browser"); it != defaults_.extras.end() && it->is_string()) {
    options.browser = it->get<std::string>();
  }
  const std::string posted = browser_saml_sign_in(options);
  std::string xml;
  try {
    xml = aws::base64_decode(posted);
  } catch (const std::invalid_argument&) {
    throw failure(SignInFailure::Failed, "The identity provider posted a SAMLResponse that is not Base64.");
  }
  assertion_cache().write(SAML_ASSERTION_CACHE_KEY, xml);
  return xml;
}

std::vector<AssumableRole> SamlBrowserSessionProvider::get_assumable_roles() {
  FileLock lock(saml_provider_lock_path(), SIGN_IN_WAITING_NOTICE);
  const std::string xml = get_saml_assertion(false);
  auto roles = read_saml_roles(xml, config_.provider_name, [](const std::string& value) {
    Utils::stc_warn(value + " is not a role zelko can use (its SAML provider must be the configured one and its "
                            "role named <namespace>-<environment>-<role>); it is left out.");
  });
  if (roles.empty()) {
    throw failure(SignInFailure::Refused,
                  "The identity provider's assertion offers no role zelko can use. Check the AWS role attribute of "
                  "your SAML application and the SAML provider name.");
  }
  return roles;
}

}  // namespace zelko
