/*
 * Gives a test one fresh emulated account and builds the objects that work on it. Each accessor
 * makes a new object from the account's session, so the objects share state through the account's
 * tables and parameters and through cache files in one directory. That directory lives as long as
 * the Services object, which therefore has to outlive whatever still uses its caches.
 */
#pragma once
// The data-access objects and services of one fresh emulated account, with their local
// cache files in a throw-away directory.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "cloud_account.hpp"
#include "data/audit_dao.hpp"
#include "data/config_dao.hpp"
#include "data/kms_dao.hpp"
#include "data/replication_dao.hpp"
#include "data/ssm_dao.hpp"
#include "data/usage_tracker_dao.hpp"
#include "data/user_cache_dao.hpp"
#include "data/cache_manager.hpp"
#include "svc/config_service.hpp"
#include "svc/kms_service.hpp"

namespace zelko::itest {

// The process id keeps parallel test processes apart and the atomic counter keeps calls within one
// process apart.
inline std::filesystem::path temp_dir() {
  static std::atomic<int> n{0};
  auto p = std::filesystem::temp_directory_path() /
           ("zelko-svc-itest-" + std::to_string(getpid()) + "-" + std::to_string(++n));
  std::filesystem::create_directories(p);
  return p;
}

struct Services {
  CloudAccount account = CloudAccount::fresh();
  std::filesystem::path dir = temp_dir();

  Services() = default;
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;
  // The error_code overload reports a failed removal through ec, which is ignored, instead of
  // throwing out of a destructor.
  ~Services() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  aws::DynamoDbClient ddb() const { return aws::DynamoDbClient(account.session); }
  SsmDao ssm() const { return SsmDao(aws::SsmClient(account.session)); }
  ReplicationDao replication() const { return ReplicationDao(ddb()); }
  AuditDao audit() const { return AuditDao(ddb()); }
  UsageTrackerDao usage() const { return UsageTrackerDao(ddb()); }
  UserCacheDao users() const { return UserCacheDao(ddb()); }
  // The name picks the file, so "audit" gives audit-cache.json, and two managers with the same
  // name use the same file.
  CacheManager cache(const std::string& name) const { return CacheManager(name, dir / (name + "-cache.json")); }
  KmsService kms() const { return KmsService(KmsDao(aws::KmsClient(account.session)), ssm()); }
  // Maps `source` onto `destination` (in the destination's namespace) in environment dev.
  void replicate(const std::string& source, const std::string& destination) const {
    // The namespace is the destination up to and including its last slash: "/app/c/pw" gives
    // "/app/c/".
    replication().put_config_repl(ReplicationConfig({.destination = destination,
                                                     .run_env = RunEnv("dev"),
                                                     .namespace_ = destination.substr(0, destination.rfind('/') + 1),
                                                     .source = ReplicationSource{source},
                                                     .type = ReplicationType::APP,
                                                     .user = "itest"}));
  }

  std::shared_ptr<ConfigService> config() const {
    return std::make_shared<ConfigService>(ConfigDao(ddb()), ssm(), replication(), cache("services"), kms(),
                                           RunEnv("dev", account.account_id));
  }
};

}  // namespace zelko::itest
