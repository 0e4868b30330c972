// The audit table against the emulator: trails, searches, deleted values and history.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "data/audit_dao.hpp"
#include "zelko_cloud.hpp"

namespace zelko::itest {
namespace {

using AV = aws::AttributeValue;

constexpr long long T = 1736244000000;  // 2025-01-07T10:00:00Z

// Builds the log of one write. The time is an offset in milliseconds from T, so 1000 is stored as
// 1736244001000.
aws::Item write(const std::string& name, long long at, const std::string& user, const std::string& value,
                long long version, const char* type = "String") {
  aws::Item item{{"parameter_name", AV::string(name)},
                 {"time", AV::number(static_cast<std::int64_t>(T + at))},
                 {"action", AV::string("PutParameter")},
                 {"user", AV::string(user)},
                 {"type", AV::string(type)},
                 {"version", AV::number(static_cast<std::int64_t>(version))},
                 {"description", AV::string("about " + name)},
                 {"value", AV::string(value)}};
  // Both sides would be plain character pointers without the std::string, and == would compare
  // addresses instead of text. Plain String writes carry no key_id at all.
  if (std::string(type) == "SecureString") item["key_id"] = AV::string("0b3c-key");
  return item;
}

// Builds a log without type, version, description or value, so reading it back must cope with
// those attributes being absent.
aws::Item event(const std::string& name, long long at, const std::string& user, const char* action) {
  return {{"parameter_name", AV::string(name)},
          {"time", AV::number(static_cast<std::int64_t>(T + at))},
          {"action", AV::string(action)},
          {"user", AV::string(user)}};
}

// Offsets from T of the logs, in the order given.
std::vector<long long> offsets(const std::vector<AuditLog>& logs) {
  std::vector<long long> out;
  for (const auto& l : logs) out.push_back(l.time - T);
  return out;
}

class AuditTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Versions start again at 1 after the deletion, so db-url has two logs with version 1; the
    // time, not the version, tells its writes apart.
    items_ = {
        // Written three times, deleted, and written again three times.
        write("/app/orders/db-url", 1000, "jane.doe", "one", 1),
        write("/app/orders/db-url", 2000, "raj.patel", "two", 2),
        write("/app/orders/db-url", 3000, "jane.doe", "three", 3),
        event("/app/orders/db-url", 4000, "li.chen", "DeleteParameter"),
        write("/app/orders/db-url", 5000, "jane.doe", "four", 1),
        write("/app/orders/db-url", 6000, "jane.doe", "five", 2),
        write("/app/orders/db-url", 7000, "jane.doe", "six", 3),
        write("/app/billing/key", 1500, "raj.patel", "AQICAHgone", 1, "SecureString"),
        write("/app/billing/key", 2500, "raj.patel", "AQICAHgtwo", 2, "SecureString"),
        // Only ever deleted (its writes predate the table).
        event("/app/orders/gone", 3500, "li.chen", "DeleteParameter"),
        write("/shared/db/host", 1200, "ci-bot", "db.internal", 1),
        // An action that is neither a write nor a deletion.
        event("/shared/db/host", 1300, "ci-bot", "LabelParameterVersion"),
    };
    // The items also stay in items_, from which the parallel search test works out its expected
    // results.
    put_items(ddb_, AuditDao::TABLE_NAME, items_);
  }

  // GoogleTest builds a new fixture for each test, so each gets its own account. Members are
  // initialised in the order declared, and ddb_ needs the session of account_, so account_ must
  // come first.
  CloudAccount account_ = fresh_cloud_account();
  aws::DynamoDbClient ddb_{account_.session};
  std::vector<aws::Item> items_;
};

