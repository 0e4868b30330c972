#pragma once
// The usage tracker table "zelko-config-usage-tracker": one item per recorded read of a
// parameter. The table grows with every read, so its finders never gather a whole answer:
// they give a UsageLogStream that fetches one page at a time as it is consumed.

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "aws/dynamodb.hpp"
#include "data/config_dao_support.hpp"
#include "data/usage_log.hpp"

namespace zelko {

// The logs of one Query, page by page. Each page is fetched when the previous one has been
// consumed and is produced exactly once. A stream is consumed by one thread.
class UsageLogStream {
 public:
  // `keep` (when set) decides which logs of each page are produced.
  using Keep = std::function<bool(const UsageLog&)>;
  UsageLogStream(aws::DynamoDbClient ddb, aws::QueryRequest request, Keep keep = nullptr);

  // The logs of the next page (possibly none, when a filter rejected all of it), or nothing
  // once every page has been read.
  std::optional<std::vector<UsageLog>> next_page();

  // Calls `on_page` with each remaining page's logs.
  template <typename OnPage>
  void for_each_page(OnPage&& on_page) {
    while (auto page = next_page()) on_page(std::move(*page));
  }

  // Single-pass iteration over the remaining logs (for (const UsageLog& log : stream)).
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = UsageLog;
    using difference_type = std::ptrdiff_t;
    using pointer = const UsageLog*;
    using reference = const UsageLog&;

    iterator() = default;
    explicit iterator(UsageLogStream* stream) : stream_(stream) { load_next_page(); }

    reference operator*() const { return page_[index_]; }
    pointer operator->() const { return &page_[index_]; }
    iterator& operator++() {
      if (++index_ >= page_.size()) load_next_page();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.stream_ == nullptr; }

   private:
    void load_next_page();

    UsageLogStream* stream_ = nullptr;
    std::vector<UsageLog> page_;
    std::size_t index_ = 0;
  };

  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  TablePages<aws::QueryRequest> pages_;
  Keep keep_;
};

class UsageTrackerDao {
 public:
  static constexpr const char* TABLE_NAME = "zelko-config-usage-tracker";
  static constexpr const char* TIME_INDEX = "LastUpdateOnlyIdx";
  static constexpr const char* USER_INDEX = "UserLastUpdatedIndex";
  // Every item's "empty_indexable_key": one partition of the time index covers all items.
  static constexpr const char* EMPTY_INDEX_KEY = "empty";

  // `page_size` sets the Limit of each Query page (none: DynamoDB's own 1 MB pages).
  explicit UsageTrackerDao(aws::DynamoDbClient ddb, std::optional<int> page_size = std::nullopt);

  // Records one read at `time` (ms; now when absent). The back end fills the table; this is
  // for tools and tests that need to record reads themselves.
  void add_usage_log(const std::string& name, const std::string& user,
                     std::optional<long long> time = std::nullopt) const;

  // The reads of one parameter, oldest first.
  UsageLogStream find_by_parameter(const std::string& name) const;
  // The reads by one user, oldest first; with a filter, of parameters whose name contains it.
  UsageLogStream find_logs_by_user(const std::string& user, const std::optional<std::string>& filter) const;
  // The reads before `before` or after `after` (ms; callers give one of the two, both bound
  // the time on both sides), oldest first; with a filter, those whose parameter name or user
  // contains it; never those of the excluded names.
  UsageLogStream find_logs_by_time(std::optional<long long> before, std::optional<long long> after,
                                   const std::optional<std::string>& filter,
                                   const std::optional<std::set<std::string>>& excluded_names) const;

 private:
  aws::QueryRequest query() const;

  aws::DynamoDbClient ddb_;
  std::optional<int> page_size_;
};

}  // namespace zelko
