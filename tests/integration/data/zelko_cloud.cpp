/*
 * Gives each test an emulated account of its own and works on its tables through raw requests.
 * fresh_cloud_account makes an unused account id, trades the base session for role credentials in
 * that account, and turns each table definition into a CreateTable request. The other functions
 * take a client, which must be built from the returned session, since one built on the base
 * session addresses another account. Between calls only the id counter and the constant table list
 * persist.
 */
#include "zelko_cloud.hpp"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "aws/sts.hpp"
#include "integration/aws/moto.hpp"

namespace zelko::itest {

namespace {

using nlohmann::json;

struct KeyAttr {
  const char* name;
  const char* type;  // S or N
  const char* role;  // HASH or RANGE
};

struct TableDef {
  const char* name;
  std::vector<KeyAttr> keys;
  std::vector<std::pair<const char*, std::vector<KeyAttr>>> indexes;
};

// As the back end defines them (tests/fixtures/zelko_cloud/seed.py, TABLES).
const std::vector<TableDef>& table_defs() {
  static const std::vector<TableDef> defs = {
      {"zelko-config-replication", {{"destination", "S", "HASH"}}, {}},
      {"zelko-config-auditor",
       {{"parameter_name", "S", "HASH"}, {"time", "N", "RANGE"}},
       {{"AuditByUserIdx", {{"user", "S", "HASH"}, {"time", "N", "RANGE"}}}}},
      {"zelko-config-cache", {{"parameter_name", "S", "HASH"}}, {}},
      {"zelko-config-usage-tracker",
       {{"parameter_name", "S", "HASH"}, {"last_updated", "N", "RANGE"}},
       {{"LastUpdateOnlyIdx", {{"empty_indexable_key", "S", "HASH"}, {"last_updated", "N", "RANGE"}}},
        {"UserLastUpdatedIndex", {{"user", "S", "HASH"}, {"last_updated", "N", "RANGE"}}}}},
      {"zelko-user-cache", {{"user_name", "S", "HASH"}}, {}},
  };
  return defs;
}

// Keeps the order of the keys, and DynamoDB expects the HASH key before the RANGE key, so
// definitions must list them that way.
json key_schema(const std::vector<KeyAttr>& keys) {
  json out = json::array();
  for (const auto& k : keys) out.push_back({{"AttributeName", k.name}, {"KeyType", k.role}});
  return out;
}

void create_table(const aws::DynamoDbClient& ddb, const TableDef& def) {
  // DynamoDB wants each key attribute defined once for the table and its indexes together, and the
  // map drops repeats. For zelko-config-auditor the table gives parameter_name and time, the index
  // user and time again, which leaves three definitions.
  std::map<std::string, std::string> attrs;
  for (const auto& k : def.keys) attrs[k.name] = k.type;
  json gsis = json::array();
  for (const auto& [index, keys] : def.indexes) {
    for (const auto& k : keys) attrs[k.name] = k.type;
    gsis.push_back({{"IndexName", index}, {"KeySchema", key_schema(keys)}, {"Projection", {{"ProjectionType", "ALL"}}}});
  }
  json definitions = json::array();
  for (const auto& [name, type] : attrs) definitions.push_back({{"AttributeName", name}, {"AttributeType", type}});
  json request = {{"TableName", def.name},
                  {"BillingMode", "PAY_PER_REQUEST"},
                  {"KeySchema", key_schema(def.keys)},
                  {"AttributeDefinitions", definitions}};
  // DynamoDB rejects an empty index list, so the field is left out for tables without indexes.
  if (!gsis.empty()) request["GlobalSecondaryIndexes"] = gsis;
  ddb.call("CreateTable", request);
}

std::string next_account_id() {
  static std::atomic<long long> counter{0};
  // 12 digits, distinct per process and per call, never moto's default account.
  const long long id = 700000000000LL + (static_cast<long long>(getpid()) % 100000) * 1000 + ++counter;
  return std::to_string(id);
}

}  // namespace

CloudAccount fresh_cloud_account(bool name_cache_change_index) {
  const aws::Session base = session();
  aws::AssumeRoleRequest req;
  const std::string account = next_account_id();
  req.role_arn = "arn:aws:iam::" + account + ":role/zelko-default";
  req.role_session_name = "zelko-tables-itest";
  const auto assumed = aws::StsClient(base).assume_role(req);
  CloudAccount acct{account, base.with_credentials(assumed.credentials)};
  const aws::DynamoDbClient ddb(acct.session);
  // A copy, because the index added below is for this account alone while later calls share the
  // static list.
  for (TableDef def : table_defs()) {
    if (name_cache_change_index && std::string(def.name) == "zelko-config-cache") {
      def.indexes.push_back({"ChangeBucketIdx", {{"change_bucket", "S", "HASH"}, {"last_updated", "N", "RANGE"}}});
    }
    create_table(ddb, def);
  }
  return acct;
}

void put_items(const aws::DynamoDbClient& ddb, const std::string& table, const std::vector<aws::Item>& items) {
  // BatchWriteItem takes at most 25 puts: 60 items go out as 25, 25 and 10, and an empty vector
  // sends nothing.
  for (std::size_t i = 0; i < items.size(); i += 25) {
    json writes = json::array();
    for (std::size_t k = i; k < std::min(items.size(), i + 25); ++k) {
      writes.push_back({{"PutRequest", {{"Item", aws::item_to_wire(items[k])}}}});
    }
    const json answer = ddb.call("BatchWriteItem", {{"RequestItems", {{table, writes}}}});
    // The call can succeed and still hand items back. Nothing is retried: throwing stops a test
    // from running on a half-filled table, though earlier batches stay written.
    if (answer.contains("UnprocessedItems") && !answer["UnprocessedItems"].empty()) {
      throw std::runtime_error("BatchWriteItem left items unprocessed: " + answer["UnprocessedItems"].dump());
    }
  }
}

std::vector<aws::Item> raw_items(const aws::DynamoDbClient& ddb, const std::string& table) {
  std::vector<aws::Item> out;
  aws::ScanRequest s;
  s.table_name = table;
  // A page can be empty and still carry a key to continue from, so the missing key ends the loop,
  // not missing items.
  do {
    auto page = ddb.scan(s);
    out.insert(out.end(), page.items.begin(), page.items.end());
    s.exclusive_start_key = page.last_evaluated_key;
  } while (s.exclusive_start_key);
  return out;
}

std::string create_kms_key(const aws::KmsClient& kms) {
  const json answer = kms.call("CreateKey", {{"KeyUsage", "ENCRYPT_DECRYPT"}, {"KeySpec", "SYMMETRIC_DEFAULT"}});
  return answer.at("KeyMetadata").at("KeyId").get<std::string>();
}

}  // namespace zelko::itest
