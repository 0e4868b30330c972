// The JSON reader must build exactly the document nlohmann's parser builds and refuse exactly
// the text it refuses; nlohmann is the oracle throughout.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_reader.hpp"

namespace zelko {
namespace {

using json = nlohmann::json;

// nlohmann's == treats 1, 1u and 1.0 as equal; the reader must also give the same kinds.
::testing::AssertionResult same(const json& a, const json& b, const std::string& where = "$") {
  // The kind is compared first because the == further down would let 1 and 1.0 pass as equal.
  if (a.type() != b.type()) {
    return ::testing::AssertionFailure() << where << ": " << a.type_name() << " " << a.dump() << " vs "
                                         << b.type_name() << " " << b.dump();
  }
  if (a.is_object()) {
    // With equal member counts, finding each name of a in b proves that both have the same names,
    // so no second pass over b is needed.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << where << ": member counts differ";
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end()) return ::testing::AssertionFailure() << where << ": missing " << it.key();
      // The path grows on the way down, for example to "$.b.a", and the first difference found is
      // passed up unchanged, so the message points at the innermost place.
      if (auto r = same(it.value(), *other, where + "." + it.key()); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << where << ": lengths differ";
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (auto r = same(a[i], b[i], where + "[" + std::to_string(i) + "]"); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (a != b) return ::testing::AssertionFailure() << where << ": " << a.dump() << " vs " << b.dump();
  return ::testing::AssertionSuccess();
}

// Both accept with the same document, or both refuse. nlohmann refuses a double overflow with
// out_of_range; the reader with parse_error.
::testing::AssertionResult agrees(const std::string& text) {
  json expected;
  bool oracle_accepts = true;
  try {
    expected = json::parse(text);
  } catch (const json::parse_error&) {
    oracle_accepts = false;
  } catch (const json::out_of_range&) {
    oracle_accepts = false;
  }
  try {
    // Only parse_error counts as a refusal by the reader. Another exception type leaves this
    // function and fails the test, so the kind of error is checked along with the verdict.
    const json got = read_json(text);
    if (!oracle_accepts) return ::testing::AssertionFailure() << "accepted what nlohmann refuses: " << text;
    return same(got, expected);
  } catch (const json::parse_error&) {
    if (oracle_accepts) return ::testing::AssertionFailure() << "refused what nlohmann accepts: " << text;
    return ::testing::AssertionSuccess();
  }
}

TEST(JsonReader, BuildsWhatNlohmannBuilds) {
  // The long integers sit on the edges of the 64-bit kinds: 18446744073709551615 still fits an
  // unsigned integer and -9223372036854775808 a signed one, while one step beyond either becomes a
  // double. The kind check in same() is what notices a reader that switches at the wrong value.
  const std::vector<std::string> cases = {
      // Answers as AWS sends them.
      R"({"Parameters":[{"Name":"/app/svc/db","Type":"SecureString","Value":"s3cr\u00e9t","Version":3,)"
      R"("LastModifiedDate":1.734170000123E9,"ARN":"arn:aws:ssm:us-east-1:123456789012:parameter/app/svc/db",)"
      R"("DataType":"text"}],"InvalidParameters":[]})",
      R"({"Items":[{"time":{"N":"1734170000123"},"value":{"S":"x"}}],"Count":1,"ScannedCount":1})",
      R"({"__type":"com.amazonaws.ssm#ParameterNotFound","message":"Parameter /x not found."})",
      // Scalars at the top, whitespace, the byte-order mark.
      "true", "false", "null", " \t\r\n 42 \n", "\xEF\xBB\xBF{\"a\":1}", R"("")", "[]", "{}", "[[],{}]",
      // Number kinds and edges.
      "0", "-0", "-1", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "1.5", "-0.0", "1e2", "1E+2", "1e-2", "2.5e-320", "123456789012345678901234567890",
      "0.1", "1.7976931348623157e308",
      // Strings: escapes, surrogate pairs, raw UTF-8 of every length, DEL, NUL by escape.
      R"("\"\\\/\b\f\n\r\t")", R"("\u0000\u001f\u00e9\u20AC\ud83d\ude00")", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
      "\"\x7F\"", "\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80\"",
      // Repeated names: the last wins.
      R"({"a":1,"a":[2],"b":{"a":3,"a":4}})",
  };
  for (const auto& text : cases) EXPECT_TRUE(agrees(text)) << text;
}

TEST(JsonReader, RefusesWhatNlohmannRefuses) {
  // The ill-formed UTF-8 covers overlong forms such as C0 AF, an encoded surrogate (ED A0 80), a
  // code point above U+10FFFF (F4 90 80 80) and cut-off sequences. The string with a NUL needs its
  // explicit length of 8, or it would end at the NUL and test something else.
  const std::vector<std::string> cases = {
      "", " ", "{", "}", "[1,]", "[1 2]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "{\"a\":}", "[,1]", "tru", "truex",
      "nul", "01", "-", "1.", ".5", "1e", "1e+", "+1", "--1", "0x1", "1e999", "-1e999", "NaN", "[1]x", "{} {}",
      "\"abc", "\"a\\\"", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\ud83d\"", "\"\\ud83dx\"", "\"\\ud83d\\u0041\"",
      "\"\\ude00\"", "\"tab\there\"", std::string("\"nul\0in\"", 8), "\"\x80\"", "\"\xC0\xAF\"", "\"\xC1\xBF\"",
      "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"", "\"\xF0\x80\x80\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"",
      "\"\xC3\"", "\"\xE2\x82\"", "\xEF\xBB", "'a'", "[1]]",
  };
  for (const auto& text : cases) {
    // agrees() alone would also pass if both parsers accepted the text, so the refusal is demanded
    // separately.
    EXPECT_THROW((void)read_json(text), json::parse_error) << text;
    EXPECT_TRUE(agrees(text)) << text;
  }
}

TEST(JsonReader, ErrorNamesTheByteWhereReadingStopped) {
  try {
    (void)read_json("[1,]");
    FAIL() << "accepted a trailing comma";
  } catch (const json::parse_error& e) {
    // Bytes are counted from one: "[" is 1, "1" is 2, "," is 3, and the "]" that cannot follow a
    // comma is 4. The id 101 is the one nlohmann gives to syntax errors, so handlers that look at
    // it keep working.
    EXPECT_EQ(e.byte, 4U);
    EXPECT_EQ(e.id, 101);
  }
}

TEST(JsonReader, NestingIsBoundedSoHostileTextCannotExhaustTheStack) {
  // A depth of 2 gives "[[]]". The limit itself must be accepted and one level more refused, and
  // the million unclosed brackets must end in a parse_error rather than a stack overflow.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(same(read_json(nested(MAX_JSON_DEPTH)), json::parse(nested(MAX_JSON_DEPTH))));
  EXPECT_THROW((void)read_json(nested(MAX_JSON_DEPTH + 1)), json::parse_error);
  EXPECT_THROW((void)read_json(std::string(1'000'000, '[')), json::parse_error);
}

// Random documents in nlohmann's own serialisations, then random damage to them: any
// disagreement on acceptance or on the document is a fault of the reader.
class RandomJson {
 public:
  // A given seed repeats the same documents with the same standard library. The distribution's
  // algorithm is left to the implementation, so another library may produce others.
  explicit RandomJson(std::uint32_t seed) : rng_(seed) {}

  json value(int depth) {
    // Past depth 3 the draw is 0 to 5, which are the scalars; up to there it is 0 to 7, where 6 is
    // an array and 7 falls to the default, an object. Containers therefore sit at depths 0 to 3
    // and recursion ends at depth 4.
    switch (pick(depth > 3 ? 6 : 8)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      // Widening to 64 bits before the arithmetic keeps it from overflowing: results lie between
      // about -2^44 and 2^32, mostly negative.
      case 2: return static_cast<std::int64_t>(rng_()) - static_cast<std::int64_t>(rng_()) * 4096;
      // The shift is 0 to 32 places, so a 32-bit draw can reach the top of the unsigned 64-bit
      // range without losing bits.
      case 3: return static_cast<std::uint64_t>(rng_()) << pick(33);
      // The draw is centred on zero and scaled by a power of two from 2^-40 to 2^39, which gives
      // fractions and large values but no infinity.
      case 4: return std::ldexp(static_cast<double>(rng_()) - 2147483648.0, static_cast<int>(pick(80)) - 40);
      case 5: return text();
      case 6: {
        // Starting from json::array() matters when no element is drawn, as a default json would be
        // null instead of []. The object below starts the same way.
        json a = json::array();
        for (std::uint32_t i = pick(5); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        // Names may repeat or be empty. A repeated name overwrites the earlier member, so the
        // object can end up smaller than the number drawn.
        for (std::uint32_t i = pick(5); i > 0; --i) o[text()] = value(depth + 1);
        return o;
      }
    }
  }

  std::string damage(std::string s) {
    static const std::string bytes = "{}[]\",:\\-+.eE0129 \t\nnulltrue\x80\xC3\xA9\xED\xF0\x01";
    // Makes one to three edits, each erasing, inserting or replacing one byte. The empty check
    // must stay, because pick needs at least one choice. The result may still be valid JSON, which
    // agrees() allows for.
    for (std::uint32_t n = 1 + pick(3); n > 0 && !s.empty(); --n) {
      const std::size_t at = pick(static_cast<std::uint32_t>(s.size()));
      switch (pick(3)) {
        case 0: s.erase(at, 1); break;
        case 1: s.insert(at, 1, bytes[pick(static_cast<std::uint32_t>(bytes.size()))]); break;
        default: s[at] = bytes[pick(static_cast<std::uint32_t>(bytes.size()))]; break;
      }
    }
    return s;
  }

  // Gives 0 to n - 1. n must be at least 1, since 0 - 1 wraps round to the largest 32-bit value.
  std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }

 private:
  // Shared by every draw, so adding or removing one call to pick changes all documents that
  // follow.
  std::mt19937 rng_;

  std::string text() {
    // Several points lie where the UTF-8 length changes: 0x7F, 0x7FF and 0x800, 0xFFFF and
    // 0x10000. Lone surrogates are left out, as they would make the parse below throw.
    static const std::vector<std::uint32_t> points = {'a', 'Z', '"', '\\', '/', '\n', 0x01, 0x1F, 0x7F, 0xE9,
                                                     0x7FF, 0x800, 0x20AC, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    std::string s;
    for (std::uint32_t i = pick(8); i > 0; --i) {
      const std::uint32_t c = points[pick(static_cast<std::uint32_t>(points.size()))];
      // nlohmann turns the escape into UTF-8, so no encoder is needed here. Points from 0x10000 up
      // need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give d83d and
      // whose lower ten bits 0x200 give de00.
      json one = json::parse(c < 0x10000 ? "\"\\u" + hex(c) + "\""
                                         : "\"\\u" + hex(0xD800 + ((c - 0x10000) >> 10)) + "\\u" +
                                               hex(0xDC00 + ((c - 0x10000) & 0x3FF)) + "\"");
      s += one.get<std::string>();
    }
    return s;
  }

  // Four hex digits of a UTF-16 unit (every caller passes one below 0x10000).
  static std::string hex(std::uint32_t v) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(4, '0');
    // Fills from the last digit back, taking four bits at a time, so 0xE9 becomes "00e9" with the
    // leading zeros already in place.
    for (int i = 3; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = digits[v & 0xF];
    return out;
  }
};

TEST(JsonReader, AgreesWithNlohmannOnRandomAndDamagedDocuments) {
  RandomJson gen(20261214);
  for (int i = 0; i < 3000; ++i) {
    const json doc = gen.value(0);
    // Gives -1, 0 or 1: all on one line, line breaks without indentation, or one space per level.
    // This varies the whitespace the reader has to skip.
    const int indent = static_cast<int>(gen.pick(3)) - 1;
    const std::string text = doc.dump(indent, ' ', /*ensure_ascii=*/gen.pick(2) == 0);
    // ASSERT stops at the first disagreement, which keeps the report to one document.
    ASSERT_TRUE(agrees(text)) << text;
    ASSERT_TRUE(agrees(gen.damage(text))) << "from " << text;
  }
}

}  // namespace
}  // namespace zelko
