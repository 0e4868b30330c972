#include "auth/sessions/session_provider.hpp"

#include <chrono>
#include <iostream>
#include <system_error>

#include "auth/sessions/bastion_provider.hpp"
#include "auth/sessions/google_provider.hpp"
#include "auth/sessions/okta_provider.hpp"
#include "auth/zelko_vault.hpp"
#include "aws/errors.hpp"
#include "aws/sts.hpp"
#include "io/input.hpp"
#include "util/local_state_error.hpp"
#include "util/not_implemented_error.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "io/utils.hpp"

namespace zelko {

NowSeconds system_now_seconds() {
  return [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

std::shared_ptr<const CacheCipher> session_vault(const CLIDefaults& defaults) {
  const auto it = defaults.extras.find("disable-keyring");
  const bool keyring_disabled = it != defaults.extras.end() && it->is_boolean() && it->get<bool>();
  return std::make_shared<ZelkoVault>(!keyring_disabled);
}

aws::SessionOptions session_options() {
  aws::SessionOptions options;
  options.default_retry_mode = aws::RetryMode::Adaptive;
  return options;
}

std::filesystem::path saml_provider_lock_path() { return zelko_dir() / "lockbox" / "sso" / "saml-provider.lock"; }

SessionProvider::SessionProvider(CLIDefaults defaults, SignInFrom from, NowSeconds now)
    : defaults_(std::move(defaults)), from_(from), now_(now ? std::move(now) : system_now_seconds()) {}

SecretsManager& SessionProvider::secrets() {
  // Made on first use: choosing the store may ask for the keyring password.
  std::call_once(secrets_once_, [this] { secrets_ = std::make_unique<SecretsManager>(); });
  return *secrets_;
}

aws::Session SessionProvider::make_session(const aws::Credentials& credentials, const std::string& region) const {
  aws::SessionOptions options = session_options();
  options.credentials = credentials;
  options.region = region;
  return aws::Session(std::move(options));
}

bool SessionProvider::_is_valid_session(const aws::Session& session) {
  const auto& creds = session.credentials();
  const std::string token = creds ? creds->session_token : std::string();
  {
    std::lock_guard lock(tokens_lock_);
    if (auto it = tokens_.find(token); it != tokens_.end()) return it->second.is_valid(now_());
  }
  try {
    Utils(false).retry([&] { return aws::StsClient(session).get_caller_identity(); });
  } catch (const aws::AwsServiceError& e) {
    log::info("Cached session refused: {}", e.code());
    return false;
  }
  std::lock_guard lock(tokens_lock_);
  tokens_[token] = SessionTokenCache{token, now_()};
  return true;
}

std::pair<aws::Session, AssumableRole> SessionProvider::get_session_and_role(const AssumableRole& role, bool prompt,
                                                                             bool exit_on_fail) {
  return {get_session(GlobalEnvironment{role, defaults_.region}, prompt, exit_on_fail), role};
}

std::vector<AssumableRole> SessionProvider::get_assumable_roles() {
  throw NotImplementedError("Provider: " + ProviderInfo::name(defaults_.provider) +
                            " does not list the roles a user may assume.");
}

std::string SessionProvider::_get_user(bool prompt) {
  if (!prompt && defaults_.user) return *defaults_.user;
  return Input::get_user(ProviderInfo::name(defaults_.provider));
}

std::string SessionProvider::_get_password(const std::string& user_name, bool prompt, bool save) {
  auto stored = secrets().get_password(user_name);
  if (stored && !prompt) return *stored;
  const std::string password = Input::get_password(ProviderInfo::name(defaults_.provider));
  if (!stored || save) secrets().set_password(user_name, password);
  return password;
}

namespace {

// Fresh credentials are fetched at most this often in one request. A cache file that takes
// them but never gives them back would otherwise have AWS asked for ever.
constexpr int MAX_FETCHES = 7;

}  // namespace

aws::Session SessionProvider::cached_session(const GlobalEnvironment& env, bool prompt,
                                             const CacheManager& role_sessions,
                                             const std::function<ZelkoAWSSession()>& new_credentials,
                                             const std::string& failure_suffix) {
  const std::string key = env.role.cache_key();
  const std::string file = role_sessions.path().string();
  int attempts = 0;
  int fetches = 0;
  bool forced = false;
  while (true) {
    bool need_new = false;
    if (prompt && !forced) {
      forced = true;
      need_new = true;
    } else {
      nlohmann::json cached;
      try {
        cached = role_sessions.get_val(key);
      } catch (const std::system_error& e) {
        // Only a file that vanished under us reads as an empty cache; a cache that cannot be
        // read at all ends the run (LocalStateError) rather than being taken for "no session".
        if (e.code() != std::errc::no_such_file_or_directory) throw;
      }
      std::optional<ZelkoAWSSession> stored;
      try {
        if (!cached.is_null()) stored = cached.get<ZelkoAWSSession>();
      } catch (const nlohmann::json::exception&) {
        // An entry of another shape is replaced by the new session below.
      }
      if (!stored) {
        need_new = true;
      } else {
        aws::Session session = make_session(stored->credentials(), env.region);
        if (stored->expires_soon(now_()) || !_is_valid_session(session)) {
          if (attempts >= 5) {
            Utils(defaults_.colors_enabled)
                .error_exit("Failed to authenticate with AWS after " + std::to_string(attempts) + " attempts. Exiting." +
                            failure_suffix);
          }
          ++attempts;
          need_new = true;
        } else {
          return session;
        }
      }
    }
    if (!need_new) continue;
    if (fetches >= MAX_FETCHES) {
      Utils(defaults_.colors_enabled)
          .error_exit("Failed to authenticate with AWS after " + std::to_string(fetches) +
                      " attempts: the session cache " + file +
                      " does not keep new sessions. Move it out of the way (zelko makes it anew), then try again.");
    }
    ++fetches;
    const ZelkoAWSSession fresh = new_credentials();
    try {
      role_sessions.store(key, nlohmann::json(fresh));
    } catch (const std::system_error& e) {
      throw LocalStateError("Unable to save your session in " + file + ": " + e.code().message() +
                            ". Make sure you can write to " + role_sessions.path().parent_path().string() +
                            ", then try again.");
    }
  }
}

aws::Session ProfileSessionProvider::get_session(const GlobalEnvironment& env, bool, bool,
                                                 const std::optional<std::string>& mfa) {
  const std::string profile = env.role.profile.value_or(env.role.role_name());
  aws::SessionOptions options = session_options();
  options.profile = profile;
  // A profile with mfa_serial asks for the code only when no cached role session is left;
  // the web interface cannot ask, so it takes the code it was given or none.
  const bool ui = from_ == SignInFrom::WebInterface;
  options.mfa_code = [mfa, ui](const std::string& serial) -> std::string {
    if (mfa) return *mfa;
    if (ui) throw CannotRetrieveMFAException("Cannot retrieve MFA, UI mode is activated.");
    const auto code = Input::source().hidden_line("Enter MFA code for " + serial + ": ");
    if (!code || std::string(trim(*code)).empty()) throw aws::AwsConfigError("No MFA code was entered for " + serial);
    return *code;
  };
  std::optional<aws::Session> session;
  try {
    session.emplace(std::move(options));
  } catch (const aws::AwsRegionError&) {
    throw;
  } catch (const aws::AwsConfigError& e) {
    if (std::string(e.what()).find("could not be found") == std::string::npos) {
      Utils(defaults_.colors_enabled).error_exit(e.what());
    }
    Utils(defaults_.colors_enabled)
        .error_exit("The provided profile override of " + profile +
                    " is invalid. Are you sure this profile is set in your ~/.aws/credentials and ~/.aws/config "
                    "files?");
  }
  try {
    // Fetched now rather than on the first call: an MFA code is asked before any work starts,
    // and a source that fails (an expired SSO sign-in, a failing credential_process) ends
    // the run with its own message.
    (void)session->credentials();
  } catch (const aws::AwsRegionError&) {
    throw;
  } catch (const aws::AwsConfigError& e) {
    Utils(defaults_.colors_enabled).error_exit(e.what());
  } catch (const aws::AwsServiceError& e) {
    Utils(defaults_.colors_enabled)
        .error_exit("Unable to get credentials for the profile " + profile + ": " + e.operation() + " failed with " +
                    e.code() + (e.message().empty() ? "" : ": " + e.message()));
  }
  return *session;
}

aws::Session UnselectedSessionProvider::get_session(const GlobalEnvironment&, bool, bool,
                                                    const std::optional<std::string>&) {
  throw NotImplementedError("You have not selected a provider, please run `zelko --configure` first.");
}

std::shared_ptr<SessionProvider> SessionProviderFactory::instance() {
  std::lock_guard lock(lock_);
  const Provider p = defaults_.provider;
  if (p == Provider::UNSELECTED) return std::make_shared<UnselectedSessionProvider>(defaults_, from_);
  if (auto it = made_.find(p); it != made_.end()) return it->second;
  std::shared_ptr<SessionProvider> made;
  switch (p) {
    case Provider::PROFILE:
      made = std::make_shared<ProfileSessionProvider>(defaults_, from_);
      break;
    case Provider::AWS_BASTION:
      made = std::make_shared<BastionSessionProvider>(defaults_, from_);
      break;
    case Provider::OKTA:
      made = std::make_shared<OktaSessionProvider>(defaults_, from_);
      break;
    case Provider::GOOGLE:
      made = std::make_shared<GoogleSessionProvider>(defaults_, from_);
      break;
    default:
      throw NotImplementedError("Provider: " + ProviderInfo::name(p) + " is not currently supported.");
  }
  made_[p] = made;
  return made;
}

aws::Session SessionManager::get_session(const GlobalEnvironment& env, bool prompt, bool exit_on_fail,
                                         const std::optional<std::string>& mfa) {
  return Utils::trace("get_session", [&] { return session_provider->get_session(env, prompt, exit_on_fail, mfa); });
}

}  // namespace zelko
