#include "svc/service_registry.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "aws/dynamodb.hpp"
#include "aws/errors.hpp"
#include "aws/kms.hpp"
#include "aws/ssm.hpp"
#include "aws/sts.hpp"
#include "util/file_lock.hpp"
#include "util/validation_error.hpp"
#include "util/paths.hpp"

namespace zelko {

namespace {

struct Slot {
  std::shared_ptr<const void> object;
  std::function<void()> clear_memos;
};

struct EnvEntry {
  std::unordered_map<std::string, Slot> objects;
  std::int64_t last_set = 0;
  // Breaks ties between environments set within the same second.
  std::uint64_t sequence = 0;
};

// One cache for the whole process, whichever registry object asks.
struct RegistryCache {
  std::mutex lock;
  std::unordered_map<GlobalEnvironment, EnvEntry> envs;
  std::uint64_t sequence = 0;
};

RegistryCache& registry_cache() {
  static RegistryCache cache;
  return cache;
}

bool older(const EnvEntry& a, const EnvEntry& b) {
  return a.last_set != b.last_set ? a.last_set < b.last_set : a.sequence < b.sequence;
}

std::int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The provider name of roles reached through a local AWS CLI profile (AssumableRole::from_profile).
constexpr const char* PROFILE_PROVIDER_NAME = "profile";
constexpr const char* UTILITY_ENV = "utility";

bool reached_through_profile(const GlobalEnvironment& env) {
  return env.role.provider_name == std::string(PROFILE_PROVIDER_NAME) && env.role.profile.has_value();
}

constexpr const char* OTS_SETUP_MESSAGE =
    "Unable to initialize one-time-secret service. Are you sure your 'utility_account_alias' was set to a valid value "
    "when you configured Zelko Cloud?";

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

ServiceRegistry::ServiceRegistry(SessionSource sessions, Clock clock)
    : sessions_(std::move(sessions)), clock_(clock ? std::move(clock) : Clock(&system_seconds)) {}

void ServiceRegistry::evict_for(const GlobalEnvironment& env) {
  auto& cache = registry_cache();
  // The environment being built is never evicted and does not count: its collaborators are
  // built (and stored) one after another, and each must not push out another environment.
  const auto others = [&] { return cache.envs.size() - cache.envs.count(env); };
  while (others() > static_cast<std::size_t>(MAX_CACHED_CLIENT_POOLS)) {
    auto oldest = cache.envs.end();
    for (auto it = cache.envs.begin(); it != cache.envs.end(); ++it) {
      if (it->first == env) continue;
      if (oldest == cache.envs.end() || older(it->second, oldest->second)) oldest = it;
    }
    // The memos hold answers (and so references) of the evicted environment's objects.
    for (auto& [key, slot] : oldest->second.objects) {
      if (slot.clear_memos) slot.clear_memos();
    }
    cache.envs.erase(oldest);
  }
}

template <typename T>
std::shared_ptr<const T> ServiceRegistry::cached(const GlobalEnvironment& env, const std::string& key, bool refresh,
                                                 const std::function<std::shared_ptr<const T>()>& build) {
  auto& cache = registry_cache();
  {
    std::lock_guard lock(cache.lock);
    if (!refresh) {
      if (auto e = cache.envs.find(env); e != cache.envs.end()) {
        if (auto s = e->second.objects.find(key); s != e->second.objects.end() && s->second.object) {
          return std::static_pointer_cast<const T>(s->second.object);
        }
      }
    }
    evict_for(env);
  }
  // Built without the lock: building may ask for sessions (and so MFA codes) and collaborators.
  std::shared_ptr<const T> made = build();
  Slot slot{made, nullptr};
  if constexpr (requires(const T& t) { t.clear_memos(); }) {
    std::weak_ptr<const T> weak = made;
    slot.clear_memos = [weak] {
      if (auto object = weak.lock()) object->clear_memos();
    };
  }
  std::lock_guard lock(cache.lock);
  auto& entry = cache.envs[env];
  entry.objects[key] = std::move(slot);
  entry.last_set = clock_();
  entry.sequence = ++cache.sequence;
  return made;
}

aws::Session ServiceRegistry::session(const GlobalEnvironment& env, bool refresh) {
  return *cached<aws::Session>(env, "env-session", refresh, [&] {
    aws::Session own = sessions_(env, std::nullopt);
    if (!reached_through_profile(env) || env.role.run_env.env != UTILITY_ENV) {
      return std::make_shared<const aws::Session>(std::move(own));
    }
    // A local profile signs in to one account only: the utility account's role is assumed
    // with the profile's own credentials, as the organisation's sign-ins do.
    const std::string arn = env.role.role_arn();
    aws::AssumeRoleRequest request;
    request.role_arn = arn;
    request.role_session_name = "zelko-one-time-secrets";
    try {
      const auto assumed = aws::StsClient(own).assume_role(request);
      return std::make_shared<const aws::Session>(own.with_credentials(assumed.credentials).with_region(env.region));
    } catch (const aws::AwsServiceError& e) {
      throw InvalidZelkoConfigurationException(
          "One-time secrets are kept in the utility account " + env.role.account_id + ". Signed in through the AWS "
              "CLI profile " + env.role.profile.value_or("") + ", zelko reaches that account by assuming the role " +
              arn + " with the profile's credentials, which was refused: allow the profile to assume that role, "
              "or use a profile that may.",
          e.what());
    }
  });
}

template <typename T, typename Client>
std::shared_ptr<const T> ServiceRegistry::client_dao(const GlobalEnvironment& env, const std::string& key,
                                                     bool refresh) {
  return cached<T>(env, key, refresh, [&] {
    const aws::Session s = session(env, refresh);
    // Making AWS clients is serialised across the threads and processes of the user.
    FileLock lock(aws_client_lock_dir() / "client.lock");
    return std::make_shared<const T>(Client(s));
  });
}

std::shared_ptr<const SsmDao> ServiceRegistry::ssm_dao(const GlobalEnvironment& env, bool refresh) {
  return client_dao<SsmDao, aws::SsmClient>(env, "ssm-dao", refresh);
}

std::shared_ptr<const KmsDao> ServiceRegistry::kms_dao(const GlobalEnvironment& env, bool refresh) {
  return client_dao<KmsDao, aws::KmsClient>(env, "kms-dao", refresh);
}

std::shared_ptr<const ConfigDao> ServiceRegistry::config_dao(const GlobalEnvironment& env, bool refresh) {
  return client_dao<ConfigDao, aws::DynamoDbClient>(env, "config-dao", refresh);
}

std::shared_ptr<const ReplicationDao> ServiceRegistry::repl_dao(const GlobalEnvironment& env, bool refresh) {
  return client_dao<ReplicationDao, aws::DynamoDbClient>(env, "repl-dao", refresh);
}

// Our DynamoDB clients share the process's one pool of connections, so unlike per-client
// pools there is no pool size to give the audit, usage and user objects.
std::shared_ptr<const AuditDao> ServiceRegistry::audit_dao(const GlobalEnvironment& env, bool refresh) {
  return client_dao<AuditDao, aws::DynamoDbClient>(env, "audit-dao", refresh);
}

std::shared_ptr<const UsageTrackerDao> ServiceRegistry::usage_dao(const GlobalEnvironment& env, bool refresh) {
  return client_dao<UsageTrackerDao, aws::DynamoDbClient>(env, "usage-dao", refresh);
}

std::shared_ptr<const UserCacheDao> ServiceRegistry::user_dao(const GlobalEnvironment& env, bool refresh) {
  return client_dao<UserCacheDao, aws::DynamoDbClient>(env, "user-dao", refresh);
}

std::shared_ptr<const CacheManager> ServiceRegistry::cache_mgr(const GlobalEnvironment& env) {
  return cached<CacheManager>(env, "cache-mgr", false,
                              [&] { return std::make_shared<const CacheManager>(env.cache_key()); });
}

void ServiceRegistry::init_env(const GlobalEnvironment& env, const std::optional<std::string>& mfa) {
  sessions_(env, mfa);
}

void ServiceRegistry::auth_roles(const std::vector<GlobalEnvironment>& envs, const std::optional<std::string>& mfa) {
  for (const auto& env : envs) init_env(env, mfa);
}

std::shared_ptr<const KmsService> ServiceRegistry::kms_svc(const GlobalEnvironment& env, bool refresh) {
  return cached<KmsService>(env, "kms-svc", refresh, [&] {
    return std::make_shared<const KmsService>(*kms_dao(env, refresh), *ssm_dao(env, refresh));
  });
}

std::shared_ptr<const ConfigService> ServiceRegistry::config_svc(const GlobalEnvironment& env, bool refresh) {
  return cached<ConfigService>(env, "config-svc", refresh, [&] {
    return std::make_shared<const ConfigService>(*config_dao(env, refresh), *ssm_dao(env, refresh),
                                                 *repl_dao(env, refresh), *cache_mgr(env), *kms_svc(env, refresh),
                                                 env.role.run_env);
  });
}

std::shared_ptr<const RBACLimitedConfigView> ServiceRegistry::rbac_view(const GlobalEnvironment& env, bool refresh) {
  return cached<RBACLimitedConfigView>(env, "rbac-view", refresh, [&] {
    return std::make_shared<const RBACLimitedConfigView>(env.role.role.value_or(Role()), *cache_mgr(env),
                                                         *ssm_dao(env, refresh), config_svc(env, refresh),
                                                         env.role.profile);
  });
}

std::shared_ptr<const AuditService> ServiceRegistry::audit_svc(const GlobalEnvironment& env, bool refresh) {
  return cached<AuditService>(env, "audit-svc", refresh, [&] {
    return std::make_shared<const AuditService>(*audit_dao(env, refresh), config_svc(env, refresh),
                                                *kms_svc(env, refresh), *cache_mgr(env));
  });
}

std::shared_ptr<const UsageTrackingService> ServiceRegistry::usage_svc(const GlobalEnvironment& env, bool refresh) {
  return cached<UsageTrackingService>(env, "usage-svc", refresh, [&] {
    return std::make_shared<const UsageTrackingService>(*usage_dao(env, refresh), audit_svc(env, refresh),
                                                        *user_dao(env, refresh), config_svc(env, refresh),
                                                        *kms_svc(env, refresh), *cache_mgr(env));
  });
}

std::shared_ptr<const OTSService> ServiceRegistry::ots_svc(const GlobalEnvironment& env, bool refresh) {
  return cached<OTSService>(env, "ots-svc", refresh, [&] {
    GlobalEnvironment utility;
    try {
      const auto config = config_svc(env, refresh);
      const std::string account_id = required_value(*config, "/zelko/utility-account-id");
      required_value(*config, "/zelko/account_id");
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
    const std::string key_id = required_value(*config_svc(utility, refresh), "/zelko/kms/zelko-ots-key-id");
    return std::make_shared<const OTSService>(*ssm_dao(utility, refresh), *kms_dao(utility, refresh), key_id);
  });
}

std::vector<GlobalEnvironment> ServiceRegistry::cached_environments() {
  auto& cache = registry_cache();
  std::lock_guard lock(cache.lock);
  std::vector<std::pair<GlobalEnvironment, const EnvEntry*>> all;
  for (const auto& [env, entry] : cache.envs) all.emplace_back(env, &entry);
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return older(*a.second, *b.second); });
  std::vector<GlobalEnvironment> out;
  for (const auto& [env, entry] : all) out.push_back(env);
  return out;
}

void ServiceRegistry::clear() {
  auto& cache = registry_cache();
  std::lock_guard lock(cache.lock);
  cache.envs.clear();
}

}  // namespace zelko
