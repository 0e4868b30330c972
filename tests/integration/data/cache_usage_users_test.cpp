// The name cache, usage tracker and user cache tables against the emulator.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "data/config_dao.hpp"
#include "integration/data/recording_transport.hpp"
#include "data/usage_tracker_dao.hpp"
#include "data/user_cache_dao.hpp"
#include "util/core_utils.hpp"
#include "zelko_cloud.hpp"

namespace zelko::itest {
namespace {

using AV = aws::AttributeValue;

constexpr long long T = 1736244000000;

class ZelkoTables : public ::testing::Test {
 protected:
  CloudAccount account_ = fresh_cloud_account();
  aws::DynamoDbClient ddb_{account_.session};
};

aws::Item cache_item(const std::string& name, const char* state, long long at) {
  return {{"parameter_name", AV::string(name)},
          {"state", AV::string(state)},
          {"last_updated", AV::number(static_cast<std::int64_t>(T + at))}};
}

TEST_F(ZelkoTables, ConfigNamesAfterATimeOverEveryPage) {
  put_items(ddb_, ConfigDao::TABLE_NAME,
            {cache_item("/app/orders/a", "ACTIVE", 100), cache_item("/app/orders/b", "DELETED", 200),
             cache_item("/app/orders/c", "ACTIVE", 300), cache_item("/app/billing/a", "ACTIVE", 400),
             cache_item("/app/billing/b", "DELETED", 500), cache_item("/shared/x", "ACTIVE", 600),
             cache_item("/shared/y", "ACTIVE", 700), cache_item("/zelko/account_id", "ACTIVE", 800),
             cache_item("/zelko/kms/app-key-id", "ACTIVE", 900), cache_item("/infra/t", "DELETED", 1000)});

  const auto names = [](const std::unordered_set<ConfigItem>& items) {
    std::map<std::string, ConfigState> out;
    for (const auto& i : items) out.emplace(i.name, i.state);
    return out;
  };
  for (std::optional<int> page_size : {std::optional<int>{}, std::optional<int>{3}}) {
    const ConfigDao dao(ddb_, page_size);
    const auto all = dao.get_config_names_after(0);
    EXPECT_EQ(names(all), (std::map<std::string, ConfigState>{{"/app/orders/a", ConfigState::ACTIVE},
                                                              {"/app/orders/b", ConfigState::DELETED},
                                                              {"/app/orders/c", ConfigState::ACTIVE},
                                                              {"/app/billing/a", ConfigState::ACTIVE},
                                                              {"/app/billing/b", ConfigState::DELETED},
                                                              {"/shared/x", ConfigState::ACTIVE},
                                                              {"/shared/y", ConfigState::ACTIVE},
                                                              {"/infra/t", ConfigState::DELETED}}))
        << page_size.value_or(0);
    const auto later = dao.get_config_names_after(T + 500);
    EXPECT_EQ(names(later), (std::map<std::string, ConfigState>{{"/shared/x", ConfigState::ACTIVE},
                                                                {"/shared/y", ConfigState::ACTIVE},
                                                                {"/infra/t", ConfigState::DELETED}}))
        << page_size.value_or(0);
    for (const auto& i : later) {
      if (i.name == "/infra/t") {
        EXPECT_EQ(i.last_updated, T + 1000);
      }
    }
    // Other exclusions replace the default one.
    const auto without_shared = dao.get_config_names_after(T + 500, {"/shared/", "/infra"});
    EXPECT_EQ(names(without_shared), (std::map<std::string, ConfigState>{{"/zelko/account_id", ConfigState::ACTIVE},
                                                                         {"/zelko/kms/app-key-id",
                                                                          ConfigState::ACTIVE}}));
  }
}

// ---- the index of changes by day ----------------------------------------------------------

constexpr long long DAY = 86'400'000;
// Noon on 10 January 2025, UTC: "today" of the checks below.
constexpr long long NOON = 1736510400000;

// A name-cache item as the back end writes it, filed under its change's day; `bucket` false
// writes it as an older back end did, without one.
aws::Item bucketed(const std::string& name, const char* state, long long at, bool bucket = true) {
  aws::Item item{{"parameter_name", AV::string(name)},
                 {"state", AV::string(state)},
                 {"last_updated", AV::number(static_cast<std::int64_t>(at))}};
  if (bucket) item["change_bucket"] = AV::string(ConfigDao::change_bucket(at));
  return item;
}

std::set<std::pair<std::string, long long>> named(const std::unordered_set<ConfigItem>& items) {
  std::set<std::pair<std::string, long long>> out;
  for (const auto& i : items) out.emplace(i.name, i.last_updated);
  return out;
}

// Changes over six days (today, 10 January, back to the 5th), several to a day, some just
// before and after the check's time, deleted ones, and the back end's own /zelko names.
std::vector<aws::Item> changes_over_days() {
  std::vector<aws::Item> items;
  for (int day = 0; day < 6; ++day) {
    const long long midnight = NOON - DAY / 2 - day * DAY;
    for (int k = 0; k < 5; ++k) {
      const long long at = midnight + k * (DAY / 5) + 1;
      items.push_back(bucketed("/app/d" + std::to_string(day) + "/k" + std::to_string(k), k == 3 ? "DELETED" : "ACTIVE", at));
    }
    items.push_back(bucketed("/zelko/d" + std::to_string(day), "ACTIVE", midnight + 7));
  }
  return items;
}

// A DynamoDB client of the account whose requests `recorder` sees.
aws::DynamoDbClient recorded_ddb(const CloudAccount& account, const std::shared_ptr<RecordingTransport>& recorder) {
  aws::ClientConfig c = account.session.client_config(aws::Service::DynamoDb);
  c.transport = recorder;
  return aws::DynamoDbClient(std::move(c));
}

std::set<std::string> days_queried(const RecordingTransport& recorder) {
  std::set<std::string> days;
  for (const auto& call : recorder.calls("Query")) {
    EXPECT_EQ(call.body.value("IndexName", ""), ConfigDao::CHANGE_INDEX);
    days.insert(call.body["ExpressionAttributeValues"][":day"]["S"].get<std::string>());
  }
  return days;
}

// A check without the index: one Scan (over its pages), not split into segments.
void expect_single_scan(const RecordingTransport& recorder) {
  const auto scans = recorder.calls("Scan");
  EXPECT_FALSE(scans.empty());
  for (const auto& call : scans) {
    EXPECT_FALSE(call.body.contains("Segment"));
    EXPECT_FALSE(call.body.contains("TotalSegments"));
  }
}

TEST(NameCacheChanges, DayBucketsGiveTheUtcDayOfTheChange) {
  EXPECT_EQ(ConfigDao::change_bucket(NOON), "2025-01-10");
  EXPECT_EQ(ConfigDao::change_bucket(NOON - DAY / 2), "2025-01-10");      // midnight
  EXPECT_EQ(ConfigDao::change_bucket(NOON - DAY / 2 - 1), "2025-01-09");  // a millisecond before
  EXPECT_EQ(ConfigDao::change_bucket(951782400000), "2000-02-29");
  EXPECT_EQ(ConfigDao::change_bucket(0), "1970-01-01");
}

// The same changes, read from a table with the index and from one without (an older
// installation), over pages of two: exactly the items changed after the time, both ways.
TEST(NameCacheChanges, TheIndexAndTheFallbackGiveExactlyTheChangedItems) {
  const auto items = changes_over_days();
  struct Case {
    const char* what;
    long long after;
    std::set<std::string> days;  // queried on the index
  };
  const long long third_day_noon = NOON - 3 * DAY;
  const std::vector<Case> cases = {
      {"three days back, mid-day", third_day_noon, {"2025-01-07", "2025-01-08", "2025-01-09", "2025-01-10"}},
      {"this morning", NOON - DAY / 2 + DAY / 5 + 1, {"2025-01-10"}},
      {"a millisecond before midnight", NOON - DAY / 2 - 1, {"2025-01-09", "2025-01-10"}},
      {"after the last change", NOON + DAY / 2 - 1, {"2025-01-10"}},
  };
  const auto expected_for = [&](long long after) {
    std::set<std::pair<std::string, long long>> out;
    for (const auto& i : items) {
      const auto name = i.at("parameter_name").as_string();
      const auto at = i.at("last_updated").as_int64();
      if (at > after && !name.starts_with("/zelko")) out.emplace(name, at);
    }
    return out;
  };
  for (const bool indexed : {true, false}) {
    const CloudAccount account = fresh_cloud_account(indexed);
    put_items(aws::DynamoDbClient(account.session), ConfigDao::TABLE_NAME, items);
    const auto recorder = std::make_shared<RecordingTransport>();
    const ConfigDao dao(recorded_ddb(account, recorder), 2, [] { return NOON; });
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (indexed ? ", indexed" : ", older installation"));
      recorder->clear();
      const auto got = named(dao.get_config_names_after(c.after));
      EXPECT_EQ(got, expected_for(c.after));
      if (indexed) {
        EXPECT_EQ(days_queried(*recorder), c.days);
        EXPECT_TRUE(recorder->calls("Scan").empty());
      } else {
        expect_single_scan(*recorder);
      }
    }
  }
}

