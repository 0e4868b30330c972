#pragma once
// A Zelko Cloud installation of its own for each test: a fresh emulator account (entered
// through STS AssumeRole, which is how moto tells accounts apart) holding the five empty
// back-end tables with the back end's key schemas and indexes. Tests never see each
// other's items, so whole-table scans can be checked exactly.

#include <string>
#include <vector>

#include "aws/dynamodb.hpp"
#include "aws/kms.hpp"
#include "aws/session.hpp"

namespace zelko::itest {

struct CloudAccount {
  std::string account_id;
  aws::Session session;
};

// A new account with the tables "zelko-config-replication", "zelko-config-auditor"
// (index "AuditByUserIdx"), "zelko-config-cache", "zelko-config-usage-tracker" (indexes
// "LastUpdateOnlyIdx", "UserLastUpdatedIndex") and "zelko-user-cache". With
// `name_cache_change_index`, the name cache also has the index of changes by day
// "ChangeBucketIdx" (partition key "change_bucket", sort key "last_updated"), as newer
// installations define it; without, it is as older installations left it.
CloudAccount fresh_cloud_account(bool name_cache_change_index = false);

// Writes the items as the back end would, 25 per BatchWriteItem.
void put_items(const aws::DynamoDbClient& ddb, const std::string& table, const std::vector<aws::Item>& items);

// Every item of a table, read with the raw client (to see exactly what was stored).
std::vector<aws::Item> raw_items(const aws::DynamoDbClient& ddb, const std::string& table);

// A new symmetric KMS key; its id.
std::string create_kms_key(const aws::KmsClient& kms);

}  // namespace zelko::itest
