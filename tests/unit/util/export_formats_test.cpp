#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/value_error.hpp"
#include "util/export_formats.hpp"

namespace zelko {
namespace {

// For "/app/demo/db-url" the path is cut to "db-url", the dash becomes "_" and the letters are
// upper-cased, giving DB_URL. A name without a slash is used whole.
TEST(EnvName, LastPathPartUpperCasedWithUnderscores) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/app/demo/db-url", "DB_URL"},
      {"/app/demo/db.port", "DB_PORT"},
      {"/app/demo/already_OK9", "ALREADY_OK9"},
      {"/app/demo/nested/api-key", "API_KEY"},
      {"plain", "PLAIN"},
      // One "_" per character, however many UTF-8 bytes it takes.
      {"/app/demo/caf\xC3\xA9-x", "CAF__X"},
      {"/app/demo/\xE2\x82\xAC", "_"},
      // A leading digit cannot start a variable name anywhere it is used.
      {"/app/demo/3scale", "_3SCALE"},
  };
  for (const auto& [name, var] : cases) EXPECT_EQ(env_name_of(name), var) << name;
}

TEST(MapToEnv, LaterPrefixesOverrideEarlierOnes) {
  const EnvSet set = map_to_env({{{"/shared/db-url", "shared"}, {"/shared/only", "1"}},
                                 {{"/app/demo/db-url", "mine"}}});
  ASSERT_EQ(set.size(), 2u);
  // Both lists hold a name that becomes DB_URL. The second list comes later, so its value and its
  // parameter path replace the first, while ONLY has no rival and survives.
  EXPECT_EQ(set.at("DB_URL").value, "mine");
  EXPECT_EQ(set.at("DB_URL").parameter, "/app/demo/db-url");
  EXPECT_EQ(set.at("ONLY").value, "1");
}

TEST(MapToEnv, ClashWithinOnePrefixNamesBothParameters) {
  try {
    map_to_env({{{"/app/demo/db-url", "a"}, {"/app/demo/db_url", "b"}}});
    FAIL() << "a clash must be refused";
  } catch (const ValueError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("/app/demo/db-url"), std::string::npos) << message;
    EXPECT_NE(message.find("/app/demo/db_url"), std::string::npos) << message;
    EXPECT_NE(message.find("DB_URL"), std::string::npos) << message;
  }
}

TEST(MapToEnv, SameNameInTwoPrefixesIsNoClash) {
  EXPECT_NO_THROW(map_to_env({{{"/a/x", "1"}}, {{"/b/x", "2"}}}));
}

TEST(ExportFormat, NamesAreParsedAndUnknownRefused) {
  EXPECT_EQ(parse_export_format("tfvars"), ExportFormat::Tfvars);
  EXPECT_EQ(parse_export_format("tsv"), ExportFormat::Tsv);
  EXPECT_FALSE(parse_export_format("JSON").has_value());
  EXPECT_FALSE(parse_export_format("env").has_value());
}

TEST(Quoting, DotenvIsReadTheSameBySourcingShellsAndDotenvReaders) {
  // Single quotes where neither reader undoes anything inside; double quotes (\\ and \" undone
  // by both) where the value holds a quote or a backslash but nothing a shell expands there.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain", "'plain'"},
      {"a\nb $X \"q\" ==", "'a\nb $X \"q\" =='"},
      {"it's", "\"it's\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"C:\\dir\\", "\"C:\\\\dir\\\\\""},
      {"\\", "\"\\\\\""},
      // A planted value that closed python-dotenv's single quotes for a shell and ran the rest.
      {"x\\'; touch PWNED; echo \\'", "\"x\\\\'; touch PWNED; echo \\\\'\""},
      {"a\\$b", "'a\\$b'"},
      {"a\\b`id`", "'a\\b`id`'"},
      // A $ a shell does not expand (before a line break, a quote, a blank or the end) is literal.
      {"k=ey'\"$\n", "\"k=ey'\\\"$\n\""},
      {"it's 5$ or 6$", "\"it's 5$ or 6$\""},
  };
  for (const auto& [value, quoted] : cases) EXPECT_EQ(dotenv_quote(value), quoted) << value;
}

TEST(Quoting, DotenvValueNoQuotingKeepsForBothIsRefused) {
  for (const std::string value : {"it's $HOME", "a\\\\$b", "'$(id)'", "`id`\\", "it's ${X}", "it's $1",
                                  "it's $$", "it's $((1))"}) {
    EXPECT_THROW(dotenv_quote(value), ValueError) << value;
  }
}

TEST(Quoting, Yaml) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"l1\nl2\tx\r", "\"l1\\nl2\\tx\\r\""},
      {std::string("nul\0", 4), "\"nul\\u0000\""},
      // NEL and the line separator would be folded into spaces by a reader; escaped instead.
      {"a\xC2\x85" "b\xE2\x80\xA8" "c", "\"a\\u0085b\\u2028c\""},
      {"caf\xC3\xA9 \xF0\x9F\x94\x91", "\"caf\xC3\xA9 \xF0\x9F\x94\x91\""},
      {"no: yes # not a comment", "\"no: yes # not a comment\""},
      // Non-characters, and bytes that only look like UTF-8 (a surrogate, an overlong NUL).
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\"\\uFFFE\\uFFFF\""},
      {"\xED\xA0\x80", "\"\\xED\\xA0\\x80\""},
      {"\xC0\x80", "\"\\xC0\\x80\""},
  };
  for (const auto& [value, quoted] : cases) EXPECT_EQ(yaml_quote(value), quoted) << value;
}

