#pragma once
// One fresh emulated account per test: the back end's tables, and helpers to install
// parameters, name-cache items and KMS keys in it.

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "aws/dynamodb.hpp"
#include "aws/encoding.hpp"
#include "aws/kms.hpp"
#include "aws/ssm.hpp"
#include "aws/sts.hpp"
#include "integration/aws/moto.hpp"

namespace zelko::itest {

// The back end's tables (name cache, replication mappings, audit trail, usage tracker,
// users) with their key schemas and indexes, as CreateTable requests.
inline constexpr const char* TABLES = R"([
  {"TableName": "zelko-config-cache", "BillingMode": "PAY_PER_REQUEST",
   "KeySchema": [{"AttributeName": "parameter_name", "KeyType": "HASH"}],
   "AttributeDefinitions": [{"AttributeName": "parameter_name", "AttributeType": "S"}]},
  {"TableName": "zelko-config-replication", "BillingMode": "PAY_PER_REQUEST",
   "KeySchema": [{"AttributeName": "destination", "KeyType": "HASH"}],
   "AttributeDefinitions": [{"AttributeName": "destination", "AttributeType": "S"}]},
  {"TableName": "zelko-config-auditor", "BillingMode": "PAY_PER_REQUEST",
   "KeySchema": [{"AttributeName": "parameter_name", "KeyType": "HASH"}, {"AttributeName": "time", "KeyType": "RANGE"}],
   "AttributeDefinitions": [{"AttributeName": "parameter_name", "AttributeType": "S"},
                            {"AttributeName": "time", "AttributeType": "N"},
                            {"AttributeName": "user", "AttributeType": "S"}],
   "GlobalSecondaryIndexes": [
     {"IndexName": "AuditByUserIdx", "Projection": {"ProjectionType": "ALL"},
      "KeySchema": [{"AttributeName": "user", "KeyType": "HASH"}, {"AttributeName": "time", "KeyType": "RANGE"}]}]},
  {"TableName": "zelko-config-usage-tracker", "BillingMode": "PAY_PER_REQUEST",
   "KeySchema": [{"AttributeName": "parameter_name", "KeyType": "HASH"},
                 {"AttributeName": "last_updated", "KeyType": "RANGE"}],
   "AttributeDefinitions": [{"AttributeName": "parameter_name", "AttributeType": "S"},
                            {"AttributeName": "last_updated", "AttributeType": "N"},
                            {"AttributeName": "user", "AttributeType": "S"},
                            {"AttributeName": "empty_indexable_key", "AttributeType": "S"}],
   "GlobalSecondaryIndexes": [
     {"IndexName": "LastUpdateOnlyIdx", "Projection": {"ProjectionType": "ALL"},
      "KeySchema": [{"AttributeName": "empty_indexable_key", "KeyType": "HASH"},
                    {"AttributeName": "last_updated", "KeyType": "RANGE"}]},
     {"IndexName": "UserLastUpdatedIndex", "Projection": {"ProjectionType": "ALL"},
      "KeySchema": [{"AttributeName": "user", "KeyType": "HASH"}, {"AttributeName": "last_updated", "KeyType": "RANGE"}]}]},
  {"TableName": "zelko-user-cache", "BillingMode": "PAY_PER_REQUEST",
   "KeySchema": [{"AttributeName": "user_name", "KeyType": "HASH"}],
   "AttributeDefinitions": [{"AttributeName": "user_name", "AttributeType": "S"}]}
])";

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
    for (const auto& request : nlohmann::json::parse(TABLES)) ddb.call("CreateTable", request);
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

  // "/zelko/account_id" and "/zelko/region" (us-east-1), from which parameter ARNs, and so
  // the encryption contexts of SecureStrings, are made.
  void publish_arn_parts() const {
    put_parameter("/zelko/account_id", account_id);
    put_parameter("/zelko/region", "us-east-1");
  }

  // Base64 ciphertext of `plain` as Parameter Store stores the SecureString `name` of this
  // account: under the encryption context of the parameter's ARN.
  std::string parameter_ciphertext(const std::string& key_id, const std::string& name, const std::string& plain) const {
    aws::EncryptRequest e;
    e.key_id = key_id;
    e.plaintext = plain;
    e.encryption_context = {{"PARAMETER_ARN", "arn:aws:ssm:us-east-1:" + account_id + ":parameter" + name}};
    return aws::base64_encode(aws::KmsClient(session).encrypt(e).ciphertext_blob);
  }

  std::string create_kms_key() const {
    const auto answer = aws::KmsClient(session).call("CreateKey", {{"KeyUsage", "ENCRYPT_DECRYPT"}});
    return answer.at("KeyMetadata").at("KeyId").get<std::string>();
  }
};

}  // namespace zelko::itest
