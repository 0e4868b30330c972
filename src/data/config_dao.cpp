/*
 * Scans the name cache table for items changed after a given time and returns them as a set, less
 * the excluded names. DynamoDB applies the time filter, while the prefix test runs here on each
 * page as it arrives.
 */
#include "data/config_dao.hpp"

#include <algorithm>

#include "data/config_dao_support.hpp"

namespace zelko {

ConfigDao::ConfigDao(aws::DynamoDbClient ddb, std::optional<int> page_size)
    : ddb_(std::move(ddb)), page_size_(page_size) {}

std::unordered_set<ConfigItem> ConfigDao::get_config_names_after(long long time,
                                                                 const std::vector<std::string>& excluded) const {
  aws::ScanRequest s;
  s.table_name = TABLE_NAME;
  // DynamoDB filters after reading, so this limits the items examined per page, not the items
  // returned.
  s.limit = page_size_;
  s.filter_expression = "#lu > :t";
  s.expression.names = {{"#lu", "last_updated"}};
  s.expression.values = {{":t", aws::AttributeValue::number(static_cast<std::int64_t>(time))}};
  std::unordered_set<ConfigItem> out;
  for_each_page(ddb_, std::move(s), [&](std::vector<aws::Item> items) {
    for (const auto& item : items) {
      // Parsing precedes the prefix test, so a malformed item fails the whole call even if its
      // name is excluded.
      ConfigItem c = ConfigItem::from_item(item);
      const bool drop = std::any_of(excluded.begin(), excluded.end(),
                                    [&c](const std::string& prefix) { return c.name.starts_with(prefix); });
      if (!drop) out.insert(std::move(c));
    }
  });
  return out;
}

}  // namespace zelko
