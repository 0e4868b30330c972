/*
 * Reads and writes replication mappings in one DynamoDB table, converting between table items and
 * ReplicationConfig through from_item and to_item. Lookups by namespace or source share one
 * filtered Scan that gathers the matches of its pages into a single vector. Lookup, storage and
 * removal of a single mapping go by destination, the table's key.
 */
#include "data/replication_dao.hpp"

#include "data/config_dao_support.hpp"

namespace zelko {

namespace {

using AV = aws::AttributeValue;

}  // namespace

ReplicationDao::ReplicationDao(aws::DynamoDbClient ddb, std::optional<int> page_size)
    : ddb_(std::move(ddb)), page_size_(page_size) {}

std::vector<ReplicationConfig> ReplicationDao::scan_equal(const char* attribute, const std::string& value) const {
  aws::ScanRequest s;
  s.table_name = TABLE_NAME;
  // Limit counts items read before the filter runs, so a page may come back empty while later
  // pages still hold matches.
  s.limit = page_size_;
  // "namespace" and "source" are DynamoDB reserved words.
  s.filter_expression = "#a = :v";
  s.expression.names = {{"#a", attribute}};
  s.expression.values = {{":v", AV::string(value)}};
  std::vector<ReplicationConfig> out;
  for_each_page(ddb_, std::move(s), [&out](std::vector<aws::Item> items) {
    for (const auto& item : items) out.push_back(ReplicationConfig::from_item(item));
  });
  return out;
}

std::vector<ReplicationConfig> ReplicationDao::get_all_configs(const std::string& namespace_) const {
  return scan_equal("namespace", namespace_);
}

std::vector<ReplicationConfig> ReplicationDao::get_cfgs_by_src(const std::string& source) const {
  return scan_equal("source", source);
}

std::optional<ReplicationConfig> ReplicationDao::get_config_repl(const std::string& destination) const {
  aws::QueryRequest q;
  q.table_name = TABLE_NAME;
  q.key_condition_expression = "#d = :d";
  q.expression.names = {{"#d", "destination"}};
  q.expression.values = {{":d", AV::string(destination)}};
  // One page is enough: destination is the table's only key, so at most one item can match.
  const aws::ItemPage page = ddb_.query(q);
  if (page.items.empty()) return std::nullopt;
  return ReplicationConfig::from_item(page.items.front());
}

void ReplicationDao::put_config_repl(const ReplicationConfig& config) const {
  ddb_.put_item({TABLE_NAME, config.to_item()});
}

void ReplicationDao::delete_config(const std::string& destination) const {
  ddb_.delete_item({TABLE_NAME, aws::Item{{"destination", AV::string(destination)}}});
}

}  // namespace zelko
