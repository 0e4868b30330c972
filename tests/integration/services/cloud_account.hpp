#pragma once
// One fresh emulated account per test: the back end's tables of the configuration
// services, and helpers to install parameters, name-cache items and KMS keys in it.

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "aws/dynamodb.hpp"
#include "aws/kms.hpp"
#include "aws/ssm.hpp"
#include "aws/sts.hpp"
#include "integration/aws/moto.hpp"

namespace zelko::itest {

struct CloudAccount {
  std::string account_id;
  aws::Session session;

  // moto acts in the account of the role whose keys sign a request, so a role assumed in
  // an unused account id gives each test an empty account of its own.
  static CloudAccount fresh() {
    static std::atomic<long long> counter{0};
    const std::string account =
        std::to_string(800000000000LL + (static_cast<long long>(getpid()) % 100000) * 1000 + ++counter);
    const aws::Session base = itest::session();
    aws::AssumeRoleRequest req;
    req.role_arn = "arn:aws:iam::" + account + ":role/zelko-default";
    req.role_session_name = "zelko-services-itest";
    const auto assumed = aws::StsClient(base).assume_role(req);
    CloudAccount acct{account, base.with_credentials(assumed.credentials)};
    const aws::DynamoDbClient ddb(acct.session);
    for (const char* table : {"zelko-config-cache", "zelko-config-replication"}) {
      const std::string key = std::string(table) == "zelko-config-cache" ? "parameter_name" : "destination";
      ddb.call("CreateTable", {{"TableName", table},
                               {"BillingMode", "PAY_PER_REQUEST"},
                               {"KeySchema", {{{"AttributeName", key}, {"KeyType", "HASH"}}}},
                               {"AttributeDefinitions", {{{"AttributeName", key}, {"AttributeType", "S"}}}}});
    }
    return acct;
  }

  void put_parameter(const std::string& name, const std::string& value, const std::string& type = "String",
                     const std::optional<std::string>& key_id = std::nullopt) const {
    aws::PutParameterRequest p;
    p.name = name;
    p.value = value;
    p.type = type;
    p.key_id = key_id;
    p.overwrite = true;
    aws::SsmClient(session).put_parameter(p);
  }

  // One item of the name-cache table, as the back end writes it.
  void name_item(const std::string& name, const std::string& state, std::int64_t last_updated) const {
    using AV = aws::AttributeValue;
    aws::DynamoDbClient(session).put_item({"zelko-config-cache",
                                           aws::Item{{"parameter_name", AV::string(name)},
                                                     {"state", AV::string(state)},
                                                     {"last_updated", AV::number(last_updated)}}});
  }

  std::string create_kms_key() const {
    const auto answer = aws::KmsClient(session).call("CreateKey", {{"KeyUsage", "ENCRYPT_DECRYPT"}});
    return answer.at("KeyMetadata").at("KeyId").get<std::string>();
  }
};

}  // namespace zelko::itest
