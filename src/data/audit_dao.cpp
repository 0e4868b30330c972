/*
 * Builds DynamoDB reads over the audit table and turns the returned items into logs or restore
 * records. Lookups of one parameter's trail or one user's changes are queries, while searches,
 * restore details and prefix histories scan the table and filter it. Apart from the exact-time
 * lookup, reads go through all_items, so page size affects only how they are split. Ordering,
 * newest-per-parameter reduction and grouping happen in memory afterwards. No method changes the
 * object, which lets the parallel search run find_logs on several workers at once.
 */
#include "data/audit_dao.hpp"

#include <algorithm>
#include <future>
#include <unordered_map>

#include "data/config_dao_support.hpp"
#include "util/value_error.hpp"
#include "util/thread_pool.hpp"

namespace zelko {

namespace {

using AV = aws::AttributeValue;

// "time", "user", "type" and "action" are DynamoDB reserved words, so every expression
// names attributes through placeholders.
constexpr const char* NAME = "#pn";
constexpr const char* TIME = "#t";
constexpr const char* ACTION = "#a";
constexpr const char* USER = "#u";
constexpr const char* TYPE = "#ty";

// from_item throws when an item lacks its name, time or action, so one such item fails the whole
// read instead of being skipped.
std::vector<AuditLog> to_logs(const std::vector<aws::Item>& items) {
  std::vector<AuditLog> logs;
  logs.reserve(items.size());
  for (const auto& item : items) logs.push_back(AuditLog::from_item(item));
  return logs;
}

// Conjunction of filter terms, with the placeholders they use.
class Filter {
 public:
  void add(std::string term) { terms_.push_back(std::move(term)); }
  void name(const char* placeholder, const char* attribute) { expr_.names[placeholder] = attribute; }
  void value(const std::string& placeholder, AV v) { expr_.values[placeholder] = std::move(v); }

  template <typename Request>
  void apply(Request& r) const {
    // Without terms the request stays untouched, since DynamoDB rejects an empty filter expression
    // and placeholders that no expression uses.
    if (terms_.empty()) return;
    std::string joined;
    // Terms "x" and "y" give "x AND y". AND binds tighter than OR, so a term containing OR must
    // bring its own parentheses.
    for (const auto& t : terms_) joined += (joined.empty() ? "" : " AND ") + t;
    r.filter_expression = joined;
    for (const auto& [k, v] : expr_.names) r.expression.names[k] = v;
    for (const auto& [k, v] : expr_.values) r.expression.values[k] = v;
  }

