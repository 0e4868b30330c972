#pragma once
// The data-access objects and services of one environment (a role to assume plus a region),
// built on a session for it and kept for reuse by everything in the process that works with
// several environments at once: the web interface, cache building, one-time secrets. Only a
// few environments are kept; the oldest is dropped, and its memos emptied, so that the AWS
// clients of environments no longer in use are released.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/roles.hpp"
#include "aws/session.hpp"
#include "util/program.hpp"
#include "svc/audit_service.hpp"
#include "svc/config_service.hpp"
#include "svc/config_view.hpp"
#include "svc/kms_service.hpp"
#include "svc/ots_service.hpp"
#include "svc/usage_tracking_service.hpp"

namespace zelko {

// The Zelko Cloud set-up a service needs is missing or unusable.
class InvalidZelkoConfigurationException : public std::runtime_error {
 public:
  InvalidZelkoConfigurationException(const std::string& message, std::string cause)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  // What went wrong underneath, for logs and error reports.
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

// Gives a session for an environment without prompting, with an MFA code when the caller
// has one (the session manager's get_session).
using SessionSource = std::function<aws::Session(const GlobalEnvironment&, const std::optional<std::string>& mfa)>;

// A session manager's sessions as every command asks for them: cached, without prompting.
// (A template because the session manager lives in a layer above this one.)
template <typename Manager>
SessionSource sessions_of(Manager& manager) {
  return [&manager](const GlobalEnvironment& env, const std::optional<std::string>& mfa) {
    return manager.get_session(env, false, true, mfa);
  };
}

class ServiceRegistry {
 public:
  using Clock = std::function<std::int64_t()>;  // seconds since the epoch

  explicit ServiceRegistry(SessionSource sessions, Clock clock = nullptr);

  // Obtains (and so caches) a session for the environment without prompting.
  void init_env(const GlobalEnvironment& env, const std::optional<std::string>& mfa = std::nullopt);
  void auth_roles(const std::vector<GlobalEnvironment>& envs, const std::optional<std::string>& mfa = std::nullopt);

  std::shared_ptr<const ConfigService> config_svc(const GlobalEnvironment& env, bool refresh = false);
  std::shared_ptr<const KmsService> kms_svc(const GlobalEnvironment& env, bool refresh = false);
  std::shared_ptr<const RBACLimitedConfigView> rbac_view(const GlobalEnvironment& env, bool refresh = false);
  std::shared_ptr<const AuditService> audit_svc(const GlobalEnvironment& env, bool refresh = false);
  std::shared_ptr<const UsageTrackingService> usage_svc(const GlobalEnvironment& env, bool refresh = false);
  // The one-time-secret service of the organisation's utility account, whatever the
  // environment; InvalidZelkoConfigurationException when the account cannot be found.
  std::shared_ptr<const OTSService> ots_svc(const GlobalEnvironment& env, bool refresh = false);

  // The environments the process keeps, oldest first (for tests and diagnostics).
  static std::vector<GlobalEnvironment> cached_environments();
  // Forgets every environment (tests).
  static void clear();

 private:
  template <typename T>
  std::shared_ptr<const T> cached(const GlobalEnvironment& env, const std::string& key, bool refresh,
                                  const std::function<std::shared_ptr<const T>()>& build);
  // Drops the oldest other environments while more than MAX_CACHED_CLIENT_POOLS are kept.
  static void evict_for(const GlobalEnvironment& env);

  aws::Session session(const GlobalEnvironment& env, bool refresh);
  std::shared_ptr<const SsmDao> ssm_dao(const GlobalEnvironment& env, bool refresh);
  std::shared_ptr<const KmsDao> kms_dao(const GlobalEnvironment& env, bool refresh);
  std::shared_ptr<const ConfigDao> config_dao(const GlobalEnvironment& env, bool refresh);
  std::shared_ptr<const ReplicationDao> repl_dao(const GlobalEnvironment& env, bool refresh);
  std::shared_ptr<const AuditDao> audit_dao(const GlobalEnvironment& env, bool refresh);
  std::shared_ptr<const UsageTrackerDao> usage_dao(const GlobalEnvironment& env, bool refresh);
  std::shared_ptr<const UserCacheDao> user_dao(const GlobalEnvironment& env, bool refresh);
  std::shared_ptr<const CacheManager> cache_mgr(const GlobalEnvironment& env);
  // Builds a data-access object under the client lock shared by every process of the user.
  template <typename T, typename Client>
  std::shared_ptr<const T> client_dao(const GlobalEnvironment& env, const std::string& key, bool refresh);

  SessionSource sessions_;
  Clock clock_;
};

}  // namespace zelko
