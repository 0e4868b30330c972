#pragma once
// The data access and services of one environment (a role to assume plus a region), wired
// here and nowhere else: a command-line run keeps one for its environment, the registry of
// the web interface and of cache building keeps one per environment it works in. Each
// object is built on first use from the environment's session, at most once, and may be
// asked for from several threads at once.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "aws/session.hpp"
#include "data/audit_dao.hpp"
#include "data/cache_manager.hpp"
#include "data/config_dao.hpp"
#include "data/kms_dao.hpp"
#include "data/replication_dao.hpp"
#include "data/roles.hpp"
#include "data/ssm_dao.hpp"
#include "data/usage_tracker_dao.hpp"
#include "data/user_cache_dao.hpp"
#include "svc/audit_service.hpp"
#include "svc/config_service.hpp"
#include "svc/config_view.hpp"
#include "svc/kms_service.hpp"
#include "svc/usage_tracking_service.hpp"

namespace zelko {

struct EnvServicesOptions {
  // The local cache file set of the environment's names and values.
  std::string cache_name;
  // Whose permissions the role-limited view applies, and the local profile it may use.
  Role role;
  std::optional<std::string> profile;
  RunEnv run_env;
  // Serialise making AWS clients across the threads and processes of the user (for callers
  // that build many environments at once).
  bool serialise_clients = false;
};

class EnvServices {
 public:
  using SessionSource = std::function<aws::Session()>;

  EnvServices(SessionSource session, EnvServicesOptions options);
  EnvServices(const EnvServices&) = delete;
  EnvServices& operator=(const EnvServices&) = delete;

  const aws::Session& session();
  const SsmDao& ssm() { return *ssm_ptr(); }
  const KmsDao& kms_dao() { return *kms_dao_ptr(); }
  const ConfigDao& config_dao() { return *config_dao_ptr(); }
  const ReplicationDao& replication() { return *replication_ptr(); }
  const AuditDao& audit() { return *audit_ptr(); }
  const CacheManager& cache() { return *cache_ptr(); }
  const KmsService& kms() { return *kms_ptr(); }
  const ConfigService& config_service() { return *config_service_ptr(); }
  const RBACLimitedConfigView& view() { return *view_ptr(); }

  // The same objects for holders that may outlive this set (the web interface's handlers).
  std::shared_ptr<const SsmDao> ssm_ptr();
  std::shared_ptr<const KmsDao> kms_dao_ptr();
  std::shared_ptr<const ConfigDao> config_dao_ptr();
  std::shared_ptr<const ReplicationDao> replication_ptr();
  std::shared_ptr<const AuditDao> audit_ptr();
  std::shared_ptr<const UsageTrackerDao> usage_dao_ptr();
  std::shared_ptr<const UserCacheDao> user_dao_ptr();
  std::shared_ptr<const CacheManager> cache_ptr();
  std::shared_ptr<const KmsService> kms_ptr();
  std::shared_ptr<const ConfigService> config_service_ptr();
  std::shared_ptr<const RBACLimitedConfigView> view_ptr();
  std::shared_ptr<const AuditService> audit_service_ptr();
  std::shared_ptr<const UsageTrackingService> usage_service_ptr();

  // Empties the memos of the services built so far: they hold answers (and so references)
  // of this environment's objects.
  void clear_memos() const;

 private:
  // A member built once on first use. Each has its own lock, so members may build the
  // members they need.
  template <typename T>
  class Lazy {
   public:
    template <typename Make>
    std::shared_ptr<const T> get(Make&& make) {
      std::lock_guard lock(lock_);
      if (!value_) value_ = make();
      return value_;
    }
    std::shared_ptr<const T> peek() const {
      std::lock_guard lock(lock_);
      return value_;
    }

   private:
    mutable std::mutex lock_;
    std::shared_ptr<const T> value_;
  };

  template <typename T, typename Client>
  std::shared_ptr<const T> client_dao(Lazy<T>& slot);

  SessionSource source_;
  EnvServicesOptions options_;
  Lazy<aws::Session> session_;
  Lazy<SsmDao> ssm_;
  Lazy<KmsDao> kms_dao_;
  Lazy<ConfigDao> config_dao_;
  Lazy<ReplicationDao> repl_;
  Lazy<AuditDao> audit_;
  Lazy<UsageTrackerDao> usage_dao_;
  Lazy<UserCacheDao> user_dao_;
  Lazy<CacheManager> cache_;
  Lazy<KmsService> kms_;
  Lazy<ConfigService> config_svc_;
  Lazy<RBACLimitedConfigView> view_;
  Lazy<AuditService> audit_svc_;
  Lazy<UsageTrackingService> usage_svc_;
};

}  // namespace zelko
