// The replication mappings table against the emulator.

#include <gtest/gtest.h>

#include <set>

#include "data/replication_dao.hpp"
#include "util/core_utils.hpp"
#include "zelko_cloud.hpp"

namespace zelko::itest {
namespace {

using AV = aws::AttributeValue;

// gtest builds a new fixture object for every test, so each test asks for its own cloud account
// and counts of raw items need not allow for other tests.
class ReplicationTable : public ::testing::Test {
 protected:
  // An item as the back end writes it.
  static aws::Item backend_item(const std::string& destination, AV source, const char* type) {
    // The namespace is parsed from the destination, and value() throws if there is none, so a
    // destination must be a path such as /app/orders/dsn.
    return {{"destination", AV::string(destination)},
            {"source", std::move(source)},
            {"namespace", AV::string(CoreUtils::parse_namespace(destination).value())},
            {"type", AV::string(type)},
            {"user", AV::string("jane.doe")},
            {"env_alias", AV::string("dev")},
            {"run_env", AV::map({{"env", AV::string("dev")}, {"account_id", AV::null()}})}};
  }

  // A set drops duplicates and order. Tests that care about repeats compare the size of the vector
  // as well.
  static std::set<std::string> destinations(const std::vector<ReplicationConfig>& cfgs) {
    std::set<std::string> out;
    for (const auto& c : cfgs) out.insert(c.destination);
    return out;
  }

  // The namespace is fixed, so destinations passed here should lie under /app/orders/ for the item
  // to agree with itself.
  static ReplicationConfig mapping(const std::string& destination, ReplicationSource source, ReplicationType type,
                                   std::optional<RunEnv> run_env) {
    ReplicationConfig::Init i;
    i.destination = destination;
    i.namespace_ = "/app/orders/";
    i.source = std::move(source);
    i.type = type;
    i.run_env = std::move(run_env);
    i.user = "jane.doe";
    return ReplicationConfig(i);
  }

