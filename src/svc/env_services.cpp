#include "svc/env_services.hpp"

#include "aws/dynamodb.hpp"
#include "aws/kms.hpp"
#include "aws/ssm.hpp"
#include "util/file_lock.hpp"
#include "util/paths.hpp"

namespace zelko {

EnvServices::EnvServices(SessionSource session, EnvServicesOptions options)
    : source_(std::move(session)), options_(std::move(options)) {}

const aws::Session& EnvServices::session() {
  return *session_.get([this] { return std::make_shared<const aws::Session>(source_()); });
}

template <typename T, typename Client>
std::shared_ptr<const T> EnvServices::client_dao(Lazy<T>& slot) {
  return slot.get([this] {
    const aws::Session& s = session();
    if (!options_.serialise_clients) return std::make_shared<const T>(Client(s));
    FileLock lock(aws_client_lock_dir() / "client.lock");
    return std::make_shared<const T>(Client(s));
  });
}

std::shared_ptr<const SsmDao> EnvServices::ssm_ptr() { return client_dao<SsmDao, aws::SsmClient>(ssm_); }
std::shared_ptr<const KmsDao> EnvServices::kms_dao_ptr() { return client_dao<KmsDao, aws::KmsClient>(kms_dao_); }
std::shared_ptr<const ConfigDao> EnvServices::config_dao_ptr() {
  return client_dao<ConfigDao, aws::DynamoDbClient>(config_dao_);
}
std::shared_ptr<const ReplicationDao> EnvServices::replication_ptr() {
  return client_dao<ReplicationDao, aws::DynamoDbClient>(repl_);
}
// Our DynamoDB clients share the process's one pool of connections, so unlike per-client
// pools there is no pool size to give the audit, usage and user objects.
std::shared_ptr<const AuditDao> EnvServices::audit_ptr() { return client_dao<AuditDao, aws::DynamoDbClient>(audit_); }
std::shared_ptr<const UsageTrackerDao> EnvServices::usage_dao_ptr() {
  return client_dao<UsageTrackerDao, aws::DynamoDbClient>(usage_dao_);
}
std::shared_ptr<const UserCacheDao> EnvServices::user_dao_ptr() {
  return client_dao<UserCacheDao, aws::DynamoDbClient>(user_dao_);
}

std::shared_ptr<const CacheManager> EnvServices::cache_ptr() {
  return cache_.get([this] { return std::make_shared<const CacheManager>(options_.cache_name); });
}

std::shared_ptr<const KmsService> EnvServices::kms_ptr() {
  return kms_.get([this] { return std::make_shared<const KmsService>(kms_dao(), ssm()); });
}

std::shared_ptr<const ConfigService> EnvServices::config_service_ptr() {
  return config_svc_.get([this] {
    return std::make_shared<const ConfigService>(config_dao(), ssm(), replication(), cache(), kms(),
                                                 options_.run_env);
  });
}

std::shared_ptr<const RBACLimitedConfigView> EnvServices::view_ptr() {
  return view_.get([this] {
    return std::make_shared<const RBACLimitedConfigView>(options_.role, cache(), ssm(), config_service_ptr(),
                                                         options_.profile);
  });
}

std::shared_ptr<const AuditService> EnvServices::audit_service_ptr() {
  return audit_svc_.get(
      [this] { return std::make_shared<const AuditService>(audit(), config_service_ptr(), kms(), cache()); });
}

std::shared_ptr<const UsageTrackingService> EnvServices::usage_service_ptr() {
  return usage_svc_.get([this] {
    return std::make_shared<const UsageTrackingService>(*usage_dao_ptr(), audit_service_ptr(), *user_dao_ptr(),
                                                        config_service_ptr(), kms(), cache());
  });
}

void EnvServices::clear_memos() const {
  if (auto s = config_svc_.peek()) s->clear_memos();
  if (auto s = view_.peek()) s->clear_memos();
  if (auto s = audit_svc_.peek()) s->clear_memos();
  if (auto s = usage_svc_.peek()) s->clear_memos();
}

}  // namespace zelko
