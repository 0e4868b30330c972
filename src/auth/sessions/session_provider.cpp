#include "auth/sessions/session_provider.hpp"

#include <chrono>
#include <iostream>
#include <system_error>

#include "auth/sessions/bastion_provider.hpp"
#include "auth/sessions/google_provider.hpp"
#include "auth/sessions/okta_provider.hpp"
#include "auth/sessions/saml_browser_provider.hpp"
#include "auth/zelko_vault.hpp"
#include "aws/errors.hpp"
#include "aws/sts.hpp"
#include "io/input.hpp"
#include "util/not_implemented_error.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/retry.hpp"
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
  // Only a JSON boolean true turns the keyring off. A missing key, or the string "true", leaves it
  // on, and the type test keeps get<bool>() from throwing on such a value.
  const bool keyring_disabled = it != defaults.extras.end() && it->is_boolean() && it->get<bool>();
  return std::make_shared<ZelkoVault>(!keyring_disabled);
}

aws::SessionOptions session_options() {
  aws::SessionOptions options;
  options.default_retry_mode = aws::RetryMode::Adaptive;
  return options;
}

std::filesystem::path saml_provider_lock_path() { return zelko_dir() / "lockbox" / "sso" / "saml-provider.lock"; }

// An empty clock function is replaced by the system clock, because calling an empty std::function
// throws. Passing another clock lets a caller control both session expiry and the age of token
// proofs.
SessionProvider::SessionProvider(CLIDefaults defaults, SignInFrom from, NowSeconds now)
    : defaults_(std::move(defaults)), from_(from), now_(now ? std::move(now) : system_now_seconds()) {}

void SessionProvider::use_prompter(std::shared_ptr<SignInPrompter> prompter) {
  std::lock_guard lock(prompter_lock_);
  prompter_ = std::move(prompter);
}

SignInPrompter& SessionProvider::prompter() { return *shared_prompter(); }

std::shared_ptr<SignInPrompter> SessionProvider::shared_prompter() {
  std::lock_guard lock(prompter_lock_);
  if (!prompter_) prompter_ = terminal_prompter();
  return prompter_;
}

SignInError SessionProvider::failure(SignInFailure kind, const std::string& message) const {
  return SignInError(kind, message, SignInReport::ErrorLine);
}

SecretsManager& SessionProvider::secrets() {
  // Made on first use: choosing the store may ask for the keyring password.
  std::call_once(secrets_once_, [this] {
    secrets_ = std::make_unique<SecretsManager>();
    secrets_->use_prompter(shared_prompter());
  });
  return *secrets_;
}

aws::Session SessionProvider::make_session(const aws::Credentials& credentials, const std::string& region) const {
  // Starting from session_options() gives sessions built from cached credentials the same retry
  // mode as those built from a profile.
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
    RetryOptions opts;
    opts.print_error = true;
    with_retry([&] { return aws::StsClient(session).get_caller_identity(); }, opts);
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
  return prompter().user(ProviderInfo::name(defaults_.provider));
}

std::string SessionProvider::_get_password(const std::string& user_name, bool prompt, bool save) {
  auto stored = secrets().get_password(user_name);
  if (stored && !prompt) return *stored;
  const std::string password = prompter().password(ProviderInfo::name(defaults_.provider));
  if (!stored || save) secrets().set_password(user_name, password);
  return password;
}

CachedRoleSessions SessionProvider::role_session_cache(const CacheManager& role_sessions,
                                                       CachedRoleSessions::Settings settings) {
  return CachedRoleSessions(
      role_sessions, now_,
      [this](const aws::Credentials& credentials, const std::string& region) { return make_session(credentials, region); },
      [this](const aws::Session& session) { return _is_valid_session(session); }, std::move(settings));
}

aws::Session SessionProvider::cached_session(const GlobalEnvironment& env, bool prompt,
                                             const CacheManager& role_sessions,
                                             const std::function<ZelkoAWSSession()>& new_credentials,
                                             const std::string& failure_suffix) {
  CachedRoleSessions::Settings settings;
  settings.failure_suffix = failure_suffix;
  return role_session_cache(role_sessions, std::move(settings)).get(env, prompt, new_credentials);
}

aws::Session ProfileSessionProvider::get_session(const GlobalEnvironment& env, bool, bool,
                                                 const std::optional<std::string>& mfa) {
  const std::string profile = env.role.profile.value_or(env.role.role_name());
  aws::SessionOptions options = session_options();
  options.profile = profile;
  // A profile with mfa_serial asks for the code only when no cached role session is left;
  // the web interface cannot ask, so it takes the code it was given or none.
  const bool ui = from_ == SignInFrom::WebInterface;
  // The session may outlive this provider (its credentials are fetched again when they run
  // out), so the question holds the prompter itself.
  options.mfa_code = [prompter = shared_prompter(), mfa, ui](const std::string& serial) -> std::string {
    if (mfa) return *mfa;
    if (ui) throw CannotRetrieveMFAException("Cannot retrieve MFA, UI mode is activated.");
    const auto code = prompter->hidden_line("Enter MFA code for " + serial + ": ");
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
      throw failure(SignInFailure::NotConfigured, e.what());
    }
    throw failure(SignInFailure::NotConfigured,
                  "The provided profile override of " + profile +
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
    throw failure(SignInFailure::Refused, e.what());
  } catch (const aws::AwsServiceError& e) {
    throw failure(SignInFailure::Refused, "Unable to get credentials for the profile " + profile + ": " + e.operation() +
                                              " failed with " + e.code() +
                                              (e.message().empty() ? "" : ": " + e.message()));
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
  if (p == Provider::UNSELECTED) {
    auto unselected = std::make_shared<UnselectedSessionProvider>(defaults_, from_);
    if (prompter_) unselected->use_prompter(prompter_);
    return unselected;
  }
  if (auto it = made_.find(p); it != made_.end()) return it->second;
  std::shared_ptr<SessionProvider> made;
  if ((p == Provider::OKTA || p == Provider::GOOGLE) && browser_sign_in_chosen(defaults_)) {
    made = std::make_shared<SamlBrowserSessionProvider>(defaults_, from_);
    if (prompter_) made->use_prompter(prompter_);
    made_[p] = made;
    return made;
  }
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
    case Provider::SAML:
      made = std::make_shared<SamlBrowserSessionProvider>(defaults_, from_);
      break;
    default:
      throw NotImplementedError("Provider: " + ProviderInfo::name(p) + " is not currently supported.");
  }
  if (prompter_) made->use_prompter(prompter_);
  made_[p] = made;
  return made;
}

aws::Session SessionManager::get_session(const GlobalEnvironment& env, bool prompt, bool exit_on_fail,
                                         const std::optional<std::string>& mfa) {
  return Utils::trace("get_session", [&] { return session_provider->get_session(env, prompt, exit_on_fail, mfa); });
}

}  // namespace zelko