// Nothing changed since this morning's check: one request, whatever the table holds.
TEST(NameCacheChanges, ACheckWhenNothingChangedIsOneRequest) {
  const CloudAccount account = fresh_cloud_account(true);
  auto items = changes_over_days();
  for (int i = 0; i < 60; ++i) items.push_back(bucketed("/bulk/p" + std::to_string(i), "ACTIVE", NOON - 2 * DAY + i));
  put_items(aws::DynamoDbClient(account.session), ConfigDao::TABLE_NAME, items);
  const auto recorder = std::make_shared<RecordingTransport>();
  // The day's last change was at 19:12; the check is at 21:00, the one before it at 20:00.
  const ConfigDao dao(recorded_ddb(account, recorder), std::nullopt, [] { return NOON + 9 * 3'600'000; });
  EXPECT_TRUE(dao.get_config_names_after(NOON + 8 * 3'600'000).empty());
  EXPECT_EQ(recorder->calls("Query").size(), 1U);
  EXPECT_TRUE(recorder->calls("Scan").empty());
}

// An older installation answers the first check's Query with the missing index; the table is
// then scanned without asking again, for that table only.
TEST(NameCacheChanges, ATableWithoutTheIndexIsRememberedAndScanned) {
  const CloudAccount old_install = fresh_cloud_account(false);
  const CloudAccount new_install = fresh_cloud_account(true);
  for (const auto* account : {&old_install, &new_install}) {
    put_items(aws::DynamoDbClient(account->session), ConfigDao::TABLE_NAME, changes_over_days());
  }
  const auto recorder = std::make_shared<RecordingTransport>();
  const ConfigDao old_dao(recorded_ddb(old_install, recorder), std::nullopt, [] { return NOON; });
  const long long after = NOON - DAY;
  const auto first = named(old_dao.get_config_names_after(after));
  // Each day's Query went out, and was refused for want of the index.
  EXPECT_EQ(days_queried(*recorder), (std::set<std::string>{"2025-01-09", "2025-01-10"}));
  EXPECT_FALSE(first.empty());
  expect_single_scan(*recorder);

  recorder->clear();
  // A new access object of the same table in the same process knows it already.
  const ConfigDao again(recorded_ddb(old_install, recorder), std::nullopt, [] { return NOON; });
  EXPECT_EQ(named(again.get_config_names_after(after)), first);
  EXPECT_TRUE(recorder->calls("Query").empty());
  expect_single_scan(*recorder);

  recorder->clear();
  const ConfigDao new_dao(recorded_ddb(new_install, recorder), std::nullopt, [] { return NOON; });
  EXPECT_EQ(named(new_dao.get_config_names_after(after)), first);
  EXPECT_TRUE(recorder->calls("Scan").empty());
  EXPECT_EQ(days_queried(*recorder), (std::set<std::string>{"2025-01-09", "2025-01-10"}));
}

