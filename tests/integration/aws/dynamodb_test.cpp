// DynamoDB against the emulator: writes, queries and scans followed page by page.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "aws/dynamodb.hpp"
#include "moto.hpp"

namespace zelko::itest {
namespace {

using namespace zelko::aws;
using AV = AttributeValue;

// GoogleTest builds a new fixture for each test, so each one fills a table of its own and may
// change items freely.
class DynamoDb : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = unique("itest-table-");
    // The sort key is declared as a number, so items come back in numeric order: 9 before 10,
    // which text order would reverse.
    ddb_.call("CreateTable", {{"TableName", table_},
                              {"AttributeDefinitions",
                               {{{"AttributeName", "pk"}, {"AttributeType", "S"}},
                                {{"AttributeName", "sk"}, {"AttributeType", "N"}}}},
                              {"KeySchema",
                               {{{"AttributeName", "pk"}, {"KeyType", "HASH"}},
                                {{"AttributeName", "sk"}, {"KeyType", "RANGE"}}}},
                              {"BillingMode", "PAY_PER_REQUEST"}});
    // 15 items under "a", 10 under "b"; every third one flagged.
    for (int i = 0; i < 25; ++i) {
      // Sort keys run 0 to 14 under "a" and 15 to 24 under "b". No sort key occurs in both
      // partitions, so the scan test can identify an item by it alone.
      const std::string pk = i < 15 ? "a" : "b";
      // The "exact" value has 23 significant digits, more than a double can hold, so any detour
      // through floating point would change it.
      ddb_.put_item({table_,
                     Item{{"pk", AV::string(pk)},
                          {"sk", AV::number(std::int64_t{i})},
                          {"exact", AV::number("12345678901234567890.123")},
                          {"flag", AV::boolean(i % 3 == 0)},
                          {"tags", AV::string_set({"x", "y"})}}});
    }
  }

  // Follows LastEvaluatedKey until it is absent; the sort keys in the order returned.
  template <typename Request, typename Call>
  std::vector<std::int64_t> all_pages(Request r, Call call, int* pages = nullptr) {
    std::vector<std::int64_t> keys;
    int n = 0;
    do {
      const ItemPage page = call(r);
      for (const auto& item : page.items) keys.push_back(item.at("sk").as_int64());
      // The loop follows the key, not the item count, because a filtered page may be empty while
      // more pages remain. r is a copy, so the caller's request keeps no start key and can be used
      // again.
      r.exclusive_start_key = page.last_evaluated_key;
      ++n;
    } while (r.exclusive_start_key && n < 100);
    // A service that kept returning a key would end the loop at 100 pages instead of hanging the
    // test.
    if (pages != nullptr) *pages = n;
    return keys;
  }

  // Built with the fixture, which happens after the global environment's SetUp, so session()
  // already sees the emulator's endpoint.
  DynamoDbClient ddb_{session()};
  std::string table_;
};

TEST_F(DynamoDb, QueryPagesYieldEachItemOnce) {
  QueryRequest q;
  q.table_name = table_;
  q.key_condition_expression = "pk = :pk";
  q.expression.values = {{":pk", AV::string("a")}};
  // Fifteen items at four a page need at least four requests: 4 + 4 + 4 + 3.
  q.limit = 4;
  int pages = 0;
  const auto keys = all_pages(q, [this](const QueryRequest& r) { return ddb_.query(r); }, &pages);
  std::vector<std::int64_t> expected;
  for (int i = 0; i < 15; ++i) expected.push_back(i);
  EXPECT_EQ(keys, expected);
  EXPECT_GE(pages, 4);

  // The limit counts items before the filter is applied. Backwards from 14, the pages examine 14
  // to 11, 10 to 7, 6 to 3 and 2 to 0, and keep 12, then 9, then 6 and 3, then 0.
  q.filter_expression = "#f = :t";
  q.expression.names = {{"#f", "flag"}};
  q.expression.values[":t"] = AV::boolean(true);
  q.scan_index_forward = false;
  EXPECT_EQ(all_pages(q, [this](const QueryRequest& r) { return ddb_.query(r); }),
            (std::vector<std::int64_t>{12, 9, 6, 3, 0}));
}

