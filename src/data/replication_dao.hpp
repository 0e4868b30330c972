#pragma once
// The replication mappings table "zelko-config-replication" of one account: one mapping
// per destination, which is the table's only key.

#include <optional>
#include <string>
#include <vector>

#include "aws/dynamodb.hpp"
#include "data/replication_config.hpp"

namespace zelko {

class ReplicationDao {
 public:
  static constexpr const char* TABLE_NAME = "zelko-config-replication";

  // `page_size` sets the Limit of each Scan page (none: DynamoDB's own 1 MB pages).
  explicit ReplicationDao(aws::DynamoDbClient ddb, std::optional<int> page_size = std::nullopt);

  // Every mapping whose "namespace" is `namespace_`.
  std::vector<ReplicationConfig> get_all_configs(const std::string& namespace_) const;
  // Every mapping whose "source" is the text `source` (merge mappings with a list of
  // pieces never match).
  std::vector<ReplicationConfig> get_cfgs_by_src(const std::string& source) const;
  // The mapping of one destination, if there is one.
  std::optional<ReplicationConfig> get_config_repl(const std::string& destination) const;
  // Stores the mapping, replacing any earlier one of its destination.
  void put_config_repl(const ReplicationConfig& config) const;
  // Removes the mapping of one destination; no mapping is not an error.
  void delete_config(const std::string& destination) const;

 private:
  std::vector<ReplicationConfig> scan_equal(const char* attribute, const std::string& value) const;

  aws::DynamoDbClient ddb_;
  std::optional<int> page_size_;
};

}  // namespace zelko
