/*
 * Keeps one EnvServices set per environment in a map guarded by a single mutex and hands out
 * individual services from it. The accessors go through services(), which finds or builds the set,
 * evicts old ones and records the use. A set is given a callback to session() instead of a
 * session, so credentials are fetched when the set asks for them. ots_svc() takes two hops: it
 * reads the caller's environment for the utility account, then asks services() again for that
 * account's set. The mutex is not recursive, so nothing may call services() while holding it.
 */
#include "svc/service_registry.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "aws/errors.hpp"
#include "aws/sts.hpp"
#include "util/validation_error.hpp"

namespace zelko {

namespace {

std::int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The provider name of roles reached through a local AWS CLI profile (AssumableRole::from_profile).
constexpr const char* PROFILE_PROVIDER_NAME = "profile";
constexpr const char* UTILITY_ENV = "utility";

// Both conditions count: the provider name says how the user signed in, and the profile is the
// value that session() and ots_svc() go on to use.
bool reached_through_profile(const GlobalEnvironment& env) {
  return env.role.provider_name == std::string(PROFILE_PROVIDER_NAME) && env.role.profile.has_value();
}

constexpr const char* OTS_SETUP_MESSAGE =
    "Unable to initialize one-time-secret service. Are you sure your 'utility_account_alias' was set to a valid value "
    "when you configured Zelko Cloud?";

// Gives one ValueError for two cases, a parameter that does not exist and one that exists without
// a value. Other exceptions from the lookup pass through unchanged.
std::string required_value(const ConfigService& config, const std::string& name) {
  std::optional<std::string> value;
  try {
    value = config.get_zel_with_cache(name).value;
  } catch (const ZelkoValidationError&) {
    // A parameter that does not exist reads as one without a value.
  }
  if (!value) throw ValueError("Required parameter " + name + " is missing!");
  return *value;
}

}  // namespace

// An empty clock, which is the default, becomes system_seconds, so services() can call clock_
// without checking it.
ServiceRegistry::ServiceRegistry(SessionSource sessions, Clock clock)
    : sessions_(std::move(sessions)), clock_(clock ? std::move(clock) : Clock(&system_seconds)) {}

std::shared_ptr<EnvServices> ServiceRegistry::services(const GlobalEnvironment& env, bool refresh) {
  std::lock_guard lock(lock_);
  auto found = envs_.find(env);
  if (found == envs_.end()) {
    // The environment being made does not count: at most MAX_CACHED_CLIENT_POOLS others stay.
    while (envs_.size() > static_cast<std::size_t>(MAX_CACHED_CLIENT_POOLS)) {
      auto oldest = envs_.begin();
      for (auto it = envs_.begin(); it != envs_.end(); ++it) {
        // The clock counts whole seconds, so equal times are common and the sequence decides: of
        // two entries stamped (100, 7) and (100, 8), the first is the older.
        const bool before = it->second.last_used != oldest->second.last_used
                                ? it->second.last_used < oldest->second.last_used
                                : it->second.sequence < oldest->second.sequence;
        if (before) oldest = it;
      }
      // The memos hold answers (and so references) of the dropped environment's objects.
      oldest->second.services->clear_memos();
      envs_.erase(oldest);
    }
    found = envs_.emplace(env, Entry{}).first;
  }
  Entry& entry = found->second;
  // A newly placed entry has no services yet, so first use and refresh share this path. Callers
  // still holding a replaced set keep it alive through their own shared_ptr.
  if (!entry.services || refresh) {
    EnvServicesOptions options;
    options.cache_name = env.cache_key();
    options.role = env.role.role.value_or(Role());
    options.profile = env.role.profile;
    options.run_env = env.role.run_env;
    options.serialise_clients = true;
    // The callback copies env, because the caller's reference may be gone when it runs, but it
    // holds the registry by pointer: the registry must outlive every set that may still ask for a
    // session.
    entry.services = std::make_shared<EnvServices>([this, env] { return session(env); }, std::move(options));
    // The one-time-secret service was found through the set just replaced, so it must be looked up
    // again.
    entry.ots = nullptr;
  }
  // Stamped on hits as well as on builds; without this the eviction above would go by age instead
  // of by last use.
  entry.last_used = clock_();
  entry.sequence = ++sequence_;
  return entry.services;
}

aws::Session ServiceRegistry::session(const GlobalEnvironment& env) {
  // No MFA code is available at this point. A session that needs one has to be obtained beforehand
  // through init_env() or auth_roles().
  aws::Session own = sessions_(env, std::nullopt);
  if (!reached_through_profile(env) || env.role.run_env.env != UTILITY_ENV) return own;
  // A local profile signs in to one account only: the utility account's role is assumed
  // with the profile's own credentials, as the organisation's sign-ins do.
  const std::string arn = env.role.role_arn();
  aws::AssumeRoleRequest request;
  request.role_arn = arn;
  request.role_session_name = "zelko-one-time-secrets";
  try {
    const auto assumed = aws::StsClient(own).assume_role(request);
    // Only the credentials and the region change; the rest of the profile's session carries over.
    return own.with_credentials(assumed.credentials).with_region(env.region);
  } catch (const aws::AwsServiceError& e) {
    throw InvalidZelkoConfigurationException(
        "One-time secrets are kept in the utility account " + env.role.account_id + ". Signed in through the AWS "
            "CLI profile " + env.role.profile.value_or("") + ", zelko reaches that account by assuming the role " +
            arn + " with the profile's credentials, which was refused: allow the profile to assume that role, "
            "or use a profile that may.",
        e.what());
  }
}

void ServiceRegistry::init_env(const GlobalEnvironment& env, const std::optional<std::string>& mfa) {
  sessions_(env, mfa);
}

void ServiceRegistry::auth_roles(const std::vector<GlobalEnvironment>& envs, const std::optional<std::string>& mfa) {
  // Runs in list order with the same code for each environment; an exception from one ends the
  // loop, and the later ones are not tried.
  for (const auto& env : envs) init_env(env, mfa);
}

std::shared_ptr<const KmsService> ServiceRegistry::kms_svc(const GlobalEnvironment& env, bool refresh) {
  return services(env, refresh)->kms_ptr();
}

std::shared_ptr<const ConfigService> ServiceRegistry::config_svc(const GlobalEnvironment& env, bool refresh) {
  return services(env, refresh)->config_service_ptr();
}

std::shared_ptr<const RBACLimitedConfigView> ServiceRegistry::rbac_view(const GlobalEnvironment& env, bool refresh) {
  return services(env, refresh)->view_ptr();
}

std::shared_ptr<const AuditService> ServiceRegistry::audit_svc(const GlobalEnvironment& env, bool refresh) {
  return services(env, refresh)->audit_service_ptr();
}

std::shared_ptr<const UsageTrackingService> ServiceRegistry::usage_svc(const GlobalEnvironment& env, bool refresh) {
  return services(env, refresh)->usage_service_ptr();
}

std::shared_ptr<const OTSService> ServiceRegistry::ots_svc(const GlobalEnvironment& env, bool refresh) {
  const auto own = services(env, refresh);
  {
    // This lock must be released before services() is called for the utility account below, since
    // that call takes the same mutex. Comparing with `own` ensures that the cached service belongs
    // to the set just obtained.
    std::lock_guard lock(lock_);
    auto found = envs_.find(env);
    if (found != envs_.end() && found->second.services == own && found->second.ots) return found->second.ots;
  }
  GlobalEnvironment utility;
  try {
    const auto config = own->config_service_ptr();
    const std::string account_id = required_value(*config, "/zelko/utility-account-id");
    // The value is not used; reading it makes a missing parameter fail here, under the set-up
    // message.
    required_value(*config, "/zelko/account_id");
    // The first region listed is where the secrets live: ["us-east-1","us-west-2"] gives
    // us-east-1. An empty list makes at(0) throw, which ends in the set-up message as well.
    const auto regions = nlohmann::json::parse(required_value(*config, "/zelko/regions"));
    const Role role(ZELKO_DEFAULT_ROLE_NAME, std::string(ZELKO_DEFAULT_ROLE_NAME));
    // A user signed in through a local AWS CLI profile reaches the utility account with that
    // profile's credentials (see session()).
    utility = GlobalEnvironment{AssumableRole{account_id, RunEnv(UTILITY_ENV, account_id), role,
                                              env.role.provider_name,
                                              reached_through_profile(env) ? env.role.profile : std::nullopt},
                                regions.at(0).get<std::string>()};
  } catch (const std::exception& e) {
    throw InvalidZelkoConfigurationException(OTS_SETUP_MESSAGE, e.what());
  }
  // The utility account takes a place in the same cache, so this call can evict the caller's own
  // environment.
  const auto account = services(utility, refresh);
  const std::string key_id = required_value(account->config_service(), "/zelko/kms/zelko-ots-key-id");
  auto made = std::make_shared<const OTSService>(account->ssm(), account->kms_dao(), key_id);
  std::lock_guard lock(lock_);
  auto found = envs_.find(env);
  // The entry may have been evicted or rebuilt while no lock was held. The new service is then
  // returned without being cached, so that it is not attached to a set it did not come from.
  if (found != envs_.end() && found->second.services == own) found->second.ots = made;
  return made;
}

std::vector<GlobalEnvironment> ServiceRegistry::cached_environments() const {
  std::lock_guard lock(lock_);
  // The pointers lead into the map's entries, so the lock has to stay held until the sort is done.
  std::vector<std::pair<GlobalEnvironment, const Entry*>> all;
  for (const auto& [env, entry] : envs_) all.emplace_back(env, &entry);
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.second->last_used != b.second->last_used ? a.second->last_used < b.second->last_used
                                                      : a.second->sequence < b.second->sequence;
  });
  std::vector<GlobalEnvironment> out;
  for (const auto& [env, entry] : all) out.push_back(env);
  return out;
}

}  // namespace zelko