TEST_F(AuditTable, AuditLogsOfAParameterWithinBoundsOverEveryPage) {
  struct Case {
    // The bounds are absolute times in milliseconds, while the expected values are offsets from T.
    std::optional<long long> before;
    std::optional<long long> after;
    std::vector<long long> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {1000, 2000, 3000, 4000, 5000, 6000, 7000}},
      {T + 3000, std::nullopt, {1000, 2000}},                   // before only: strictly older
      {std::nullopt, T + 5000, {6000, 7000}},                   // after only: strictly newer
      {T + 6000, T + 2000, {2000, 3000, 4000, 5000, 6000}},     // both: inclusive
      {T + 2500, T + 1500, {2000}},
  };
  // With two logs a page the seven logs take several requests, and the joined result must equal
  // the one read with the default page size.
  for (std::optional<int> page_size : {std::optional<int>{}, std::optional<int>{2}}) {
    const AuditDao dao(ddb_, page_size);
    for (const auto& c : cases) {
      // Vectors are compared, so the order counts too: oldest log first.
      EXPECT_EQ(offsets(dao.get_audit_logs("/app/orders/db-url", c.before, c.after)), c.expected)
          << "page size " << page_size.value_or(0) << ", before " << c.before.value_or(0) << ", after "
          << c.after.value_or(0);
    }
  }
  const auto logs = AuditDao(ddb_).get_audit_logs("/app/billing/key");
  // Guards the access to logs[1] below.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].version, 2);
  EXPECT_EQ(logs[1].type, "SecureString");
  EXPECT_EQ(logs[1].key_id, "0b3c-key");
  EXPECT_EQ(logs[1].description, "about /app/billing/key");
}

TEST_F(AuditTable, DeletedValueIsTheNewestWriteBeforeTheDeletionEvenOnALaterPage) {
  // With two logs a page, the write just before the deletion at +4000 is on the second page.
  const AuditDao dao(ddb_, 2);
  // The bound is the deletion's own time, and the newest write older than it is version 3 at
  // +3000.
  EXPECT_EQ(dao.get_deleted_value("/app/orders/db-url", T + 4000), "three");
  const auto put = dao.get_put_log_before("/app/orders/db-url", T + 4000);
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(put->time, T + 3000);
  EXPECT_EQ(put->version, 3);
  // The time given need not be that of a deletion: no log exists at +7001, and the write at +7000
  // is still found. Likewise +1001 finds the write at +1000.
  EXPECT_EQ(dao.get_deleted_value("/app/orders/db-url", T + 7001), "six");
  EXPECT_EQ(dao.get_deleted_value("/app/orders/db-url", T + 1001), "one");
  // No write before: nothing was removed that the table knows of.
  EXPECT_FALSE(dao.get_deleted_value("/app/orders/gone", T + 3500).has_value());
  // The bound is strict, so the write at exactly +1000 does not count and nothing older exists.
  EXPECT_FALSE(dao.get_deleted_value("/app/orders/db-url", T + 1000).has_value());

  // get_log matches the exact time: one millisecond later, at +2001, it gives nothing, not the
  // nearest log.
  const auto exact = dao.get_log("/app/orders/db-url", T + 2000);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->user, "raj.patel");
  EXPECT_EQ(exact->value, "two");
  EXPECT_FALSE(dao.get_log("/app/orders/db-url", T + 2001).has_value());
}

