// Names and text helpers of the utilities, and the shared collection operations.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "support/test_support.hpp"
#include "util/collection_utils.hpp"
#include "util/core_utils.hpp"
#include "util/text.hpp"
#include "cli/vocabulary.hpp"
#include "io/utils.hpp"

namespace zelko {
namespace {

using test::CoutCapture;

// Characters outside the allowed set are dropped first and the rest is then cut to 15. The 18
// characters of "john.doe-admin_01!" shrink to exactly 15; cutting first would have lost the final
// "01". Input with nothing allowed in it gives an empty string, not an error.
TEST(UtilsText, SanitizeSessionName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"john.doe-admin_01!", "johndoeadmin_01"},
      {"a.b", "ab"},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmno"},
      {"a..b--c", "abc"},
      {"!!!", ""},
      {"j\xC3\xA9r\xC3\xB4me", "jrme"},  // non-ASCII letters are not allowed in STS names
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Utils::sanitize_session_name(in), out) << in;
}

TEST(UtilsText, ReplaceAllScansOnceLeftToRight) {
  struct Case {
    std::string text, from, to, expected;
  };
  // In "$${{" the match starts at the second dollar sign. Removing it leaves a new "${", which
  // stays because the scan has already moved on. An empty search text returns the input unchanged,
  // as it would otherwise match at every position.
  const std::vector<Case> cases = {
      {"/app/${service}/db-${service}", "${service}", "orders", "/app/orders/db-orders"},
      {"aa", "a", "aa", "aaaa"},    // the replacement is not searched again
      {"$${{", "${", "", "${"},     // nor is text the removal joins up
      {"no match", "x", "y", "no match"},
      {"abc", "", "x", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text;
}

TEST(UtilsText, TerminalSafeShowsWhatCouldCommandTheTerminalAsStandIns) {
  // The replacement character U+FFFD in UTF-8. One stands for each refused code point, but for
  // each byte where the input is not valid UTF-8, so the cut pair E2 82 gives two and the
  // three-byte surrogate gives three.
  const std::string R = "\xEF\xBF\xBD";
  // Some literals are split in two because a hex escape swallows every hex digit after it: without
  // the split, the "31" of "31m" would join the 9B before it. The NUL case passes a length of 3,
  // since a plain C string would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases{
      // Ordinary text, line breaks and tabs stay exactly as they are.
      {"plain /app/a-b_c.d=1 [[x]]", "plain /app/a-b_c.d=1 [[x]]"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91 \xE4\xB8\xAD", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91 \xE4\xB8\xAD"},
      {"line 1\nline 2\r\n\tindented", "line 1\nline 2\r\n\tindented"},
      // Sequences: colours, clearing the screen, the clipboard (OSC 52), links (OSC 8), titles.
      {"\x1b[31mred\x1b[2J", R + "[31mred" + R + "[2J"},
      {"\x1b]52;c;ZXZpbA==\x07", R + "]52;c;ZXZpbA==" + R},
      {"\x1b]8;;http://x\x1b\\y", R + "]8;;http://x" + R + "\\y"},
      // Overwriting what is shown: a lone carriage return, backspaces, DEL, NUL.
      {"secret\rpublic", "secret" + R + "public"},
      {"abc\b\b\x7f", "abc" + R + R + R},
      {std::string("a\0b", 3), "a" + R + "b"},
      // The C1 range (CSI as one code point) and bidirectional overrides and isolates.
      {"\xC2\x9B" "31m \xC2\x85", R + "31m " + R},
      {"txt\xE2\x80\xAE" "exe.sh \xE2\x81\xA6" "x\xE2\x81\xA9", "txt" + R + "exe.sh " + R + "x" + R},
      // Bytes that are not UTF-8: a stray byte, a cut sequence, an encoded surrogate.
      {"a\xFF" "b\xE2\x82", "a" + R + "b" + R + R},
      {"\xED\xA0\x80", R + R + R},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(terminal_safe(text), shown) << text;
}

TEST(UtilsText, JsonTerminalSafeEscapesWhatATerminalObeysAndKeepsTheDocument) {
  const nlohmann::json document = {{"/app/a\xE2\x80\xAE" "b", "x\x7f\xC2\x9B" "31m caf\xC3\xA9 \x1b[2J"}, {"plain", "[1, 2]"}};
  const std::string text = json_terminal_safe(document.dump(4));
  EXPECT_EQ(text,
            "{\n    \"/app/a\\u202eb\": \"x\\u007f\\u009b31m caf\xC3\xA9 \\u001b[2J\",\n    \"plain\": \"[1, 2]\"\n}");
  EXPECT_EQ(nlohmann::json::parse(text), document);
}

TEST(UtilsText, FindDupesReportsEveryRepeatInOrder) {
  const Utils u;
  using V = std::vector<std::string>;
  // Every occurrence after the first is reported, so three "a" entries give two. The results
  // follow the order in which the repeats are met, not the order of first appearance or of the
  // alphabet.
  const std::vector<std::pair<V, V>> cases = {
      {{"a", "b", "a", "a"}, {"a", "a"}},
      {{"a", "b", "c"}, {}},
      {{}, {}},
      {{"b", "a", "b", "a"}, {"b", "a"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(u.find_dupes(in), out);

  // Entries without an ordering take the equality-only path; they compare by name.
  const std::vector<CliCommand> cmds = {vocab::PUT, vocab::GET, vocab::OTS_PUT, vocab::RESTORE, vocab::IAM_RESTORE};
  const auto dupes = u.find_dupes(cmds);
  ASSERT_EQ(dupes.size(), 2U);
  EXPECT_EQ(dupes[0].name(), "put");
  EXPECT_EQ(dupes[1].hash_key(), "iam_restore");
}

TEST(UtilsText, ParseBoolAcceptsQuotedAnyCase) {
  // Outer whitespace goes, quotes are removed wherever they stand, and case is ignored: " 'True' "
  // becomes True and then matches true. Quotes inside the word, as in t'ru'e, vanish the same way.
  const std::vector<std::pair<std::string, bool>> ok = {
      {" 'True' ", true}, {"false", false}, {"\"FALSE\"", false}, {"\ttrue\n", true}, {"t'ru'e", true},
  };
  for (const auto& [in, out] : ok) EXPECT_EQ(Utils::parse_bool(in), out) << in;
  EXPECT_TRUE(Utils::parse_bool(true));
  EXPECT_FALSE(Utils::parse_bool(false));
}

TEST(UtilsText, ParseBoolRejectsWithCleanedText) {
  // The message shows the text after trimming and unquoting but with its case kept, so " 'Nope' "
  // is reported as Nope. Empty input leaves two spaces in a row in the message.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"yes", "Provided bool value of yes is not a valid bool type."},
      {" 'Nope' ", "Provided bool value of Nope is not a valid bool type."},
      {"", "Provided bool value of  is not a valid bool type."},
      {"1", "Provided bool value of 1 is not a valid bool type."},
  };
  for (const auto& [in, msg] : bad) {
    try {
      Utils::parse_bool(in);
      // Without this line, a call that wrongly accepted the text would pass unnoticed, because the
      // checks sit in the catch block.
      ADD_FAILURE() << "no error for " << in;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), msg);
    }
  }
}

TEST(UtilsText, IsJson) {
  // This is narrower than asking whether the text parses. Objects, strings, null and zero in its
  // various spellings count; arrays, booleans and other numbers do not, though they are valid
  // JSON. "[1]" inside quotes counts because it is a string. A second document after the first
  // makes the answer false.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{}", true},
      {"{\"a\": [1, 2]}", true},
      {"0", true},
      {"0.0", true},
      {"-0", true},
      {"null", true},
      {"\"x\"", true},
      {"\"[1]\"", true},
      {"false", false},
      {"true", false},
      {"[1, 2]", false},
      {"[]", false},
      {"5", false},
      {"-3", false},
      {"1.5", false},
      {"1e3", false},
      {"18446744073709551615", false},
      {"not json", false},
      {"{", false},
      {"", false},
      {"{} {}", false},
      // Surrounding whitespace never changes the answer.
      {"  {\"a\": 1}\n", true},
      {" [1] ", false},
      {" true ", false},
      {" 7 ", false},
      {"   ", false},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Utils::is_json(in), out) << '"' << in << '"';
}

TEST(UtilsText, SafeCasts) {
  // The whole text must be a number once outer spaces are gone, so "12abc" and "4.0" give nothing
  // rather than 12 or 4. Twenty nines exceed the range of long long and also give nothing, not a
  // clamped value.
  const std::vector<std::tuple<std::string, std::optional<long long>>> ints = {
      {"42", 42}, {" -7 ", -7}, {"+3", 3}, {"4.0", std::nullopt}, {"12abc", std::nullopt},
      {"", std::nullopt}, {"99999999999999999999", std::nullopt}, {"+-1", std::nullopt},
  };
  for (const auto& [in, out] : ints) EXPECT_EQ(Utils::safe_cast_int(in), out) << in;
  // A fallback, when given, is returned in place of the empty result.
  EXPECT_EQ(Utils::safe_cast_int("x", 5), 5);

  const std::vector<std::tuple<std::string, std::optional<double>>> doubles = {
      {"1.5", 1.5}, {" 2 ", 2.0}, {"-1e2", -100.0}, {"1.5x", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [in, out] : doubles) EXPECT_EQ(Utils::safe_cast_double(in), out) << in;
  EXPECT_EQ(Utils::safe_cast_double("abc", 0.5), 0.5);
}

TEST(UtilsText, ParseNamespaceHitAndMiss) {
  // A hit needs /app/, a service segment and the slash that closes it, so "/app/svc" misses while
  // "/app/svc_1/" matches. Deeper segments are cut off and the closing slash is kept. A dot in the
  // service segment, or an empty segment, is a miss.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/app/my-svc/db/password", "/app/my-svc/"},
      {"/app/svc_1/", "/app/svc_1/"},
      {"/app/a/b/c", "/app/a/"},
      {"/app/my.svc/x", std::nullopt},
      {"/app//x", std::nullopt},
      {"/app/svc", std::nullopt},
      {"app/svc/x", std::nullopt},
      {"/shared/svc/x", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    CoutCapture cap;
    EXPECT_EQ(Utils::parse_namespace(in), out) << in;
    EXPECT_EQ(CoreUtils::parse_namespace(in), out) << in;
    if (out) {
      EXPECT_EQ(cap.str(), "");
    } else {
      const std::string msg =
          "Unable to parse namespace from " + in +
          ". If your app_zels block values do not begin with the prefix /app/your-service-name , you must include "
          "the 'twig' property in your zelko.json with value /app/your-service-name/\n";
      // Utils and CoreUtils each print the message on a miss, and both ran under the same capture,
      // so it must appear exactly twice.
      EXPECT_EQ(cap.str(), msg + msg) << in;
    }
  }
}

TEST(Collections, ChunkListSlicesInOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 25; ++i) names.push_back("p" + std::to_string(i));
  // 25 names in tens give slices of 10, 10 and 5: the second starts at p10 and the last ends at
  // p24.
  const auto chunks = Utils::chunk_list(names, 10);
  ASSERT_EQ(chunks.size(), 3U);
  EXPECT_EQ(chunks[0].size(), 10U);
  EXPECT_EQ(chunks[1].size(), 10U);
  EXPECT_EQ(chunks[2].size(), 5U);
  EXPECT_EQ(chunks[1].front(), "p10");
  EXPECT_EQ(chunks[2].back(), "p24");

  EXPECT_EQ(CoreUtils::chunk_list(std::vector<int>{1, 2, 3, 4}, 2), (std::vector<std::vector<int>>{{1, 2}, {3, 4}}));
  EXPECT_TRUE(CollectionUtils::chunk_list(std::vector<int>{}, 3).empty());
  EXPECT_EQ(CollectionUtils::chunk_list(std::vector<int>{1, 2}, 5), (std::vector<std::vector<int>>{{1, 2}}));
  // Slices of size zero could never use up the list, so that size is refused with an error.
  EXPECT_THROW(CollectionUtils::chunk_list(std::vector<int>{1}, 0), ValueError);
}

TEST(Collections, PrintableSet) {
  // A vector prints in brackets and in its own order; a set prints without brackets, and an empty
  // one as nothing at all.
  EXPECT_EQ(CollectionUtils::printable_set(std::vector<CliCommand>{vocab::SYNC, vocab::PUT}), "[sync, put]");
  EXPECT_EQ(CollectionUtils::printable_set(std::vector<std::string>{}), "[]");
  EXPECT_EQ(CollectionUtils::printable_set(std::set<std::string>{"put", "sync"}), "put, sync");
  EXPECT_EQ(CollectionUtils::printable_set(std::set<std::string>{}), "");

  const std::string unordered = CollectionUtils::printable_set(
      std::unordered_set<CliCommand, CliCommandHash>{vocab::SYNC, vocab::PUT});
  // An unordered set promises no iteration order, so either order has to pass.
  EXPECT_TRUE(unordered == "sync, put" || unordered == "put, sync") << unordered;
}

TEST(UtilsText, GetFirst) {
  // The first element of a std::set is the smallest, whatever the insertion order. An empty set
  // and an absent one both give no value.
  EXPECT_EQ(Utils::get_first(std::set<std::string>{"b", "a"}), "a");
  EXPECT_EQ(Utils::get_first(std::set<std::string>{}), std::nullopt);
  EXPECT_EQ(Utils::get_first(std::optional<std::set<int>>{}), std::nullopt);
  EXPECT_EQ(Utils::get_first(std::optional<std::set<int>>{std::set<int>{3}}), 3);
}

TEST(UtilsText, GetConfigKeySafe) {
  const Utils u;
  const nlohmann::json map = {{"app_zels", {{"a", "b"}}}, {"empty", nullptr}};
  EXPECT_EQ(u.get_config_key_safe("app_zels", map), (nlohmann::json{{"a", "b"}}));
  EXPECT_EQ(u.get_config_key_safe("empty", map), nlohmann::json()) << "a present key keeps its value";
  // A missing key gives an empty array when there is no default, and a null default counts as
  // none. Any other default is returned as it is, also when the map itself is null.
  EXPECT_EQ(u.get_config_key_safe("missing", map), nlohmann::json::array());
  EXPECT_EQ(u.get_config_key_safe("missing", map, nlohmann::json()), nlohmann::json::array());
  EXPECT_EQ(u.get_config_key_safe("missing", map, "dflt"), nlohmann::json("dflt"));
  EXPECT_EQ(u.get_config_key_safe("any", nlohmann::json(), 3), nlohmann::json(3));
}

TEST(UtilsText, MillisSinceEpochIsWallClock) {
  using namespace std::chrono;
  // Four readings taken in sequence must not decrease. Equality is allowed because they can all
  // fall within the same millisecond.
  const long long before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const long long got = Utils::millis_since_epoch();
  const long long core = CoreUtils::millis_since_epoch();
  const long long after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(got, before);
  EXPECT_LE(got, core);
  EXPECT_LE(core, after);
}

}  // namespace
}  // namespace zelko
