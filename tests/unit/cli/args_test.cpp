// Reading options out of a parsed command line, and looking up vocabulary entries.

#include <gtest/gtest.h>

#include "cli/zelko_cli.hpp"
#include "cli/parsed_args.hpp"
#include "io/utils.hpp"

namespace zelko {
namespace {

using OptText = std::optional<std::string>;

// `zelko config put --env dev` with --debug not given and no --prefix value.
ParsedArgs put_args() {
  // The values cover the states the lookups must tell apart: a text, a false and a true flag, an
  // option holding none, and an empty text. "role" is left out on purpose by the tests below, as
  // the case of a key that is not there.
  ParsedArgs a;
  a.resource = "config";
  a.command = "put";
  a.values["env"] = OptText("dev");
  a.values["debug"] = false;
  a.values["skip_upgrade"] = true;
  // An empty OptText is an option without a value, while OptText("") on the next line is a value
  // that happens to be empty.
  a.values["prefix"] = OptText();
  a.values["copy_from"] = OptText("");
  return a;
}

TEST(UtilsArgs, AttrExistsDistinguishesAbsentFromNone) {
  const ParsedArgs a = put_args();
  const std::vector<std::pair<CliCommand, bool>> cases = {
      {vocab::ENV, true},           // value given
      {vocab::DEBUG, true},         // flag not given is still present
      {vocab::SKIP_UPGRADE, true},  // dashed name maps to skip_upgrade
      {vocab::PREFIX, false},       // value option without a value
      {vocab::COPY_FROM, true},     // an empty text is still a value
      {vocab::ROLE, false},         // not an option of this command
  };
  // The entry's name is added to the message, since a failure inside the loop would not otherwise
  // show which row it came from.
  for (const auto& [entry, expected] : cases) EXPECT_EQ(attr_exists(entry, a), expected) << entry.name();
}

// Same entries as the test above, with two different answers: DEBUG (false) and COPY_FROM (empty
// text) exist but do not count as set.
TEST(UtilsArgs, IsSetTrueFollowsTruthiness) {
  const ParsedArgs a = put_args();
  const std::vector<std::pair<CliCommand, bool>> cases = {
      {vocab::ENV, true},  {vocab::DEBUG, false}, {vocab::SKIP_UPGRADE, true},
      {vocab::PREFIX, false}, {vocab::COPY_FROM, false}, {vocab::ROLE, false},
  };
  for (const auto& [entry, expected] : cases) EXPECT_EQ(is_set_true(entry, a), expected) << entry.name();
}

TEST(UtilsArgs, AttrIfExistsReturnsValueOrDefault) {
  const ParsedArgs a = put_args();
  EXPECT_EQ(attr_if_exists(vocab::ENV, a), std::optional<ArgValue>(OptText("dev")));
  // A flag that is false is returned as a value, not treated as missing.
  EXPECT_EQ(attr_if_exists(vocab::DEBUG, a), std::optional<ArgValue>(false));
  EXPECT_EQ(attr_if_exists(vocab::PREFIX, a, ArgValue(OptText("/app/x/"))),
            std::optional<ArgValue>(OptText()))
      << "a present option keeps its none rather than taking the default";
  // Two layers of optional are in play: the outer one is empty when the command has no such
  // option, the inner one when the option has no value. A default is used in the first case and
  // not in the second.
  EXPECT_EQ(attr_if_exists(vocab::ROLE, a), std::nullopt);
  EXPECT_EQ(attr_if_exists(vocab::ROLE, a, ArgValue(OptText("admin"))),
            std::optional<ArgValue>(OptText("admin")));
}

TEST(UtilsArgs, CommandSetComparesTypedCommand) {
  const ParsedArgs a = put_args();
  EXPECT_TRUE(command_set(vocab::PUT, a));
  EXPECT_TRUE(command_set(vocab::OTS_PUT, a)) << "entries compare by name";
  EXPECT_FALSE(command_set(vocab::GET, a));
  ParsedArgs none;
  // Without a typed command no entry matches.
  EXPECT_FALSE(command_set(vocab::PUT, none));
}

TEST(UtilsArgs, FindCommandPrefersLastEntry) {
  const auto restore = find_command("restore");
  // ASSERT because the next lines dereference the result.
  ASSERT_TRUE(restore.has_value());
  EXPECT_EQ(restore->hash_key(), "restore");
  // The name "restore" alone does not identify an entry, so the hash key is compared: the lookup
  // must return the general one and not IAM_RESTORE.
  EXPECT_NE(restore->hash_key(), vocab::IAM_RESTORE.hash_key());

  const auto exp = find_command("export");
  ASSERT_TRUE(exp.has_value());
  EXPECT_EQ(exp->name(), "export");

  EXPECT_EQ(find_command("nope"), std::nullopt);
  // A command that was never typed is passed as nullopt and gives the same answer as an unknown
  // name.
  EXPECT_EQ(find_command(std::nullopt), std::nullopt);
}

TEST(UtilsArgs, FindResource) {
  const auto ui = find_resource("ui");
  ASSERT_TRUE(ui.has_value());
  EXPECT_EQ(ui->name(), "ui");
  // "put" is a command, and the resource lookup must not find it.
  EXPECT_EQ(find_resource("put"), std::nullopt);
  EXPECT_EQ(find_resource(std::nullopt), std::nullopt);
}

TEST(UtilsOs, PredicatesAgreeWithBuildPlatform) {
#if defined(__linux__)
  // The expected name is picked by the preprocessor at build time, so the predicates are checked
  // against the platform the test was compiled for.
  EXPECT_EQ(Utils::get_os(), "Linux");
  EXPECT_TRUE(Utils::is_linux());
  EXPECT_FALSE(Utils::is_mac());
  EXPECT_FALSE(Utils::is_windows());
  EXPECT_TRUE(Utils::not_windows());
#elif defined(__APPLE__)
  EXPECT_EQ(Utils::get_os(), "Darwin");
  EXPECT_TRUE(Utils::is_mac());
  EXPECT_TRUE(Utils::not_windows());
#elif defined(_WIN32)
  EXPECT_EQ(Utils::get_os(), "Windows");
  EXPECT_FALSE(Utils::not_windows());
#endif
}

TEST(UtilsOs, DefaultColoursFollowTheFlag) {
  // fg_rd stands in for the whole set: with colours off its text is empty, so printing it adds
  // nothing.
  EXPECT_TRUE(Utils::default_colors(false).fg_rd.empty());
  EXPECT_FALSE(Utils::default_colors(true).fg_rd.empty());
  // Without an argument colours are off on Windows and on elsewhere.
  EXPECT_EQ(Utils::default_colors().fg_rd.empty(), Utils::is_windows());
}

}  // namespace
}  // namespace zelko

namespace zelko {
namespace {

// What an error log or report keeps of the command line: never a value given with --value.
TEST(LoggableCommandLine, ValuesGivenOnTheCommandLineAreMasked) {
  // The mask is four asterisks whatever the length of the value, so "s3cr3t" with six characters
  // does not reveal its size. The argument after the value is kept.
  EXPECT_EQ(loggable_command_line({"zelko", "config", "put", "/app/a", "--value", "s3cr3t", "--overwrite"}),
            "zelko config put /app/a --value **** --overwrite");
  // In the joined form the part up to the equals sign stays readable and the rest is masked.
  EXPECT_EQ(loggable_command_line({"zelko", "config", "put", "/app/a", "--value=s3cr3t"}),
            "zelko config put /app/a --value=****");
  // --value-file begins with the same letters but names a file, so matching by prefix would
  // wrongly hide its argument.
  EXPECT_EQ(loggable_command_line({"zelko", "config", "get", "/app/a", "--value-file", "f"}),
            "zelko config get /app/a --value-file f");
}

}  // namespace
}  // namespace zelko