// Items an older back end wrote before the index was filled carry no day and are absent from
// it; the full read (a first build of the local list, its weekly rebuild, build-cache) has
// every one of them, bucketed or not, and so does a check reaching back past the index's span.
TEST(NameCacheChanges, ItemsWithoutADayAreFoundByTheFullRead) {
  const CloudAccount account = fresh_cloud_account(true);
  auto items = changes_over_days();
  items.push_back(bucketed("/legacy/old", "ACTIVE", NOON - 400 * DAY, false));
  items.push_back(bucketed("/legacy/recent", "DELETED", NOON - DAY, false));
  put_items(aws::DynamoDbClient(account.session), ConfigDao::TABLE_NAME, items);
  const auto recorder = std::make_shared<RecordingTransport>();
  const ConfigDao dao(recorded_ddb(account, recorder), 3, [] { return NOON; });

  const auto everything = named(dao.get_config_names_after(0));
  EXPECT_TRUE(everything.contains({"/legacy/old", NOON - 400 * DAY}));
  EXPECT_TRUE(everything.contains({"/legacy/recent", NOON - DAY}));
  EXPECT_EQ(everything.size(), items.size() - 6);  // less the six /zelko names
  EXPECT_TRUE(recorder->calls("Query").empty());
  expect_single_scan(*recorder);

  // In pages of DynamoDB's own size the table fits one: one request reads it all.
  recorder->clear();
  const ConfigDao whole_pages(recorded_ddb(account, recorder), std::nullopt, [] { return NOON; });
  EXPECT_EQ(named(whole_pages.get_config_names_after(0)), everything);
  ASSERT_EQ(recorder->calls("Scan").size(), 1U);
  EXPECT_FALSE(recorder->calls("Scan").front().body.contains("Segment"));

  recorder->clear();
  const long long long_ago = NOON - (ConfigDao::MAX_INDEX_DAYS + 1) * DAY;
  auto since_long_ago = everything;
  since_long_ago.erase({"/legacy/old", NOON - 400 * DAY});
  EXPECT_EQ(named(dao.get_config_names_after(long_ago)), since_long_ago);
  EXPECT_TRUE(recorder->calls("Query").empty());
  expect_single_scan(*recorder);

  // The check since yesterday reads the index: the bucketed changes, exactly.
  recorder->clear();
  const auto since_yesterday = named(dao.get_config_names_after(NOON - DAY - 1));
  std::set<std::pair<std::string, long long>> bucketed_since;
  for (const auto& [name, at] : everything) {
    if (at > NOON - DAY - 1 && !name.starts_with("/legacy")) bucketed_since.emplace(name, at);
  }
  EXPECT_EQ(since_yesterday, bucketed_since);
  EXPECT_TRUE(recorder->calls("Scan").empty());
}