TEST_F(DynamoDb, ParallelScanSegmentsCoverTheTableExactlyOnce) {
  // A multiset keeps duplicates. A size of 25 here together with 25 distinct keys below shows that
  // no item was missed and none came from two segments.
  std::multiset<std::int64_t> seen;
  for (int segment = 0; segment < 3; ++segment) {
    ScanRequest s;
    s.table_name = table_;
    s.segment = segment;
    s.total_segments = 3;
    s.limit = 5;
    for (auto k : all_pages(s, [this](const ScanRequest& r) { return ddb_.scan(r); })) seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 25U);
  EXPECT_EQ(std::set<std::int64_t>(seen.begin(), seen.end()).size(), 25U);

  ScanRequest only_b;
  only_b.table_name = table_;
  only_b.filter_expression = "pk = :b";
  only_b.expression.values = {{":b", AV::string("b")}};
  only_b.limit = 7;
  auto b = all_pages(only_b, [this](const ScanRequest& r) { return ddb_.scan(r); });
  // A scan promises no order across partitions, so the keys are sorted before the comparison.
  std::sort(b.begin(), b.end());
  std::vector<std::int64_t> expected;
  for (int i = 15; i < 25; ++i) expected.push_back(i);
  EXPECT_EQ(b, expected);
}

TEST_F(DynamoDb, PutReplacesDeleteRemovesAndDecimalsStayExact) {
  // Same key as an item SetUp wrote, with different attributes, so the put hits an existing item.
  ddb_.put_item({table_, Item{{"pk", AV::string("a")}, {"sk", AV::number(std::int64_t{3})}, {"only", AV::null()}}});
  QueryRequest q;
  q.table_name = table_;
  q.key_condition_expression = "pk = :pk AND sk = :sk";
  q.expression.values = {{":pk", AV::string("a")}, {":sk", AV::number("3")}};
  auto page = ddb_.query(q);
  ASSERT_EQ(page.items.size(), 1U);
  EXPECT_EQ(page.items[0].count("exact"), 0U);  // replaced, not merged
  EXPECT_EQ(page.items[0].at("only").type(), AV::Type::NUL);

  q.expression.values[":sk"] = AV::number("4");
  page = ddb_.query(q);
  ASSERT_EQ(page.items.size(), 1U);
  EXPECT_EQ(page.items[0].at("exact").as_number(), "12345678901234567890.123");
  // Written as x, y and compared with y, x: the order within a string set carries no meaning.
  EXPECT_EQ(page.items[0].at("tags"), AV::string_set({"y", "x"}));

  DeleteItemRequest del;
  del.table_name = table_;
  del.key = {{"pk", AV::string("a")}, {"sk", AV::number("4")}};
  // Without ALL_OLD the service returns no attributes, and there would be nothing to compare.
  del.return_values = "ALL_OLD";
  const auto old = ddb_.delete_item(del);
  EXPECT_EQ(old.attributes.at("exact").as_number(), "12345678901234567890.123");
  EXPECT_TRUE(ddb_.query(q).items.empty());

  // A refused condition comes back as the service's error code.
  PutItemRequest guarded{table_, Item{{"pk", AV::string("a")}, {"sk", AV::number("5")}}, "attribute_not_exists(pk)",
                         {}, std::nullopt};
  // Item ("a", 5) has existed since SetUp, so attribute_not_exists(pk) is false and the put must
  // be refused.
  try {
    ddb_.put_item(guarded);
    FAIL() << "the condition should have failed";
  } catch (const AwsServiceError& e) {
    EXPECT_EQ(e.code(), "ConditionalCheckFailedException");
    EXPECT_EQ(e.http_status(), 400);
  }
}

}  // namespace
}  // namespace zelko::itest