 private:
  std::vector<std::string> terms_;
  aws::ExpressionAttributes expr_;
};

}  // namespace

AuditDao::AuditDao(aws::DynamoDbClient ddb, std::optional<int> page_size)
    : ddb_(std::move(ddb)), page_size_(page_size) {}

std::vector<AuditLog> AuditDao::get_audit_logs(const std::string& name, std::optional<long long> before,
                                               std::optional<long long> after) const {
  aws::QueryRequest q;
  q.table_name = TABLE_NAME;
  q.limit = page_size_;
  q.expression.names = {{NAME, "parameter_name"}};
  q.expression.values = {{":name", AV::string(name)}};
  std::string condition = std::string(NAME) + " = :name";
  // Declared only when a bound uses it, because DynamoDB rejects a request with an unused name
  // placeholder.
  if (before || after) q.expression.names[TIME] = "time";
  // A key condition may hold just one condition on the sort key, hence BETWEEN, which includes
  // both ends. With after 100 and before 200, a log at 200 is returned; with before 200 alone it
  // is not.
  if (before && after) {
    condition += std::string(" AND ") + TIME + " BETWEEN :after AND :before";
  } else if (before) {
    condition += std::string(" AND ") + TIME + " < :before";
  } else if (after) {
    condition += std::string(" AND ") + TIME + " > :after";
  }
  // Zero counts as a real bound here, unlike in find_logs, where it means no bound.
  if (before) q.expression.values[":before"] = AV::number(static_cast<std::int64_t>(*before));
  if (after) q.expression.values[":after"] = AV::number(static_cast<std::int64_t>(*after));
  q.key_condition_expression = condition;
  // Every page: a long-lived parameter's trail exceeds one page, and the newest writes (the
  // ones a deleted-value lookup needs) come last.
  return to_logs(all_items(ddb_, std::move(q)));
}

std::optional<AuditLog> AuditDao::get_log(const std::string& name, long long time) const {
  aws::QueryRequest q;
  q.table_name = TABLE_NAME;
  q.key_condition_expression = std::string(NAME) + " = :name AND " + TIME + " = :time";
  q.expression.names = {{NAME, "parameter_name"}, {TIME, "time"}};
  q.expression.values = {{":name", AV::string(name)}, {":time", AV::number(static_cast<std::int64_t>(time))}};
  // One page is enough: name and time together form the table's key, so at most one item matches.
  const aws::ItemPage page = ddb_.query(q);
  if (page.items.empty()) return std::nullopt;
  return AuditLog::from_item(page.items.front());
}

// The bound is strict: with writes at 100 and 200 and a deletion at 300, asking for 300 gives the
// write at 200, and asking for 200 gives the one at 100.
std::optional<AuditLog> AuditDao::get_put_log_before(const std::string& name, long long time) const {
  std::vector<AuditLog> puts;
  for (auto& log : get_audit_logs(name, time)) {
    if (log.action == AuditLog::Action::PUT) puts.push_back(std::move(log));
  }
  if (puts.empty()) return std::nullopt;
  // Log times have lost their fractions, so writes at 100.2 and 100.7 compare equal. The stable
  // sort keeps them in query order, leaving the later one at the back.
  std::stable_sort(puts.begin(), puts.end());
  return puts.back();
}

// Empty both when no earlier write exists and when that write carries no value. A SecureString
// value comes back still encrypted.
std::optional<std::string> AuditDao::get_deleted_value(const std::string& name, long long time) const {
  auto log = get_put_log_before(name, time);
  if (!log) return std::nullopt;
  return log->value;
}

std::vector<AuditLog> AuditDao::find_logs(const std::optional<std::string>& filter,
                                          const std::optional<std::string>& parameter_type,
                                          std::optional<long long> before, std::optional<long long> after,
                                          const std::optional<std::string>& action, bool latest, int segment,
                                          int total_segments) const {
  Filter f;
  f.name(ACTION, "action");
  if (action) {
    f.add(std::string(ACTION) + " = :action");
    f.value(":action", AV::string(*action));
  } else {
    f.add(std::string("(") + ACTION + " = :put OR " + ACTION + " = :delete)");
    f.value(":put", AV::string(AuditLog::Action::PUT));
    f.value(":delete", AV::string(AuditLog::Action::DELETE));
  }
  if (parameter_type) {
    f.name(TYPE, "type");
    f.add(std::string(TYPE) + " = :type");
    f.value(":type", AV::string(*parameter_type));
  }
  if (filter) {
    f.name(NAME, "parameter_name");
    f.name(USER, "user");
    f.add(std::string("(contains(") + NAME + ", :filter) OR contains(" + USER + ", :filter))");
    f.value(":filter", AV::string(*filter));
  }
  // The name is declared if either bound is active and left out if both are absent or zero, so it
  // is never sent unused.
  if ((before && *before != 0) || (after && *after != 0)) f.name(TIME, "time");
  if (before && *before != 0) {
    f.add(std::string(TIME) + " < :before");
    f.value(":before", AV::number(static_cast<std::int64_t>(*before)));
  }
  if (after && *after != 0) {
    f.add(std::string(TIME) + " > :after");
    f.value(":after", AV::number(static_cast<std::int64_t>(*after)));
  }

  aws::ScanRequest s;
  s.table_name = TABLE_NAME;
  // The limit counts items examined, before filtering, so a page can come back empty while matches
  // still follow.
  s.limit = page_size_;
  if (total_segments > 1) {
    s.segment = segment;
    s.total_segments = total_segments;
  }
  f.apply(s);
  auto logs = to_logs(all_items(ddb_, std::move(s)));
  // Reduction follows filtering, so the result is the newest matching log: searching for writes
  // yields a parameter's last write even if it was deleted later.
  return latest ? latest_per_parameter(logs) : logs;
}

std::vector<AuditLog> AuditDao::find_logs_parallel(int threads, const std::optional<std::string>& filter,
                                                   const std::optional<std::string>& parameter_type,
                                                   std::optional<long long> before, std::optional<long long> after,
                                                   const std::optional<std::string>& action, bool latest) const {
  if (threads < 1) throw ValueError("find_logs_parallel needs at least one thread.");
  ThreadPool pool(static_cast<std::size_t>(threads));
  std::vector<std::future<std::vector<AuditLog>>> segments;
  segments.reserve(static_cast<std::size_t>(threads));
  for (int segment = 0; segment < threads; ++segment) {
    // Each task copies the filter arguments but shares this object, which must outlive the tasks.
    // With 3 threads they scan segments 0, 1 and 2 of 3.
    segments.push_back(pool.submit([=, this] {
      return find_logs(filter, parameter_type, before, after, action, latest, segment, threads);
    }));
  }
  std::vector<AuditLog> out;
  for (auto& f : segments) {
    auto logs = f.get();  // a failed segment's error reaches the caller
    out.insert(out.end(), std::make_move_iterator(logs.begin()), std::make_move_iterator(logs.end()));
  }
  return out;
}

std::vector<AuditLog> AuditDao::find_by_user(const std::string& user, bool latest) const {
  aws::QueryRequest q;
  q.table_name = TABLE_NAME;
  q.index_name = USER_INDEX;
  q.limit = page_size_;
  q.key_condition_expression = std::string(USER) + " = :user AND " + TIME + " > :zero";
  q.expression.names = {{USER, "user"}, {TIME, "time"}};
  q.expression.values = {{":user", AV::string(user)}, {":zero", AV::number(std::int64_t{0})}};
  auto logs = to_logs(all_items(ddb_, std::move(q)));
  // Newest here means this user's last change to each parameter; someone else may have changed it
  // since.
  return latest ? latest_per_parameter(logs) : logs;
}

std::vector<RestoreConfig> AuditDao::get_parameter_restore_details(const std::string& name) const {
  aws::ScanRequest s;
  s.table_name = TABLE_NAME;
  s.limit = page_size_;
  s.filter_expression = std::string(NAME) + " = :name";
  s.expression.names = {{NAME, "parameter_name"}};
  s.expression.values = {{":name", AV::string(name)}};
  std::vector<RestoreConfig> out;
  for (const auto& item : all_items(ddb_, std::move(s))) {
    auto cfg = RestoreConfig::from_item(item);
    // The filter selects by name alone, so deletions are read too and dropped here.
    if (cfg.is_put()) out.push_back(std::move(cfg));
  }
  std::stable_sort(out.begin(), out.end(), [](const RestoreConfig& a, const RestoreConfig& b) {
    // Times are decimal text and need a numeric comparison: as plain text "999" would rank above
    // "1000". A positive result puts the newer entry first.
    return compare_decimal(a.ps_time, b.ps_time) > 0;
  });
  return out;
}

std::vector<RestoreConfig> AuditDao::get_all_parameter_history(TimePoint t, const std::string& prefix) const {
  aws::ScanRequest s;
  s.table_name = TABLE_NAME;
  s.limit = page_size_;
  s.filter_expression = std::string(TIME) + " < :t AND begins_with(" + NAME + ", :prefix)";
  s.expression.names = {{NAME, "parameter_name"}, {TIME, "time"}};
  // The bound keeps fractions of a millisecond: for a moment at 1000.5, an item at 1000 is
  // included, which a bound cut to 1000 would exclude.
  s.expression.values = {{":t", AV::number(epoch_millis_text(t))}, {":prefix", AV::string(prefix)}};
  std::vector<RestoreConfig> out;
  for (const auto& item : all_items(ddb_, std::move(s))) out.push_back(RestoreConfig::from_item(item));
  return out;
}

PSHistory AuditDao::get_parameter_history_before_time(TimePoint t, const std::string& prefix) const {
  // The scan's table order is no obstacle, as PSHistory::of sorts each parameter's entries by
  // time.
  return PSHistory::of(get_all_parameter_history(t, prefix));
}

std::vector<AuditLog> AuditDao::latest_per_parameter(const std::vector<AuditLog>& logs) {
  std::vector<AuditLog> newest;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& log : logs) {
    // The index stored for a new name is the slot the push below fills; a known name keeps its
    // first slot.
    auto [it, fresh] = index.try_emplace(log.parameter_name, newest.size());
    if (fresh) {
      newest.push_back(log);
    } else if (log.time > newest[it->second].time) {
      // Replacing in place preserves the order of first appearance: A at 5, B at 3, A at 9 gives A
      // at 9, then B at 3. On equal times the log seen first stays.
      newest[it->second] = log;
    }
  }
  return newest;
}

}  // namespace zelko