aws::Item read_item(const std::string& name, const std::string& user, long long at) {
  return {{"parameter_name", AV::string(name)},
          {"user", AV::string(user)},
          {"last_updated", AV::number(static_cast<std::int64_t>(T + at))},
          {"empty_indexable_key", AV::string("empty")}};
}

std::vector<long long> drain(UsageLogStream stream) {
  std::vector<long long> out;
  for (const UsageLog& log : stream) out.push_back(log.last_updated - T);
  return out;
}

class UsageTable : public ZelkoTables {
 protected:
  void SetUp() override {
    std::vector<aws::Item> reads;
    // Eight reads of one parameter: pages of 3, 3 and 2.
    for (int i = 0; i < 8; ++i) reads.push_back(read_item("/app/orders/db-url", i % 2 ? "raj.patel" : "jane.doe", 100 + i));
    reads.push_back(read_item("/app/billing/key", "jane.doe", 50));
    reads.push_back(read_item("/shared/db/host", "li.chen", 200));
    reads.push_back(read_item("/shared/db/port", "jane.doe", 300));
    put_items(ddb_, UsageTrackerDao::TABLE_NAME, reads);
  }
};

TEST_F(UsageTable, AQuerySpanningThreePagesYieldsEachLogOnce) {
  const UsageTrackerDao dao(ddb_, 3);
  UsageLogStream stream = dao.find_by_parameter("/app/orders/db-url");
  std::vector<std::size_t> page_sizes;
  std::vector<long long> times;
  while (auto page = stream.next_page()) {
    page_sizes.push_back(page->size());
    for (const auto& log : *page) {
      times.push_back(log.last_updated - T);
      EXPECT_EQ(log.parameter_name, "/app/orders/db-url");
      EXPECT_EQ(log.action, "GetParameter");
    }
  }
  EXPECT_EQ(page_sizes, (std::vector<std::size_t>{3, 3, 2}));
  EXPECT_EQ(times, (std::vector<long long>{100, 101, 102, 103, 104, 105, 106, 107}));
  EXPECT_FALSE(stream.next_page().has_value());  // consumed: no page comes twice

  // Iterated log by log, the same logs in the same order.
  EXPECT_EQ(drain(dao.find_by_parameter("/app/orders/db-url")), times);
  EXPECT_TRUE(drain(dao.find_by_parameter("/app/never-read")).empty());
}

