#pragma once
// Reading the name cache table "zelko-config-cache" of one account.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "aws/dynamodb.hpp"
#include "data/config_item.hpp"

namespace zelko {

class ConfigDao {
 public:
  static constexpr const char* TABLE_NAME = "zelko-config-cache";

  // `page_size` sets the Limit of each Scan page (none: DynamoDB's own 1 MB pages).
  explicit ConfigDao(aws::DynamoDbClient ddb, std::optional<int> page_size = std::nullopt);

  // Every parameter, active or deleted, changed after `time` (ms), less those whose name
  // begins with one of `excluded` (by default the back end's own /zelko parameters).
  std::unordered_set<ConfigItem> get_config_names_after(long long time,
                                                        const std::vector<std::string>& excluded = {"/zelko"}) const;

 private:
  aws::DynamoDbClient ddb_;
  std::optional<int> page_size_;
};

}  // namespace zelko
