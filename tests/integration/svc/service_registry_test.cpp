// The service registry and the one-time-secret service against the emulator: environments
// are separate emulated accounts reached by assuming a role in each, as the session manager
// would give them.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "aws/errors.hpp"
#include "aws/kms.hpp"
#include "aws/ssm.hpp"
#include "aws/sts.hpp"
#include "integration/aws/moto.hpp"
#include "integration/svc/cloud_account.hpp"
#include "svc/service_registry.hpp"

namespace zelko {
namespace {

using itest::CloudAccount;

GlobalEnvironment environment(const CloudAccount& account, const std::string& env, const std::string& role,
                              const std::string& region = "us-east-1") {
  return GlobalEnvironment{AssumableRole{account.account_id, RunEnv(env, account.account_id),
                                         Role(role, "zelko-" + env + "-" + role), std::string("bastion"),
                                         std::nullopt},
                           region};
}

// Sessions as the session manager gives them: the role assumed in the environment's account,
// in the environment's region. Counts what was asked per environment.
struct Sessions {
  std::mutex lock;
  std::map<std::string, int> asked;

  SessionSource source() {
    return [this](const GlobalEnvironment& env, const std::optional<std::string>&) {
      {
        std::lock_guard l(lock);
        ++asked[env.cache_key()];
      }
      aws::AssumeRoleRequest req;
      req.role_arn = env.role.role_arn();
      req.role_session_name = "registry-itest";
      const auto creds = aws::StsClient(itest::session()).assume_role(req).credentials;
      return itest::session().with_credentials(creds).with_region(env.region);
    };
  }
  int count(const GlobalEnvironment& env) {
    std::lock_guard l(lock);
    return asked[env.cache_key()];
  }
};

class ServiceRegistryTest : public testing::Test {};

TEST_F(ServiceRegistryTest, ServicesAreBuiltOncePerEnvironmentAndRebuiltOnRefresh) {
  const auto account = CloudAccount::fresh();
  const auto dev = environment(account, "dev", "devops");
  const auto other = environment(account, "dev", "dba");
  Sessions sessions;
  ServiceRegistry registry(sessions.source());
  const auto first = registry.config_svc(dev);
  EXPECT_EQ(registry.config_svc(dev), first);
  EXPECT_EQ(sessions.count(dev), 1);
  const auto other_svc = registry.config_svc(other);

  const auto refreshed = registry.config_svc(dev, true);
  EXPECT_NE(refreshed, first);
  EXPECT_GT(sessions.count(dev), 1);  // everything rebuilt asked for the session again
  EXPECT_EQ(registry.config_svc(dev), refreshed);
  EXPECT_EQ(registry.config_svc(other), other_svc);
  EXPECT_EQ(sessions.count(other), 1);

  // A registry keeps its own environments: the one a run owns is no other's.
  Sessions elsewhere;
  ServiceRegistry second(elsewhere.source());
  EXPECT_NE(second.config_svc(dev), registry.config_svc(dev));
  EXPECT_EQ(elsewhere.count(dev), 1);
}

TEST_F(ServiceRegistryTest, TheOldestEnvironmentIsDroppedWithItsMemos) {
  const auto account = CloudAccount::fresh();
  account.put_parameter("/zelko/regions", R"(["us-east-1"])");
  std::int64_t now = 1000;
  Sessions sessions;
  ServiceRegistry registry(sessions.source(), [&] { return now; });
  std::vector<GlobalEnvironment> envs;
  for (const char* env : {"dev", "qa", "prod", "stage"}) envs.push_back(environment(account, env, "dev"));

  const auto first = registry.config_svc(envs[0]);
  EXPECT_EQ(first->get_all_regions(), std::vector<std::string>{"us-east-1"});
  // Changed later, the list is hidden by the service's memo while the environment is kept.
  account.put_parameter("/zelko/regions", R"(["us-east-1", "eu-west-1"])");
  EXPECT_EQ(first->get_all_regions(), std::vector<std::string>{"us-east-1"});

  for (int i = 1; i < 3; ++i) {
    now += 10;
    registry.config_svc(envs[i]);
  }
  EXPECT_EQ(registry.cached_environments(), (std::vector<GlobalEnvironment>{envs[0], envs[1], envs[2]}));
  EXPECT_EQ(first->get_all_regions().size(), 1u);
  // A fourth environment pushes out the one set longest ago, however many objects it builds.
  now += 10;
  registry.config_svc(envs[3]);
  EXPECT_EQ(registry.cached_environments(), (std::vector<GlobalEnvironment>{envs[1], envs[2], envs[3]}));

  // The evicted service forgot what it had memoised, and the environment is built anew.
  EXPECT_EQ(first->get_all_regions(), (std::vector<std::string>{"us-east-1", "eu-west-1"}));
  EXPECT_NE(registry.config_svc(envs[0]), first);
  EXPECT_EQ(sessions.count(envs[0]), 2);
}

TEST_F(ServiceRegistryTest, InvestigationServicesShareTheEnvironmentsObjects) {
  const auto account = CloudAccount::fresh();
  const auto dev = environment(account, "dev", "devops");
  Sessions sessions;
  ServiceRegistry registry(sessions.source());
  const auto audit = registry.audit_svc(dev);
  EXPECT_EQ(registry.audit_svc(dev), audit);
  EXPECT_EQ(&audit->config(), registry.config_svc(dev).get());
  // The usage service needs the account's key list; without it nothing is kept and a later
  // request tries again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      registry.usage_svc(dev);
      FAIL() << "expected the missing key list";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Required parameter /zelko/kms/all-keys is missing!");
    }
  }
  account.put_parameter("/zelko/kms/all-keys", R"(["app"])");
  account.put_parameter("/zelko/kms/app-key-id", account.create_kms_key());
  const auto usage = registry.usage_svc(dev);
  EXPECT_EQ(usage->kms_keys().size(), 1u);
  EXPECT_EQ(registry.usage_svc(dev), usage);
}

