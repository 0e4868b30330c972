/*
 * Writes single read records to the usage tracker table and builds the Query requests that read
 * them back page by page. Each finder starts from query(), adds its key condition and any index or
 * filter, and hands the finished request to a UsageLogStream. The stream turns each item of a page
 * into a UsageLog and applies its Keep test, and the iterator on top of it passes over pages left
 * empty. Every "#" and ":" placeholder entered in the request must also appear in one of its
 * expressions, since DynamoDB refuses unused ones.
 */
#include "data/usage_tracker_dao.hpp"

#include "util/core_utils.hpp"

namespace zelko {

namespace {

using AV = aws::AttributeValue;

}  // namespace

UsageLogStream::UsageLogStream(aws::DynamoDbClient ddb, aws::QueryRequest request, Keep keep)
    : pages_(std::move(ddb), std::move(request)), keep_(std::move(keep)) {}

std::optional<std::vector<UsageLog>> UsageLogStream::next_page() {
  auto items = pages_.next();
  if (!items) return std::nullopt;
  std::vector<UsageLog> logs;
  logs.reserve(items->size());
  for (const auto& item : *items) {
    UsageLog log = UsageLog::from_item(item);
    // An unset Keep accepts every log. It must be tested first, because calling an empty
    // std::function throws.
    if (!keep_ || keep_(log)) logs.push_back(std::move(log));
  }
  return logs;
}

void UsageLogStream::iterator::load_next_page() {
  index_ = 0;
  page_.clear();
  // Loops because a filter can leave one page empty while later pages still hold logs. Stopping at
  // an empty page would end the iteration early or leave operator* indexing an empty vector.
  while (stream_ != nullptr) {
    auto page = stream_->next_page();
    if (!page) {
      stream_ = nullptr;  // now equal to end()
    } else if (!page->empty()) {
      page_ = std::move(*page);
      return;
    }
  }
}

UsageTrackerDao::UsageTrackerDao(aws::DynamoDbClient ddb, std::optional<int> page_size)
    : ddb_(std::move(ddb)), page_size_(page_size) {}

aws::QueryRequest UsageTrackerDao::query() const {
  aws::QueryRequest q;
  q.table_name = TABLE_NAME;
  // DynamoDB applies this limit to the items it reads, before any filter expression, so a filtered
  // page can hold fewer logs than page_size_.
  q.limit = page_size_;
  return q;
}

void UsageTrackerDao::add_usage_log(const std::string& name, const std::string& user,
                                    std::optional<long long> time) const {
  // Tests for presence, not for zero: an explicit time of 0 is stored as 0.
  const long long at = time ? *time : CoreUtils::millis_since_epoch();
  ddb_.put_item({TABLE_NAME,
                 aws::Item{{"parameter_name", AV::string(name)},
                           {"user", AV::string(user)},
                           {"last_updated", AV::number(static_cast<std::int64_t>(at))},
                           {"empty_indexable_key", AV::string(EMPTY_INDEX_KEY)}}});
}

UsageLogStream UsageTrackerDao::find_by_parameter(const std::string& name) const {
  aws::QueryRequest q = query();
  q.key_condition_expression = "#pn = :name";
  q.expression.names = {{"#pn", "parameter_name"}};
  q.expression.values = {{":name", AV::string(name)}};
  return UsageLogStream(ddb_, std::move(q));
}

UsageLogStream UsageTrackerDao::find_logs_by_user(const std::string& user,
                                                  const std::optional<std::string>& filter) const {
  aws::QueryRequest q = query();
  q.index_name = USER_INDEX;
  q.key_condition_expression = "#u = :user AND #lu > :zero";
  // "user" is a reserved word in DynamoDB expressions, so it can only be named through a
  // placeholder.
  q.expression.names = {{"#u", "user"}, {"#lu", "last_updated"}};
  q.expression.values = {{":user", AV::string(user)}, {":zero", AV::number(std::int64_t{0})}};
  if (filter) {
    q.filter_expression = "contains(#pn, :filter)";
    q.expression.names["#pn"] = "parameter_name";
    q.expression.values[":filter"] = AV::string(*filter);
  }
  return UsageLogStream(ddb_, std::move(q));
}

UsageLogStream UsageTrackerDao::find_logs_by_time(std::optional<long long> before, std::optional<long long> after,
                                                  const std::optional<std::string>& filter,
                                                  const std::optional<std::set<std::string>>& excluded_names) const {
  aws::QueryRequest q = query();
  q.index_name = TIME_INDEX;
  q.key_condition_expression = "#e = :empty";
  q.expression.names = {{"#e", "empty_indexable_key"}};
  q.expression.values = {{":empty", AV::string(EMPTY_INDEX_KEY)}};
  // Entered only when a bound will use it; with neither bound the key condition names no time at
  // all.
  if (before || after) q.expression.names["#lu"] = "last_updated";
  if (before) q.expression.values[":before"] = AV::number(static_cast<std::int64_t>(*before));
  if (after) q.expression.values[":after"] = AV::number(static_cast<std::int64_t>(*after));
  // With after = 100 and before = 200 the query asks for 100 to 200 inclusive, and the Keep test
  // leaves 101 to 199. Equal bounds count as crossed and take the next branch.
  if (before && after && *after < *before) {
    // A key condition takes one range test; BETWEEN is inclusive, so the bounds themselves
    // are dropped below.
    q.key_condition_expression += " AND #lu BETWEEN :after AND :before";
  } else if (before) {
    // With both bounds crossed DynamoDB refuses BETWEEN; nothing lies between them, and the
    // check below drops everything.
    q.key_condition_expression += " AND #lu < :before";
    // This branch's condition mentions only ":before", so the ":after" value entered above has to
    // go again.
    if (after) q.expression.values.erase(":after");
  } else if (after) {
    q.key_condition_expression += " AND #lu > :after";
  }
  if (filter) {
    q.filter_expression = "contains(#pn, :filter) OR contains(#u, :filter)";
    q.expression.names["#pn"] = "parameter_name";
    q.expression.names["#u"] = "user";
    q.expression.values[":filter"] = AV::string(*filter);
  }
  const bool strict_both = before && after;
  UsageLogStream::Keep keep;
  // A single bound is already strict in the key condition, so Keep stays unset unless both bounds
  // or some excluded names are given. The lambda owns copies of everything it tests, because the
  // stream calls it after this method has returned and its reference parameters may be gone.
  if (strict_both || (excluded_names && !excluded_names->empty())) {
    keep = [excluded = excluded_names.value_or(std::set<std::string>{}), strict_both, lo = after.value_or(0),
            hi = before.value_or(0)](const UsageLog& log) {
      if (strict_both && (log.last_updated <= lo || log.last_updated >= hi)) return false;
      return excluded.count(log.parameter_name) == 0;
    };
  }
  return UsageLogStream(ddb_, std::move(q), std::move(keep));
}

}  // namespace zelko
