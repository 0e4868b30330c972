// The name cache, usage tracker and user cache tables against the emulator.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "data/config_dao.hpp"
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
