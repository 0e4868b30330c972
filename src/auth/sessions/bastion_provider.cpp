#include "auth/sessions/bastion_provider.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "aws/errors.hpp"
#include "util/paths.hpp"
#include "io/utils.hpp"

namespace zelko {

namespace {

inline constexpr const char* ACCOUNTS_PREFIX = "/zelko/accounts/";
// The role sessions are only a cache: a damaged file costs the user one more sign-in.
inline constexpr const char* SIGN_IN_AGAIN = "You will be signed in again.";

std::string bastion_profile(const CLIDefaults& defaults) {
  if (defaults.provider_config) {
    if (const auto* bastion = std::get_if<BastionProviderConfig>(&*defaults.provider_config)) {
      if (!bastion->profile_name.empty()) return bastion->profile_name;
    }
  }
  throw SignInError(SignInFailure::NotConfigured,
                    "No bastion profile is configured for your user. Please run `zelko --configure`.",
                    SignInReport::ErrorLine);
}

aws::Session profile_session(const std::string& profile) {
  aws::SessionOptions options = session_options();
  options.profile = profile;
  return aws::Session(std::move(options));
}

// "/zelko/accounts/dev" gives "dev"; a name without a slash comes back whole.
std::string last_component(const std::string& name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

// Members are initialised in the order the class declares them, so profile_name_ is ready when
// bastion_ needs it. The base class has been given `defaults` by move, which is why everything
// after it reads defaults_.
BastionSessionProvider::BastionSessionProvider(CLIDefaults defaults, SignInFrom from,
                                               NowSeconds now)
    : SessionProvider(std::move(defaults), from, std::move(now)),
      profile_name_(bastion_profile(defaults_)),
      bastion_(profile_session(profile_name_)),
      role_sessions_("sts-sessions", sts_sessions_vault_path(), session_vault(defaults_),
                     DamagedFileHandling{true, SIGN_IN_AGAIN}) {}

aws::Session BastionSessionProvider::make_session(const aws::Credentials& credentials,
                                                  const std::string& region) const {
  aws::Session session = bastion_.with_credentials(credentials);
  return region.empty() ? session : session.with_region(region);
}

const SsmDao& BastionSessionProvider::ssm() {
  // Covers the check and the creation only. The reference stays valid after the lock is gone,
  // since nothing resets the pointer later; sts() and iam() work the same way.
  std::lock_guard lock(clients_lock_);
  if (!ssm_) ssm_ = std::make_unique<SsmDao>(aws::SsmClient(bastion_));
  return *ssm_;
}

const aws::StsClient& BastionSessionProvider::sts() {
  std::lock_guard lock(clients_lock_);
  if (!sts_) sts_ = std::make_unique<aws::StsClient>(bastion_);
  return *sts_;
}

const aws::IamClient& BastionSessionProvider::iam() {
  std::lock_guard lock(clients_lock_);
  if (!iam_) iam_ = std::make_unique<aws::IamClient>(bastion_);
  return *iam_;
}

bool BastionSessionProvider::is_role_session() const {
  const auto& credentials = bastion_.credentials();
  // Temporary credentials from STS carry a session token and the long-lived keys of an IAM user do
  // not.
  return credentials && !credentials->session_token.empty();
}

void BastionSessionProvider::cleanup_session_cache() { role_sessions_.wipe_cache(); }

std::optional<std::string> BastionSessionProvider::get_mfa_serial() {
  aws::ListMfaDevicesRequest request;
  // An empty name is left out of the request, so IAM goes by the credentials that signed it.
  if (std::string user = user_name(); !user.empty()) request.user_name = std::move(user);
  const auto devices = iam().list_mfa_devices(request).mfa_devices;
  if (devices.empty()) return std::nullopt;
  return devices.front().serial_number;
}

std::string BastionSessionProvider::next_mfa_code() {
  if (from_ == SignInFrom::WebInterface && !defaults_.auto_mfa.value_or(false)) {
    throw CannotRetrieveMFAException("Cannot retrieve MFA, UI mode is activated.");
  }
  if (defaults_.auto_mfa.value_or(false)) return secrets().get_next_mfa(user_name());
  std::lock_guard lock(prompt_lock_);
  return prompter().mfa_code();
}

std::string BastionSessionProvider::user_name() {
  {
    // Released before IAM is asked, so other threads do not wait for the network. Two threads may
    // then both ask, but with the same credentials, so they store the same name.
    std::lock_guard lock(defaults_lock_);
    if (defaults_.user) return *defaults_.user;
  }
  // Records saved before the user was known, or edited by hand, lack it; the session name and
  // the MFA device are the user's, so ask IAM rather than send a request without them.
  if (is_role_session()) return std::string();
  const std::string user = iam().get_user().user_name;
  std::lock_guard lock(defaults_lock_);
  defaults_.user = user;
  return user;
}

ZelkoAWSSession BastionSessionProvider::assume(const GlobalEnvironment& env, std::optional<std::string>& code) {
  aws::AssumeRoleRequest request;
  request.role_arn = env.role.role_arn();
  request.role_session_name = Utils::sanitize_session_name(user_name());
  request.duration_seconds = defaults_.session_duration;
  if (defaults_.mfa_enabled) {
    // The serial is looked up before the code is fetched, so the time of this request does not use
    // up the short life of the code.
    const auto serial = get_mfa_serial();
    {
      // The block ends the lock before next_mfa_code, which may call user_name. That takes the
      // same mutex, and a lock still held here would block the thread for good.
      std::lock_guard lock(defaults_lock_);
      defaults_.mfa_serial = serial;
    }
    // A repeat within the same call (the new session failed its proof) reuses the code.
    if (!code) code = next_mfa_code();
    request.serial_number = serial;
    request.token_code = code;
  }
  return ZelkoAWSSession::from_credentials(sts().assume_role(request).credentials);
}

aws::Session BastionSessionProvider::get_session(const GlobalEnvironment& env, bool prompt, bool exit_on_fail,
                                                 const std::optional<std::string>& mfa) {
  std::optional<std::string> code = mfa;
  return cached_session(
      env, prompt, role_sessions_,
      [&] {
        try {
          return assume(env, code);
        } catch (const aws::AwsValidationError& e) {
          if (!exit_on_fail) throw;
          throw failure(SignInFailure::Refused,
                        "Error authenticating with AWS from Bastion Profile: " + profile_name_ + ": " + e.what());
        } catch (const aws::AwsServiceError& e) {
          if (!exit_on_fail) throw;
          if (e.code() == "AccessDenied") {
            throw failure(SignInFailure::Refused,
                          "Error authenticating with AWS from Bastion Profile: " + profile_name_ + ": " + e.what());
          }
          throw failure(SignInFailure::Refused,
                        "Error getting session for role: " + env.role.role_arn() + " -- Are you sure you have permissions?");
        }
      },
      " ");
}

std::vector<AssumableRole> BastionSessionProvider::get_assumable_roles() {
  std::vector<std::string> role_names;
  if (is_role_session()) {
    role_names.push_back(defaults_.role ? defaults_.role->role : std::string());
  } else {
    const std::string user = iam().get_user().user_name;
    {
      std::lock_guard lock(defaults_lock_);
      defaults_.user = user;
    }
    const auto listed = ssm().get_parameter("/zelko/users/" + user + "/roles");
    if (!listed.has_value() || *listed == "[]") {
      throw SignInError(SignInFailure::NotConfigured,
                        "Something is wrong with your user's configuration with Zelko. Unable to find any eligible "
                        "roles for your user. Please contact your administrator.",
                        SignInReport::UncolouredErrorLine);
    }
    const auto parsed = nlohmann::json::parse(*listed, nullptr, false);
    if (!parsed.is_array() ||
        !std::all_of(parsed.begin(), parsed.end(), [](const nlohmann::json& r) { return r.is_string(); })) {
      throw SignInError(SignInFailure::NotConfigured,
                        "The role list of your user at /zelko/users/" + user +
                            "/roles is not a JSON list of role names. Please contact your administrator.",
                        SignInReport::UncolouredErrorLine);
    }
    for (const auto& r : parsed) role_names.push_back(r.get<std::string>());
  }

  std::vector<std::string> account_names;
  for (const auto& p : ssm().get_all_parameters({ACCOUNTS_PREFIX}, "OneLevel")) {
    account_names.push_back(p.at("Name").get<std::string>());
  }
  std::vector<AssumableRole> roles;
  for (const auto& account : ssm().get_parameter_values(account_names, false)) {
    const std::string env = last_component(account.at("Name").get<std::string>());
    const std::string account_id = account.at("Value").get<std::string>();
    for (const auto& name : role_names) {
      roles.push_back(AssumableRole{account_id, RunEnv(env, account_id), Role(name, role_full_name(env, name)),
                                    std::string("bastion"), std::nullopt});
    }
  }
  return roles;
}

}  // namespace zelko
