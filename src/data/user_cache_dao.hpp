#pragma once
// The user cache table "zelko-user-cache": every user name the back end has seen, with
// whether the user still exists.

#include <optional>
#include <set>
#include <string>

#include "aws/dynamodb.hpp"

namespace zelko {

class UserCacheDao {
 public:
  static constexpr const char* TABLE_NAME = "zelko-user-cache";

  // `page_size` sets the Limit of each Scan page (none: DynamoDB's own 1 MB pages).
  explicit UserCacheDao(aws::DynamoDbClient ddb, std::optional<int> page_size = std::nullopt);

  // Writes one user at `time` (ms; 0 means now). The back end fills the table; this is for
  // tools and tests that need to add users themselves.
  void add_user_to_cache(const std::string& user_name, const std::string& state = "ACTIVE",
                         long long time = 0) const;

  // Every user name in the table, whatever its state.
  std::set<std::string> get_all_users() const;

 private:
  aws::DynamoDbClient ddb_;
  std::optional<int> page_size_;
};

}  // namespace zelko
