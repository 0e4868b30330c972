// DynamoDB attribute values: the wire form, exact decimal numbers, the plain-JSON form and
// the checks that keep malformed values from being sent or accepted.

#include <gtest/gtest.h>

#include <limits>

#include "aws/attribute_value.hpp"
#include "aws/errors.hpp"

namespace zelko::aws {
namespace {

using AV = AttributeValue;
using nlohmann::json;

// Every type, nested, as DynamoDB writes it; numbers chosen to break anything that goes
// through a double.
const char* WIRE_ITEM = R"({
  "s": {"S": "caf\u00e9 \u2603"},
  "big": {"N": "12345678901234567890.123"},
  "tiny": {"N": "-1E-130"},
  "max": {"N": "9.9999999999999999999999999999999999999E+125"},
  "bin": {"B": "AAEC/w=="},
  "t": {"BOOL": true},
  "nothing": {"NULL": true},
  "m": {"M": {"inner": {"L": [{"N": "0.1"}, {"S": ""}, {"M": {}}]}}},
  "ss": {"SS": ["b", "a"]},
  "ns": {"NS": ["1", "2.50", "-3e2"]},
  "bs": {"BS": ["AQ==", "Ag=="]}
})";

TEST(AttributeValue, WireRoundTripKeepsExactText) {
  const Item item = item_from_wire(json::parse(WIRE_ITEM));
  EXPECT_EQ(item.at("big").as_number(), "12345678901234567890.123");
  EXPECT_EQ(item.at("tiny").as_number(), "-1E-130");
  EXPECT_EQ(item.at("s").as_string(), "caf\xc3\xa9 \xe2\x98\x83");
  EXPECT_EQ(item.at("bin").as_binary(), (Bytes{0, 1, 2, 255}));
  EXPECT_TRUE(item.at("t").as_bool());
  EXPECT_EQ(item.at("nothing").type(), AV::Type::NUL);
  const auto& inner = item.at("m").as_map().at("inner").as_list();
  ASSERT_EQ(inner.size(), 3U);
  EXPECT_EQ(inner[0].as_number(), "0.1");
  EXPECT_EQ(inner[1].as_string(), "");
  EXPECT_TRUE(inner[2].as_map().empty());
  EXPECT_EQ(item.at("ns").as_number_set(), (std::vector<std::string>{"1", "2.50", "-3e2"}));
  EXPECT_EQ(item.at("bs").as_binary_set(), (std::vector<Bytes>{{1}, {2}}));

  // Out and back in through text: the same values, the same wire document.
  const std::string text = item_to_wire(item).dump();
  const Item again = item_from_wire(json::parse(text));
  EXPECT_EQ(again, item);
  EXPECT_EQ(item_to_wire(again), json::parse(WIRE_ITEM));
  EXPECT_NE(text.find(R"("N":"12345678901234567890.123")"), std::string::npos);
}

TEST(AttributeValue, MalformedWireValuesAreRejected) {
  for (const char* bad : {R"({})", R"({"S":1})", R"({"N":"abc"})", R"({"N":1})", R"({"SS":[]})", R"({"SS":["a","a"]})",
                          R"({"NS":["1","x"]})", R"({"X":"1"})", R"({"S":"a","N":"1"})", R"({"B":"!!"})",
                          R"({"BOOL":"true"})", R"({"M":[]})", R"({"L":{}})", R"("S")"}) {
    EXPECT_THROW(AV::from_wire(json::parse(bad)), std::invalid_argument) << bad;
  }
}

TEST(AttributeValue, NumberSyntax) {
  for (const char* ok : {"0", "-1", "+1.5", ".5", "5.", "1e10", "1E-130", "-0.0",
                         "12345678901234567890123456789012345678",            // 38 digits
                         "0.00000000000000000000000000000000000000000000001",  // leading zeros are free
                         "1234567890123456789012345678901234567800000"}) {     // trailing zeros too
    EXPECT_TRUE(is_dynamodb_number(ok)) << ok;
    EXPECT_NO_THROW(AV::number(std::string(ok))) << ok;
  }
  for (const char* bad : {"", "-", ".", "1e", "e5", "abc", "1.2.3", "NaN", "Infinity", "0x10", " 1", "1 ",
                          "123456789012345678901234567890123456789",  // 39 significant digits
                          "1e1234567"}) {
    EXPECT_FALSE(is_dynamodb_number(bad)) << bad;
    EXPECT_THROW(AV::number(std::string(bad)), AwsValidationError) << bad;
  }
}

