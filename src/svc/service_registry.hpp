#pragma once
// The data access and services of several environments (a role to assume plus a region), for
// what works with many at once: the web interface, cache building, one-time secrets. Each
// environment's set is an EnvServices, wired there; the registry keeps a few of them, the
// one used longest ago being dropped (and its memos emptied) so that the AWS clients of
// environments no longer in use are released. A registry is owned by the run that uses it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/roles.hpp"
#include "aws/session.hpp"
#include "util/program.hpp"
#include "svc/audit_service.hpp"
#include "svc/config_service.hpp"
#include "svc/config_view.hpp"
#include "svc/env_services.hpp"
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
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  // Obtains (and so caches) a session for the environment without prompting.
  void init_env(const GlobalEnvironment& env, const std::optional<std::string>& mfa = std::nullopt);
  void auth_roles(const std::vector<GlobalEnvironment>& envs, const std::optional<std::string>& mfa = std::nullopt);

  // With `refresh`, the environment's set is built anew, from a new session.
  std::shared_ptr<const ConfigService> config_svc(const GlobalEnvironment& env, bool refresh = false);
  std::shared_ptr<const KmsService> kms_svc(const GlobalEnvironment& env, bool refresh = false);
  std::shared_ptr<const RBACLimitedConfigView> rbac_view(const GlobalEnvironment& env, bool refresh = false);
  std::shared_ptr<const AuditService> audit_svc(const GlobalEnvironment& env, bool refresh = false);
  std::shared_ptr<const UsageTrackingService> usage_svc(const GlobalEnvironment& env, bool refresh = false);
  // The one-time-secret service of the organisation's utility account, whatever the
  // environment; InvalidZelkoConfigurationException when the account cannot be found.
  std::shared_ptr<const OTSService> ots_svc(const GlobalEnvironment& env, bool refresh = false);

  // The environments kept, the one used longest ago first (for tests and diagnostics).
  std::vector<GlobalEnvironment> cached_environments() const;

 private:
  struct Entry {
    std::shared_ptr<EnvServices> services;
    std::shared_ptr<const OTSService> ots;
    std::int64_t last_used = 0;
    // Breaks ties between environments used within the same second.
    std::uint64_t sequence = 0;
  };

  // The environment's set, made (or, with `refresh`, made anew) when needed. Building its
  // objects happens outside the lock: it may ask for sessions (and so MFA codes).
  std::shared_ptr<EnvServices> services(const GlobalEnvironment& env, bool refresh);
  // The session of an environment; the utility account's through a local profile is reached
  // by assuming its role with the profile's credentials.
  aws::Session session(const GlobalEnvironment& env);

  SessionSource sessions_;
  Clock clock_;
  mutable std::mutex lock_;
  std::unordered_map<GlobalEnvironment, Entry> envs_;
  std::uint64_t sequence_ = 0;
};

}  // namespace zelko
