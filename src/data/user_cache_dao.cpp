/*
 * Writes single users to the user cache table and scans all of its pages for user names. The names
 * gather in a std::set, so the result is sorted and free of repeats.
 */
#include "data/user_cache_dao.hpp"

#include "data/config_dao_support.hpp"
#include "util/core_utils.hpp"

namespace zelko {

using AV = aws::AttributeValue;

UserCacheDao::UserCacheDao(aws::DynamoDbClient ddb, std::optional<int> page_size)
    : ddb_(std::move(ddb)), page_size_(page_size) {}

void UserCacheDao::add_user_to_cache(const std::string& user_name, const std::string& state, long long time) const {
  const long long at = time == 0 ? CoreUtils::millis_since_epoch() : time;
  ddb_.put_item({TABLE_NAME, aws::Item{{"user_name", AV::string(user_name)},
                                       {"state", AV::string(state)},
                                       {"last_updated", AV::number(static_cast<std::int64_t>(at))}}});
}

std::set<std::string> UserCacheDao::get_all_users() const {
  aws::ScanRequest s;
  s.table_name = TABLE_NAME;
  s.limit = page_size_;
  std::set<std::string> users;
  for_each_page(ddb_, std::move(s), [&users](std::vector<aws::Item> items) {
    // An item without a user_name is an error here, not a skipped entry, since the name is
    // required.
    for (const auto& item : items) users.insert(item_attr::required_text(item, "user_name"));
  });
  return users;
}

}  // namespace zelko