TEST(AttributeValue, IntegerReading) {
  const std::vector<std::pair<std::string, std::int64_t>> ok = {
      {"42", 42},
      {"-7.9", -7},
      {"1e3", 1000},
      {"1.5e1", 15},
      {"1000e-3", 1},
      {"0.5", 0},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"1700000000123", 1700000000123}};
  for (const auto& [text, value] : ok) EXPECT_EQ(AV::number(text).as_int64(), value) << text;
  for (const char* big : {"9223372036854775808", "12345678901234567890.123", "1e19", "-9223372036854775809"}) {
    EXPECT_THROW(AV::number(std::string(big)).as_int64(), std::out_of_range) << big;
  }
  EXPECT_THROW(AV::string("42").as_int64(), std::invalid_argument);
}

TEST(AttributeValue, PlainJsonBothWays) {
  json plain = {{"name", "x"},      {"count", 42},    {"neg", -5},       {"huge", 18446744073709551615ULL},
                {"ratio", 1.5},     {"flag", false},  {"none", nullptr}, {"tags", json::array({1, "a", true})},
                {"nested", {{"k", json::object()}}}, {"blob", json::binary({9, 8})}};
  const Item item = item_from_plain(plain);
  EXPECT_EQ(item.at("name").type(), AV::Type::S);
  EXPECT_EQ(item.at("count").as_number(), "42");
  EXPECT_EQ(item.at("huge").as_number(), "18446744073709551615");
  EXPECT_EQ(item.at("ratio").as_number(), "1.5");
  EXPECT_EQ(item.at("tags").type(), AV::Type::L);
  EXPECT_EQ(item.at("nested").type(), AV::Type::M);
  EXPECT_EQ(item.at("blob").as_binary(), (Bytes{9, 8}));
  EXPECT_EQ(item_to_plain(item), plain);

  // Sets have no plain form of their own: they come out as arrays.
  const Item sets = item_from_wire(json::parse(R"({"ss":{"SS":["a"]},"ns":{"NS":["1","2.5"]}})"));
  EXPECT_EQ(item_to_plain(sets), json::parse(R"({"ss":["a"],"ns":[1,2.5]})"));
  // A number beyond 64 bits reads as the nearest double; the exact text stays in as_number().
  EXPECT_TRUE(AV::number("12345678901234567890.123").to_plain().is_number_float());
  EXPECT_THROW(AV::from_plain(json(std::numeric_limits<double>::infinity())), AwsValidationError);
  EXPECT_THROW(item_from_plain(json::array()), AwsValidationError);
}

TEST(AttributeValue, EqualityFollowsDynamoDbMeaning) {
  EXPECT_EQ(AV::number("1.0"), AV::number("1"));
  EXPECT_EQ(AV::number("100"), AV::number("1e2"));
  EXPECT_EQ(AV::number("0"), AV::number("-0.0"));
  EXPECT_NE(AV::number("1"), AV::number("-1"));
  EXPECT_NE(AV::number("1"), AV::string("1"));
  EXPECT_EQ(AV::string_set({"a", "b"}), AV::string_set({"b", "a"}));
  EXPECT_EQ(AV::number_set({"1", "2"}), AV::number_set({"2.0", "1"}));
  EXPECT_NE(AV::list({AV::number(1), AV::number(2)}), AV::list({AV::number(2), AV::number(1)}));
  EXPECT_THROW(AV::string_set({}), AwsValidationError);
  EXPECT_THROW(AV::binary_set({{1}, {1}}), AwsValidationError);
}

}  // namespace
}  // namespace zelko::aws