// A user account whose well-known parameters point at a utility account, whose one-time
// secrets live in the first region of the user account's region list.
struct OtsSetup {
  CloudAccount user = CloudAccount::fresh();
  CloudAccount utility = CloudAccount::fresh();
  std::string key_id;

  explicit OtsSetup(bool with_utility_id = true) {
    if (with_utility_id) user.put_parameter("/zelko/utility-account-id", utility.account_id);
    user.put_parameter("/zelko/account_id", user.account_id);
    user.put_parameter("/zelko/regions", R"(["us-west-2", "us-east-1"])");
    const aws::Session west = utility.session.with_region("us-west-2");
    key_id = aws::KmsClient(west).call("CreateKey", {{"KeyUsage", "ENCRYPT_DECRYPT"}})
                 .at("KeyMetadata").at("KeyId").get<std::string>();
    aws::PutParameterRequest p;
    p.name = "/zelko/kms/zelko-ots-key-id";
    p.value = key_id;
    p.type = "String";
    aws::SsmClient(west).put_parameter(p);
  }
  aws::SsmClient utility_ssm() const { return aws::SsmClient(utility.session.with_region("us-west-2")); }
};

TEST_F(ServiceRegistryTest, OneTimeSecretsLiveInTheUtilityAccountAndAreReadOnce) {
  OtsSetup setup;
  Sessions sessions;
  ServiceRegistry registry(sessions.source());
  const auto ots = registry.ots_svc(environment(setup.user, "dev", "devops"));
  EXPECT_EQ(ots->kms_id(), setup.key_id);

  const std::string value = "s3cr3t value\nwith two lines";
  const std::string id = ots->put_ots(value, 1.5);
  const auto parts = OTSService::split_secret_id(id);
  ASSERT_TRUE(parts.has_value());
  // Stored as String: the value is KMS ciphertext bound to the password, never the plain text.
  const auto stored = setup.utility_ssm().get_parameter({"/zelko/ots/" + parts->first, false}).parameter;
  EXPECT_EQ(stored.type, "String");
  EXPECT_EQ(stored.value.find("s3cr3t"), std::string::npos);
  const auto described = setup.utility_ssm().call(
      "DescribeParameters",
      {{"ParameterFilters", {{{"Key", "Name"}, {"Option", "Equals"}, {"Values", {"/zelko/ots/" + parts->first}}}}}});
  ASSERT_EQ(described.at("Parameters").size(), 1u);
  EXPECT_EQ(described.at("Parameters")[0].value("Description", ""), OTSService::DEFAULT_DESCRIPTION);

  // A wrong password is refused by KMS and the secret stays for the right one.
  EXPECT_THROW(ots->get_ots(parts->first + "--" + std::string(14, 'a')), aws::AwsServiceError);
  EXPECT_EQ(ots->get_ots(id), value);
  EXPECT_EQ(ots->get_ots(id), std::nullopt);
  EXPECT_THROW(setup.utility_ssm().get_parameter({"/zelko/ots/" + parts->first, false}), aws::AwsServiceError);
}

TEST_F(ServiceRegistryTest, OneTimeSecretsNeedTheUtilityAccount) {
  OtsSetup setup(false);
  Sessions sessions;
  ServiceRegistry registry(sessions.source());
  try {
    // A role of its own: the local cache of well-known values is kept per role and region.
    registry.ots_svc(environment(setup.user, "dev", "newcomer"));
    FAIL() << "expected the set-up error";
  } catch (const InvalidZelkoConfigurationException& e) {
    EXPECT_STREQ(e.what(),
                 "Unable to initialize one-time-secret service. Are you sure your 'utility_account_alias' was set to "
                 "a valid value when you configured Zelko Cloud?");
    EXPECT_NE(e.cause().find("/zelko/utility-account-id"), std::string::npos) << e.cause();
  }
}

}  // namespace
}  // namespace zelko