TEST_F(UsageTable, FindersByUserAndByTime) {
  const UsageTrackerDao dao(ddb_, 2);
  EXPECT_EQ(drain(dao.find_logs_by_user("raj.patel", std::nullopt)), (std::vector<long long>{101, 103, 105, 107}));
  EXPECT_EQ(drain(dao.find_logs_by_user("jane.doe", std::nullopt)), (std::vector<long long>{50, 100, 102, 104, 106, 300}));
  EXPECT_EQ(drain(dao.find_logs_by_user("jane.doe", "shared")), (std::vector<long long>{300}));

  struct Case {
    const char* label;
    std::optional<long long> before;
    std::optional<long long> after;
    std::optional<std::string> filter;
    std::optional<std::set<std::string>> excluded;
    std::vector<long long> expected;
  };
  const Case cases[] = {
      {"before", T + 102, {}, {}, {}, {50, 100, 101}},
      {"after", {}, T + 106, {}, {}, {107, 200, 300}},
      {"both bounds, exclusive", T + 200, T + 104, {}, {}, {105, 106, 107}},
      {"crossed bounds", T + 100, T + 200, {}, {}, {}},
      {"filter in the name", {}, T + 0, "db/", {}, {200, 300}},
      {"filter in the user", {}, T + 0, "li.", {}, {200}},
      {"excluded names", T + 1000, {}, {}, std::set<std::string>{"/app/orders/db-url", "/shared/db/port"}, {50, 200}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drain(dao.find_logs_by_time(c.before, c.after, c.filter, c.excluded)), c.expected) << c.label;
  }
}

TEST_F(ZelkoTables, UsageLogsWrittenAreFoundByEveryIndex) {
  const UsageTrackerDao dao(ddb_);
  const long long before = CoreUtils::millis_since_epoch();
  dao.add_usage_log("/app/orders/new", "jane.doe");
  dao.add_usage_log("/app/orders/new", "raj.patel", T);
  const long long after = CoreUtils::millis_since_epoch();

  std::vector<UsageLog> logs;
  for (const auto& log : dao.find_by_parameter("/app/orders/new")) logs.push_back(log);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].last_updated, T);
  EXPECT_EQ(logs[0].user, "raj.patel");
  EXPECT_GE(logs[1].last_updated, before);
  EXPECT_LE(logs[1].last_updated, after);
  EXPECT_EQ(drain(dao.find_logs_by_user("raj.patel", std::nullopt)), (std::vector<long long>{0}));
  EXPECT_EQ(drain(dao.find_logs_by_time(T + 1, std::nullopt, std::nullopt, std::nullopt)), (std::vector<long long>{0}));
}

TEST_F(ZelkoTables, AllUsersOfEveryPageWhateverTheirState) {
  const UserCacheDao dao(ddb_, 2);
  dao.add_user_to_cache("jane.doe");
  dao.add_user_to_cache("raj.patel", "ACTIVE", T);
  dao.add_user_to_cache("former.employee", "DELETED", T);
  put_items(ddb_, UserCacheDao::TABLE_NAME,
            {{{"user_name", AV::string("li.chen")}, {"state", AV::string("ACTIVE")}, {"last_updated", AV::number("1")}},
             {{"user_name", AV::string("ci-bot")}, {"state", AV::string("ACTIVE")}, {"last_updated", AV::number("1")}}});
  EXPECT_EQ(dao.get_all_users(),
            (std::set<std::string>{"jane.doe", "raj.patel", "former.employee", "li.chen", "ci-bot"}));

  std::map<std::string, aws::Item> stored;
  for (auto& item : raw_items(ddb_, UserCacheDao::TABLE_NAME)) stored[item.at("user_name").as_string()] = item;
  EXPECT_EQ(stored.at("former.employee").at("state"), AV::string("DELETED"));
  EXPECT_EQ(stored.at("raj.patel").at("last_updated").as_int64(), T);
  // Time 0 means now.
  EXPECT_GT(stored.at("jane.doe").at("last_updated").as_int64(), T);
  EXPECT_EQ(stored.at("jane.doe").at("state"), AV::string("ACTIVE"));
}

}  // namespace
}  // namespace zelko::itest
