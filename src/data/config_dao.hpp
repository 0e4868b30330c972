#pragma once
// Reading the name cache table "zelko-config-cache" of one account.
//
// What changed since a time is read from the index "ChangeBucketIdx" (partition key
// "change_bucket", the change's UTC day "YYYY-MM-DD"; sort key "last_updated"): one Query per
// day from that time's day to today, so a check when nothing changed costs one request
// instead of a Scan of every item. Installations older than the index answer such a Query
// with a ValidationException naming it (as does one whose index is still being built); the
// table is then remembered, for the rest of the process, as one to Scan.
//
// Items an older back end wrote carry no "change_bucket" and so are absent from the index:
// only their changes made before the back end that fills it was installed can be missed by
// a check that starts before then, and the full read finds every one of them. Callers keep
// that bounded: the local name list is read in full when it is first built and again once
// it is older than its refresh interval (a week), and "config build-cache" reads it in full.
//
// A full read (the time 0: a first or weekly rebuild of the local list, build-cache) of a
// table larger than one page is a parallel Scan of a few segments, each followed over all
// its pages; a table that fits one page is read with that one request. Without the index, or
// reaching further back than the index is worth querying, a check is one filtered Scan.

#include <cstdint>
#include <functional>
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
  static constexpr const char* CHANGE_INDEX = "ChangeBucketIdx";
  // A check reaching further back than this many days reads the table instead: past it, one
  // Query per day costs more than the Scan it replaces.
  static constexpr int MAX_INDEX_DAYS = 31;

  // `page_size` sets the Limit of each Scan or Query page (none: DynamoDB's own 1 MB pages).
  // `now_ms` gives "today" (the system clock when null).
  explicit ConfigDao(aws::DynamoDbClient ddb, std::optional<int> page_size = std::nullopt,
                     std::function<std::int64_t()> now_ms = {});

  // Every parameter, active or deleted, changed after `time` (ms), less those whose name
  // begins with one of `excluded` (by default the back end's own /zelko parameters).
  std::unordered_set<ConfigItem> get_config_names_after(long long time,
                                                        const std::vector<std::string>& excluded = {"/zelko"}) const;

  // The UTC day of a time in ms, as "change_bucket" holds it ("YYYY-MM-DD").
  static std::string change_bucket(std::int64_t ms);

 private:
  // The changed items from the index, or nothing when this table has no usable index.
  std::optional<std::vector<ConfigItem>> query_changes(long long time, const std::vector<std::string>& excluded) const;
  std::vector<ConfigItem> scan(long long time, const std::vector<std::string>& excluded) const;
  std::string table_key() const;

  aws::DynamoDbClient ddb_;
  std::optional<int> page_size_;
  std::function<std::int64_t()> now_ms_;
};

}  // namespace zelko