  // Members are initialised in the order they are declared, so the account must stay above the
  // client that uses its session.
  CloudAccount account_ = fresh_cloud_account();
  aws::DynamoDbClient ddb_{account_.session};
};

// The table gets 19 items: three groups of six and one merge mapping. Twelve have /shared/db/url
// as their source, and thirteen lie under /app/orders/.
TEST_F(ReplicationTable, ScansReturnTheMatchesOfEveryPage) {
  std::vector<aws::Item> items;
  for (int i = 0; i < 6; ++i) {
    items.push_back(backend_item("/app/orders/db-url-" + std::to_string(i), AV::string("/shared/db/url"), "app"));
    items.push_back(backend_item("/app/billing/db-url-" + std::to_string(i), AV::string("/shared/db/url"), "app"));
    items.push_back(backend_item("/app/orders/other-" + std::to_string(i), AV::string("/shared/other"), "app"));
  }
  // A merge mapping that mentions the source among its pieces is not a mapping of it.
  items.push_back(backend_item("/app/orders/dsn",
                               AV::list({AV::string("/shared/db/url"), AV::string(":"), AV::string("5432")}),
                               "merge"));
  put_items(ddb_, ReplicationDao::TABLE_NAME, items);

  std::set<std::string> by_source;
  for (int i = 0; i < 6; ++i) {
    by_source.insert("/app/orders/db-url-" + std::to_string(i));
    by_source.insert("/app/billing/db-url-" + std::to_string(i));
  }
  std::set<std::string> orders;
  for (int i = 0; i < 6; ++i) {
    orders.insert("/app/orders/db-url-" + std::to_string(i));
    orders.insert("/app/orders/other-" + std::to_string(i));
  }
  // The merge mapping is left out of the matches by source but belongs to the namespace listing,
  // which selects by destination and not by type.
  orders.insert("/app/orders/dsn");

  // With 2 or 5 items to a page, 19 items need several pages, so a lookup that stopped after the
  // first would miss most matches. The empty optional leaves the page size unset.
  for (std::optional<int> page_size : {std::optional<int>{}, std::optional<int>{2}, std::optional<int>{5}}) {
    const ReplicationDao dao(ddb_, page_size);
    const auto found = dao.get_cfgs_by_src("/shared/db/url");
    // Sizes are compared before the sets because a mapping returned twice would vanish in the set.
    // A failure prints the page size, with 0 for the unset one.
    EXPECT_EQ(found.size(), by_source.size()) << page_size.value_or(0);
    EXPECT_EQ(destinations(found), by_source) << page_size.value_or(0);
    const auto all = dao.get_all_configs("/app/orders/");
    EXPECT_EQ(all.size(), orders.size()) << page_size.value_or(0);
    EXPECT_EQ(destinations(all), orders) << page_size.value_or(0);
  }
  EXPECT_TRUE(ReplicationDao(ddb_, 3).get_cfgs_by_src("/shared/none").empty());
}

TEST_F(ReplicationTable, OneMappingPerDestinationAndUnknownOnesAreAbsent) {
  const ReplicationDao dao(ddb_);
  EXPECT_FALSE(dao.get_config_repl("/app/orders/never-mapped").has_value());
  // DynamoDB treats deleting an absent key as a success, and the DAO must pass that on instead of
  // throwing.
  EXPECT_NO_THROW(dao.delete_config("/app/orders/never-mapped"));

  dao.put_config_repl(mapping("/app/orders/db-url", ReplicationSource("/shared/db/url"), ReplicationType::APP,
                              RunEnv("dev")));
  // Same destination, but another source and environment: the second write has to replace both.
  dao.put_config_repl(mapping("/app/orders/db-url", ReplicationSource("/shared/db/url-v2"), ReplicationType::APP,
                              RunEnv("qa")));
  const auto stored = dao.get_config_repl("/app/orders/db-url");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(std::get<std::string>(stored->source), "/shared/db/url-v2");
  EXPECT_EQ(stored->run_env.env, "qa");
  // The raw count shows that the first item was replaced and not merely hidden by the lookup.
  EXPECT_EQ(raw_items(ddb_, ReplicationDao::TABLE_NAME).size(), 1u);

  dao.delete_config("/app/orders/db-url");
  EXPECT_FALSE(dao.get_config_repl("/app/orders/db-url").has_value());
  EXPECT_TRUE(raw_items(ddb_, ReplicationDao::TABLE_NAME).empty());
}

TEST_F(ReplicationTable, StoredItemsCarryTheRunEnvironmentNameOrUnknown) {
  const ReplicationDao dao(ddb_);
  const std::vector<std::string> pieces{"${/shared/db/host}", ":", "${/shared/db/port}"};
  dao.put_config_repl(mapping("/app/orders/dsn", ReplicationSource(pieces), ReplicationType::MERGE, RunEnv("dev")));
  // Without a run environment the item must still be complete; the checks on this mapping below
  // show what fills the gap.
  dao.put_config_repl(mapping("/app/orders/plain", ReplicationSource("/shared/x"), ReplicationType::APP, std::nullopt));

  std::map<std::string, aws::Item> stored;
  // Items are keyed by destination so that the checks don't depend on the order in which the table
  // returns them.
  for (auto& item : raw_items(ddb_, ReplicationDao::TABLE_NAME)) stored[item.at("destination").as_string()] = item;
  ASSERT_EQ(stored.size(), 2u);

  const aws::Item& merge = stored.at("/app/orders/dsn");
  EXPECT_EQ(merge.at("env_alias"), AV::string("dev"));
  // account_id is stored as an explicit null attribute; an item without the key would not be
  // equal.
  EXPECT_EQ(merge.at("run_env"), AV::map({{"env", AV::string("dev")}, {"account_id", AV::null()}}));
  EXPECT_EQ(merge.at("type"), AV::string("merge"));
  // A merge source is stored as a list with its literal pieces, here ":", in place among the
  // references.
  EXPECT_EQ(merge.at("source"),
            AV::list({AV::string("${/shared/db/host}"), AV::string(":"), AV::string("${/shared/db/port}")}));
  EXPECT_EQ(merge.at("namespace"), AV::string("/app/orders/"));
  EXPECT_EQ(merge.at("user"), AV::string("jane.doe"));

  const aws::Item& plain = stored.at("/app/orders/plain");
  // A missing run environment is written as "unknown" in both env_alias and run_env, so readers
  // find the same attributes in either case.
  EXPECT_EQ(plain.at("env_alias"), AV::string("unknown"));
  EXPECT_EQ(plain.at("run_env"), AV::map({{"env", AV::string("unknown")}, {"account_id", AV::null()}}));

  // Read back, the pieces keep their order.
  const auto read = dao.get_config_repl("/app/orders/dsn");
  ASSERT_TRUE(read.has_value());
  // std::get throws if the source came back as a single string, so this checks the kind of source
  // as well as the pieces.
  EXPECT_EQ(std::get<std::vector<std::string>>(read->source), pieces);
  EXPECT_EQ(read->type, ReplicationType::MERGE);
}

}  // namespace
}  // namespace zelko::itest
