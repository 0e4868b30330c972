#include "auth/sessions/session_provider.hpp"

#include <chrono>
#include <iostream>

#include "auth/sessions/bastion_provider.hpp"
#include "aws/errors.hpp"
#include "aws/sts.hpp"
#include "io/input.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/utils.hpp"

namespace zelko {

NowSeconds system_now_seconds() {
  return [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

std::filesystem::path saml_provider_lock_path() { return zelko_dir() / "lockbox" / "sso" / "saml-provider.lock"; }

SessionProvider::SessionProvider(CLIDefaults defaults, std::optional<CliCommand> command, NowSeconds now)
    : defaults_(std::move(defaults)), command_(std::move(command)), now_(now ? std::move(now) : system_now_seconds()) {}

SecretsManager& SessionProvider::secrets() {
  // Made on first use: choosing the store may ask for the keyring password.
  std::call_once(secrets_once_, [this] { secrets_ = std::make_unique<SecretsManager>(); });
  return *secrets_;
}

aws::Session SessionProvider::make_session(const aws::Credentials& credentials, const std::string& region) const {
  aws::SessionOptions options;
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

aws::Session SessionProvider::cached_session(const GlobalEnvironment& env, bool prompt,
                                             const CacheManager& role_sessions,
                                             const std::function<ZelkoAWSSession()>& new_credentials,
                                             const std::string& failure_suffix) {
  const std::string key = env.role.cache_key();
  int attempts = 0;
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
      } catch (const std::system_error&) {
        // A missing cache file reads as an empty cache.
      }
      if (cached.is_null()) {
        need_new = true;
      } else {
        const auto stored = cached.get<ZelkoAWSSession>();
        aws::Session session = make_session(stored.credentials(), env.region);
        if (stored.expires_soon(now_()) || !_is_valid_session(session)) {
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
    if (need_new) role_sessions.write(key, nlohmann::json(new_credentials()));
  }
}

aws::Session ProfileSessionProvider::get_session(const GlobalEnvironment& env, bool, bool,
                                                 const std::optional<std::string>&) {
  const std::string profile = env.role.profile.value_or(env.role.role_name());
  aws::SessionOptions options;
  options.profile = profile;
  try {
    return aws::Session(std::move(options));
  } catch (const aws::AwsConfigError& e) {
    if (std::string(e.what()).find("could not be found") == std::string::npos) throw;
    Utils(defaults_.colors_enabled)
        .error_exit("The provided profile override of " + profile +
                    " is invalid. Are you sure this profile is set in your ~/.aws/credentials and ~/.aws/config "
                    "files?");
  }
}

aws::Session UnselectedSessionProvider::get_session(const GlobalEnvironment&, bool, bool,
                                                    const std::optional<std::string>&) {
  throw NotImplementedError("You have not selected a provider, please run `zelko --configure` first.");
}

std::shared_ptr<SessionProvider> SessionProviderFactory::instance() {
  std::lock_guard lock(lock_);
  const Provider p = defaults_.provider;
  if (p == Provider::UNSELECTED) return std::make_shared<UnselectedSessionProvider>(defaults_, command_);
  if (auto it = made_.find(p); it != made_.end()) return it->second;
  std::shared_ptr<SessionProvider> made;
  switch (p) {
    case Provider::PROFILE:
      made = std::make_shared<ProfileSessionProvider>(defaults_, command_);
      break;
    case Provider::AWS_BASTION:
      made = std::make_shared<BastionSessionProvider>(defaults_, command_);
      break;
    case Provider::OKTA:
    case Provider::GOOGLE:
      std::cerr << "Signing in through " << ProviderInfo::name(p) << " is not available in this build." << std::endl;
      throw ExitRequest{1};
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