TEST(Quoting, HclDoublesTemplateSigns) {
  // Only a sign followed by a brace opens a template, so "${" becomes "$${" and "%{" becomes
  // "%%{", while the lone signs in "$HOME 100%" stay single.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain", "\"plain\""},
      {"${var.x} and %{if}", "\"$${var.x} and %%{if}\""},
      {"$HOME 100%", "\"$HOME 100%\""},
      {"q\"b\\n\nt\t", "\"q\\\"b\\\\n\\nt\\t\""},
      {"\x01", "\"\\u0001\""},
  };
  for (const auto& [value, quoted] : cases) EXPECT_EQ(hcl_quote(value), quoted) << value;
}

TEST(Quoting, DelimitedFields) {
  EXPECT_EQ(delimited_field("plain value", ','), "plain value");
  EXPECT_EQ(delimited_field("a,b", ','), "\"a,b\"");
  EXPECT_EQ(delimited_field("a,b", '\t'), "a,b");
  EXPECT_EQ(delimited_field("a\tb", '\t'), "\"a\tb\"");
  EXPECT_EQ(delimited_field("say \"x\"", ','), "\"say \"\"x\"\"\"");
  EXPECT_EQ(delimited_field("l1\nl2", '\t'), "\"l1\nl2\"");
}

TEST(Render, EachFormatLaysOutTheSetSortedByName) {
  // The pairs are given in reverse, so sorted output cannot come from input order.
  const EnvSet set = map_to_env({{{"/a/b", "2"}, {"/a/a", "1"}}});
  EXPECT_EQ(render_export(ExportFormat::Dotenv, set), "A='1'\nB='2'\n");
  EXPECT_EQ(render_export(ExportFormat::Json, set), "{\n  \"A\": \"1\",\n  \"B\": \"2\"\n}\n");
  EXPECT_EQ(render_export(ExportFormat::Yaml, set), "\"A\": \"1\"\n\"B\": \"2\"\n");
  EXPECT_EQ(render_export(ExportFormat::Tfvars, set), "A = \"1\"\nB = \"2\"\n");
  EXPECT_EQ(render_export(ExportFormat::Csv, set), "name,value\r\nA,1\r\nB,2\r\n");
  EXPECT_EQ(render_export(ExportFormat::Tsv, set), "name\tvalue\r\nA\t1\r\nB\t2\r\n");
}

TEST(Render, SpreadsheetFormulaCellsAreNeutralisedUnlessRawIsAsked) {
  // Each leading character a spreadsheet takes as the start of a formula, and look-alikes
  // further in the text, which are left alone.
  const std::vector<std::pair<std::string, std::string>> cells = {
      {"=HYPERLINK(\"https://x.test\",\"a\")", "'=HYPERLINK(\"https://x.test\",\"a\")"},
      {"+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1:A2)", "'@SUM(A1:A2)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "'\r=1"},
      {"a=b", "a=b"},
      {" =1", " =1"},
      {"'quoted", "'quoted"},
      {"", ""},
  };
  for (const auto& [raw, shown] : cells) {
    EXPECT_EQ(spreadsheet_text(raw), shown) << raw;
    const EnvSet set = map_to_env({{{"/a/v", raw}}});
    for (const auto& [format, d] : {std::pair{ExportFormat::Csv, ','}, std::pair{ExportFormat::Tsv, '\t'}}) {
      const std::string head = std::string("name") + d + "value\r\nV" + d;
      EXPECT_EQ(render_export(format, set), head + delimited_field(shown, d) + "\r\n") << raw;
      EXPECT_EQ(render_export(format, set, SpreadsheetCells::Raw), head + delimited_field(raw, d) + "\r\n") << raw;
    }
    // The other formats carry the value exactly, whatever is asked for spreadsheets.
    EXPECT_EQ(render_export(ExportFormat::Json, set), render_export(ExportFormat::Json, set, SpreadsheetCells::Raw));
    EXPECT_NE(render_export(ExportFormat::Json, set).find(nlohmann::json(raw).dump()), std::string::npos) << raw;
  }
}

TEST(Render, EmptySetIsStillValidInEveryFormat) {
  // JSON and YAML need an explicit "{}": an empty text is no JSON document and reads as null in
  // YAML. A dotenv file may simply be empty.
  EXPECT_EQ(render_export(ExportFormat::Json, {}), "{}\n");
  EXPECT_EQ(render_export(ExportFormat::Yaml, {}), "{}\n");
  EXPECT_EQ(render_export(ExportFormat::Dotenv, {}), "");
}

}  // namespace
}  // namespace zelko