TEST_F(AuditTable, FindLogsFiltersTheWholeTable) {
  struct Case {
    const char* label;
    std::optional<std::string> filter;
    std::optional<std::string> type;
    std::optional<long long> before;
    std::optional<long long> after;
    std::optional<std::string> action;
    // A multiset, because a table scan promises no order over different parameters, while a log
    // returned twice must still fail the check.
    std::multiset<long long> expected;
  };
  // These are the offsets of eleven of the twelve items; the label event at +1300 is left out.
  const std::multiset<long long> writes_and_deletions{1000, 2000, 3000, 4000, 5000, 6000,
                                                      7000, 1500, 2500, 3500, 1200};
  // With both bounds given, find_logs excludes the bounds themselves, unlike get_audit_logs. In
  // the last case the writes at +1000 and +6000 drop out, and the deletion at +4000 fails the
  // action test, leaving 2000, 3000 and 5000.
  const Case cases[] = {
      {"no action: writes and deletions only", {}, {}, {}, {}, {}, writes_and_deletions},
      {"zero bounds mean none", {}, {}, 0, 0, {}, writes_and_deletions},
      {"deletions", {}, {}, {}, {}, "DeleteParameter", {4000, 3500}},
      {"another named action", {}, {}, {}, {}, "LabelParameterVersion", {1300}},
      {"type", {}, "SecureString", {}, {}, {}, {1500, 2500}},
      {"filter in the user", "raj", {}, {}, {}, {}, {2000, 1500, 2500}},
      {"filter in the name", "billing", {}, {}, {}, {}, {1500, 2500}},
      {"filter in name or user", "li", {}, {}, {}, {}, {4000, 3500, 1500, 2500}},  // li.chen, /app/billing
      {"before", {}, {}, T + 2000, {}, {}, {1000, 1200, 1500}},
      {"after", {}, {}, {}, T + 5000, {}, {6000, 7000}},
      {"everything at once", "orders", "String", T + 6000, T + 1000, "PutParameter", {2000, 3000, 5000}},
  };
  // DynamoDB counts a page's limit before filtering, so a page may hold few or no matches while
  // more pages follow. A small page size makes the search go on past such pages.
  const AuditDao dao(ddb_, 3);
  for (const auto& c : cases) {
    const auto logs = dao.find_logs(c.filter, c.type, c.before, c.after, c.action, false);
    const auto found = offsets(logs);
    EXPECT_EQ(std::multiset<long long>(found.begin(), found.end()), c.expected) << c.label;
  }

  // The last argument asks for the newest log of each parameter. For /shared/db/host that is
  // +1200, not the label event at +1300, so the action must be filtered before the newest is
  // picked.
  const auto latest = dao.find_logs(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
  std::map<std::string, long long> newest;
  // emplace reports false for a name already present, which exposes a parameter returned twice.
  for (const auto& l : latest) EXPECT_TRUE(newest.emplace(l.parameter_name, l.time - T).second) << l.parameter_name;
  EXPECT_EQ(newest, (std::map<std::string, long long>{{"/app/orders/db-url", 7000},
                                                      {"/app/billing/key", 2500},
                                                      {"/app/orders/gone", 3500},
                                                      {"/shared/db/host", 1200}}));
}

TEST_F(AuditTable, FindLogsParallelGivesTheNewestLogOfEachParameterOnce) {
  // More parameters, so that the 40 segments hold different numbers of them.
  std::vector<aws::Item> more;
  // Each parameter gets one to four writes, and every fifth a later deletion. For p = 5 the writes
  // are at +10500 and +10501 and the deletion at +10550, which makes the deletion its newest log.
  for (int p = 0; p < 30; ++p) {
    const std::string name = "/app/svc" + std::to_string(p) + "/param";
    for (int v = 0; v <= p % 4; ++v) {
      more.push_back(write(name, 10000 + p * 100 + v, "ci-bot", "v" + std::to_string(v), v + 1));
    }
    if (p % 5 == 0) more.push_back(event(name, 10000 + p * 100 + 50, "li.chen", "DeleteParameter"));
  }
  put_items(ddb_, AuditDao::TABLE_NAME, more);

  std::map<std::string, long long> expected;
  std::multiset<std::pair<std::string, long long>> every;
  // Walks both sets through pointers and works out in memory what the searches should return: all
  // logs in every, the newest time per name in expected.
  for (const auto* set : {&items_, &more}) {
    for (const auto& item : *set) {
      const auto l = AuditLog::from_item(item);
      // Mirrors the search without a named action, which gives writes and deletions and skips the
      // label event.
      if (l.action != AuditLog::Action::PUT && l.action != AuditLog::Action::DELETE) continue;
      every.emplace(l.parameter_name, l.time);
      // The first log of a name is inserted, and later ones can only raise its time: db-url starts
      // at +1000 and ends at +7000.
      auto [it, fresh] = expected.emplace(l.parameter_name, l.time);
      if (!fresh) it->second = std::max(it->second, l.time);
    }
  }

  const AuditDao dao(ddb_);
  // The fixture's 4 parameters and the 30 added here make 34, fewer than the 40 segments, so
  // segments without any match must be handled as well.
  const auto latest = dao.find_logs_parallel(40, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
  std::map<std::string, long long> found;
  for (const auto& l : latest) EXPECT_TRUE(found.emplace(l.parameter_name, l.time).second) << l.parameter_name;
  EXPECT_EQ(found, expected);

  // Without the newest-only flag all logs come back. Comparing multisets catches both a log lost
  // between segments and one delivered by two of them.
  const auto all = dao.find_logs_parallel(40, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
  std::multiset<std::pair<std::string, long long>> got;
  for (const auto& l : all) got.emplace(l.parameter_name, l.time);
  EXPECT_EQ(got, every);
}

TEST_F(AuditTable, FindByUserReadsTheUserIndex) {
  const AuditDao dao(ddb_, 2);
  // Five logs at two a page need at least three requests, and the result stays in time order.
  EXPECT_EQ(offsets(dao.find_by_user("jane.doe")), (std::vector<long long>{1000, 3000, 5000, 6000, 7000}));
  // Newest here means newest among this user's own logs: db-url gives +2000, although another user
  // wrote it as late as +7000.
  const auto latest = dao.find_by_user("raj.patel", true);
  std::map<std::string, long long> newest;
  for (const auto& l : latest) newest.emplace(l.parameter_name, l.time - T);
  // The map would silently drop a repeated name, so the number of logs is checked separately.
  EXPECT_EQ(latest.size(), 2u);
  EXPECT_EQ(newest, (std::map<std::string, long long>{{"/app/orders/db-url", 2000}, {"/app/billing/key", 2500}}));
  EXPECT_TRUE(dao.find_by_user("nobody").empty());
}

TEST_F(AuditTable, RestoreDetailsAreEveryWriteNewestFirstAcrossPages) {
  for (std::optional<int> page_size : {std::optional<int>{}, std::optional<int>{3}}) {
    const auto details = AuditDao(ddb_, page_size).get_parameter_restore_details("/app/orders/db-url");
    std::vector<std::string> times;
    std::vector<std::string> values;
    for (const auto& d : details) {
      times.push_back(d.ps_time);
      values.push_back(d.ps_value);
      EXPECT_EQ(d.ps_action, "PutParameter");
    }
    // The order is the reverse of get_audit_logs, and the deletion at +4000 leaves no entry, so
    // the writes from before and after it follow one another directly.
    EXPECT_EQ(values, (std::vector<std::string>{"six", "five", "four", "three", "two", "one"}))
        << page_size.value_or(0);
    // ps_time is the time in milliseconds as decimal text, here 1736244007000.
    EXPECT_EQ(times.front(), std::to_string(T + 7000));
  }
}

TEST_F(AuditTable, HistoryBeforeAPointInTimeGroupedByParameter) {
  using namespace std::chrono;
  // Adds microseconds to the whole milliseconds of the logs, so at(4000, 500) lies half a
  // millisecond after the deletion. The cast is needed because the clock's own duration type may
  // not accept microseconds implicitly.
  const auto at = [](long long offset, long long extra_us = 0) {
    return TimePoint(duration_cast<TimePoint::duration>(milliseconds(T + offset) + microseconds(extra_us)));
  };
  const AuditDao dao(ddb_, 2);

  // Exactly at the deletion it is not yet history; half a millisecond later it is.
  EXPECT_EQ(dao.get_all_parameter_history(at(4000), "/app/orders/db-url").size(), 3u);
  // Cutting the bound down to whole milliseconds would give T + 4000 again and lose the deletion.
  EXPECT_EQ(dao.get_all_parameter_history(at(4000, 500), "/app/orders/db-url").size(), 4u);

  const PSHistory ps = dao.get_parameter_history_before_time(at(4500), "/app/orders/");
  ASSERT_EQ(ps.history.size(), 2u);
  // Refers into ps, which must outlive it; at() throws if the parameter is missing.
  const ParameterHistory& db_url = ps.history.at("/app/orders/db-url");
  ASSERT_EQ(db_url.history().size(), 4u);
  // The newest log up to +4500 is the deletion at +4000, so the parameter counts as deleted at
  // that time.
  const auto at_t = db_url.cfg_at(at(4500));
  ASSERT_TRUE(at_t.has_value());
  EXPECT_EQ(at_t->ps_action, "DeleteParameter");
  std::vector<std::string> replay;
  // cfgs_before gives the writes oldest first and leaves out the deletion, although that also lies
  // before +4500.
  for (const auto& c : db_url.cfgs_before(at(4500))) replay.push_back(c.ps_value);
  EXPECT_EQ(replay, (std::vector<std::string>{"one", "two", "three"}));
  // A parameter whose sole log is a deletion still gets a history of its own.
  EXPECT_EQ(ps.history.at("/app/orders/gone").cfg_at(at(4500))->ps_action, "DeleteParameter");

  // The prefix leaves other roots out.
  const PSHistory app = dao.get_parameter_history_before_time(at(100000), "/app/");
  // The bound lies after all the logs, so the prefix alone decides: db-url, billing/key and gone
  // remain.
  EXPECT_EQ(app.history.size(), 3u);
  EXPECT_EQ(app.history.count("/shared/db/host"), 0u);
  // All seven logs are kept, the deletion among them.
  EXPECT_EQ(app.history.at("/app/orders/db-url").history().size(), 7u);
}

}  // namespace
}  // namespace zelko::itest
