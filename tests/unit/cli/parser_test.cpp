/*
 * Feeds whole command lines to parse_args and checks both ways it can end: with a ParsedArgs, or
 * with the run ending after usage or help was printed. argv_of builds the words; for runs that
 * end, Captured holds the two output streams and status_of turns the ending into a number. The
 * early tests use hand-written cases, and the last one goes through the command table itself, so a
 * row added there is checked without a new case.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "cli/parser.hpp"
#include "commands/command_table.hpp"
#include "support/run_end.hpp"
#include "util/exit_request.hpp"

namespace zelko {
namespace {

// Puts the program name first, as parse_args expects. The words are plain literals, so none of
// them may be null.
std::vector<std::string> argv_of(std::initializer_list<const char*> args) {
  std::vector<std::string> v{"zelko"};
  for (const char* a : args) v.emplace_back(a);
  return v;
}

// Redirects std::cout and std::cerr until it is destroyed. The string streams are declared before
// the saved buffers because the constructor installs their buffers while it saves the old ones.
// The text adds up over several runs, so a test that compares the whole output needs a new object
// for each run.
struct Captured {
  std::ostringstream out, err;
  std::streambuf* old_out;
  std::streambuf* old_err;
  Captured() : old_out(std::cout.rdbuf(out.rdbuf())), old_err(std::cerr.rdbuf(err.rdbuf())) {}
  ~Captured() {
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
  }
};

// Asks for cap only to make the caller have a capture in place, since the parser prints before it
// ends the run. A command line that parses normally gives -1, which no test expects.
int status_of(const std::vector<std::string>& argv, Captured& cap) {
  (void)cap;
  return zelko::test::exit_status_of([&] { parse_args(argv); }).value_or(-1);
}

TEST(Parser, RecordsAttributesOfTheInvokedCommand) {
  struct Case {
    std::vector<std::string> argv;
    // Empty when the command line names none. An options-only line such as {"ui", "--profile",
    // "zelko-dev"} still gets the command run.
    std::optional<std::string> resource, command;
    // Only the attributes listed are checked, others may be present. Names are the option names
    // with underscores for dashes, so --point-in-time is point_in_time. {"env", S()} means the
    // option exists without a value, which is not the same as being listed in absent.
    std::map<std::string, ArgValue> expected;
    std::vector<std::string> absent;
  };
  using S = std::optional<std::string>;
  const std::vector<Case> cases{
      {argv_of({}), std::nullopt, std::nullopt,
       {{"configure", false}, {"prompt", false}, {"version", false}, {"skip_upgrade", false}, {"upgrade", false}},
       {"env", "info"}},
      {argv_of({"--configure"}), std::nullopt, std::nullopt, {{"configure", true}}, {}},
      {argv_of({"config"}), S("config"), std::nullopt, {{"version", false}}, {"env"}},
      {argv_of({"config", "sync", "--config", "x.json"}), S("config"), S("sync"),
       {{"config", S("x.json")}, {"env", S()}, {"replication_only", false}, {"copy_from", S()}},
       {"point_in_time"}},
      {argv_of({"config", "restore", "--point-in-time"}), S("config"), S("restore"), {{"point_in_time", true}}, {}},
      {argv_of({"config", "sync", "--copy-from", "/app/a/"}), S("config"), S("sync"), {{"copy_from", S("/app/a/")}},
       {}},
      {argv_of({"config", "get", "--env=qa", "--debug"}), S("config"), S("get"),
       {{"env", S("qa")}, {"debug", true}, {"info", false}}, {"config", "prefix"}},
      {argv_of({"iam", "restore", "--info"}), S("iam"), S("restore"), {{"info", true}, {"debug", false}},
       {"env", "role"}},
      {argv_of({"iam", "restore", "--profile", "zelko-dev"}), S("iam"), S("restore"),
       {{"profile", S("zelko-dev")}}, {"env", "role"}},
      {argv_of({"ui", "run"}), S("ui"), S("run"), {{"env", S()}}, {"role"}},
      {argv_of({"ui"}), S("ui"), std::nullopt, {}, {"env"}},
      // Options without a command belong to `run`.
      {argv_of({"ui", "--profile", "zelko-dev"}), S("ui"), S("run"), {{"profile", S("zelko-dev")}}, {}},
      {argv_of({"ui", "--env=qa", "--info"}), S("ui"), S("run"), {{"env", S("qa")}, {"info", true}}, {}},
      {argv_of({"login"}), S("login"), std::nullopt, {}, {"profile"}},
      {argv_of({"login", "sandbox", "--role", "admin"}), S("login"), S("sandbox"), {{"role", S("admin")}}, {"profile"}},
      {argv_of({"iam", "export", "--all-profiles"}), S("iam"), S("export"), {{"all_profiles", true}}, {}},
      {argv_of({"config", "dump", "--prefix", "/app/x", "--out", "/tmp/o.json"}), S("config"), S("dump"),
       {{"prefix", S("/app/x")}, {"out", S("/tmp/o.json")}}, {}},
      {argv_of({"config", "generate", "--from", "a.json"}), S("config"), S("generate"), {{"from", S("a.json")}},
       {"prefix"}},
      // A top-level --prompt is overwritten by the command's own default when it has the option...
      {argv_of({"--prompt", "config", "get"}), S("config"), S("get"), {{"prompt", false}}, {}},
      // ...and kept when it does not.
      {argv_of({"--prompt", "config", "audit"}), S("config"), S("audit"), {{"prompt", true}}, {}},
      {argv_of({"config", "get", "--prompt"}), S("config"), S("get"), {{"prompt", true}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    const ParsedArgs args = parse_args(c.argv);
    EXPECT_EQ(args.resource, c.resource);
    EXPECT_EQ(args.command, c.command);
    for (const auto& [attr, value] : c.expected) {
      // at() throws for a missing attribute, so its presence is settled first and the name is
      // printed when it fails.
      ASSERT_TRUE(args.has(attr)) << attr;
      EXPECT_EQ(args.values.at(attr), value) << attr;
    }
    for (const auto& attr : c.absent) EXPECT_FALSE(args.has(attr)) << attr;
  }
}

TEST(Parser, MalformedCommandLinesEndWithStatus2AndUsage) {
  // The cases cover an unknown option, command and resource, an option that belongs to other
  // commands, a value option without its value, a stray word after a command that takes none, and
  // a top-level flag typed after the command.
  const std::vector<std::vector<std::string>> cases{
      argv_of({"config", "get", "--bogus"}),  argv_of({"config", "nope"}),
      argv_of({"nope"}),                       argv_of({"iam", "restore", "--env", "dev"}),
      argv_of({"config", "get", "--env"}),     argv_of({"config", "edit", "stray"}),
      argv_of({"ots", "get", "--role", "x"}),  argv_of({"config", "get", "--configure"}),
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    Captured cap;
    EXPECT_EQ(status_of(argv, cap), 2);
    EXPECT_NE(cap.err.str().find("usage: zelko"), std::string::npos) << cap.err.str();
    EXPECT_NE(cap.err.str().find("zelko: error: "), std::string::npos);
    // Standard output stays empty, so a script that reads it does not take the usage text for a
    // result.
    EXPECT_EQ(cap.out.str(), "");
  }
}

// json is used up by --output, which leaves /app/a and /app/b as the words even though options
// stand between them. A repeated option keeps each value, and all() returns them in the order
// typed.
TEST(Parser, WordsAfterACommandAreKeptInOrderBesideItsOptions) {
  const ParsedArgs args =
      parse_args(argv_of({"config", "get", "/app/a", "--output", "json", "/app/b", "--name", "/c", "--name", "/d"}));
  EXPECT_EQ(args.positionals, (std::vector<std::string>{"/app/a", "/app/b"}));
  EXPECT_EQ(args.text("output"), std::optional<std::string>("json"));
  EXPECT_EQ(args.all("name"), (std::vector<std::string>{"/c", "/d"}));
  // The options of both forms of a command are parsed, whichever runs.
  const ParsedArgs put = parse_args(argv_of({"config", "put", "--prompt", "/app/a", "--value", "v", "--overwrite"}));
  EXPECT_TRUE(put.flag("prompt"));
  EXPECT_TRUE(put.flag("overwrite"));
  EXPECT_EQ(put.text("value"), std::optional<std::string>("v"));
}

// The first -- ends the options of zelko and is dropped. What follows is passed on unread, so the
// second -- stays in trailing.
TEST(Parser, ExecKeepsEveryPrefixInOrderAndTheProgramAfterTheMarker) {
  const ParsedArgs args = parse_args(argv_of({"config", "exec", "--prefix", "/shared/", "--prefix", "/app/a/",
                                              "--strict", "--", "sh", "-c", "echo $X", "--env", "--"}));
  EXPECT_EQ(args.all("prefix"), (std::vector<std::string>{"/shared/", "/app/a/"}));
  // The single value is the last one given, as for every other value option.
  EXPECT_EQ(args.text("prefix"), std::optional<std::string>("/app/a/"));
  EXPECT_TRUE(args.flag("strict"));
  // Options of zelko after `--` belong to the program.
  EXPECT_EQ(args.trailing, (std::vector<std::string>{"sh", "-c", "echo $X", "--env", "--"}));
  // --env stands after the marker, so it must not set the environment of zelko itself.
  EXPECT_EQ(args.text("env"), std::nullopt);
}

TEST(Parser, ScriptingCommandsParseTheirOwnOptions) {
  const ParsedArgs exported = parse_args(argv_of({"config", "export", "--prefix", "/a/", "--format", "yaml"}));
  EXPECT_EQ(exported.text("format"), std::optional<std::string>("yaml"));
  EXPECT_TRUE(exported.trailing.empty());
  const ParsedArgs iam = parse_args(argv_of({"iam", "export", "--credential-process", "--all-profiles"}));
  EXPECT_TRUE(iam.flag("credential_process"));
  const ParsedArgs completion = parse_args(argv_of({"completion", "names", "--prefix", "/app/"}));
  EXPECT_EQ(completion.text("prefix"), std::optional<std::string>("/app/"));
  // Only exec takes a program; elsewhere a stray word is still a malformed command line.
  Captured cap;
  // One capture serves both runs because only the status is compared.
  EXPECT_EQ(status_of(argv_of({"config", "export", "--", "env"}), cap), 2);
  EXPECT_EQ(status_of(argv_of({"config", "dump", "--prefix", "/a", "--", "env"}), cap), 2);
}

TEST(Parser, UsageNamesTheLevelThatFailed) {
  Captured cap;
  ASSERT_EQ(status_of(argv_of({"iam", "restore", "--env", "dev"}), cap), 2);
  // rfind with position 0 finds the text only at the very start, so this is a prefix check. The
  // line is compared up to its line break, which fixes the full list of options and their order;
  // --env, the cause of the failure, is not among them.
  EXPECT_EQ(cap.err.str().rfind("usage: zelko iam restore [-h] [--info] [--debug] [--profile PROFILE]\n", 0), 0u)
      << cap.err.str();
}

// Help ends the run with status 0 and goes to standard output, unlike usage after an error. The
// hidden texts belong to another level or resource and would show up if the wrong help were
// printed.
TEST(Parser, HelpAtEachLevelShowsThatLevel) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  const std::vector<Case> cases{
      {argv_of({"--help"}), {"resources", "config", "ots", "--upgrade"}, {"config commands"}},
      {argv_of({"config", "--help"}), {"config commands", "build-cache", "Managed configuration resources."},
       {"--upgrade"}},
      {argv_of({"config", "get", "--help"}),
       {"Retrieve an arbitrary value from ParameterStore by Name.", "--profile"}, {"--prefix"}},
      {argv_of({"ots", "put", "--help"}),
       {"Store a one-time-secret that self destructs on read or after a time interval."}, {"--env"}},
      {argv_of({"iam", "--help"}), {"iam commands", "export"}, {"sync"}},
      // The resource's own help, even though its options alone mean `run`.
      {argv_of({"ui", "--help"}), {"ui commands", "run"}, {"--profile"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    Captured cap;
    EXPECT_EQ(status_of(c.argv, cap), 0);
    for (const auto& s : c.shown) EXPECT_NE(cap.out.str().find(s), std::string::npos) << s;
    for (const auto& s : c.hidden) EXPECT_EQ(cap.out.str().find(s), std::string::npos) << s;
  }
}

// The parser builds a command's options only when the command is named: every row of the
// table must still get exactly its own options, whichever resource it belongs to.
TEST(Parser, EveryCommandParsesItsOwnOptionsAndItsUsageListsThem) {
  for (const auto& resource : resource_table()) {
    for (const CommandRow* row : rows_of(resource.resource.name())) {
      std::vector<std::string> argv{"zelko", resource.resource.name(), row->command.name()};
      SCOPED_TRACE(resource.resource.name() + " " + row->command.name());
      // Types all of the row's options at once. Each value carries its option's name, --env
      // getting "value-of-env", so a value stored under the wrong attribute is noticed.
      for (const auto& opt : row->options) {
        argv.push_back("--" + opt.name());
        // Every kind other than a flag takes a word, including options that may be repeated.
        if (option_kind(opt.name()) != OptionKind::Flag) argv.push_back("value-of-" + opt.name());
      }
      const ParsedArgs args = parse_args(argv);
      EXPECT_EQ(args.resource, std::optional<std::string>(resource.resource.name()));
      EXPECT_EQ(args.command, std::optional<std::string>(row->command.name()));
      for (const auto& opt : row->options) {
        if (option_kind(opt.name()) == OptionKind::Flag) {
          EXPECT_TRUE(args.flag(opt.standardized_name())) << opt.name();
        } else {
          EXPECT_EQ(args.text(opt.standardized_name()), std::optional<std::string>("value-of-" + opt.name()))
              << opt.name();
        }
      }

      // An unknown option makes the parser print the usage of this one command, which is how the
      // test gets at the list of options.
      Captured cap;
      ASSERT_EQ(status_of({"zelko", resource.resource.name(), row->command.name(), "--no-such-option"}, cap), 2);
      const std::string usage = cap.err.str().substr(0, cap.err.str().find('\n'));
      std::size_t listed = 0;
      // Counts the options by their opening bracket and two dashes; [-h] has a single dash and is
      // left out. For iam restore the line holds --info, --debug and --profile, so listed becomes
      // 3.
      for (std::size_t at = usage.find(" [--"); at != std::string::npos; at = usage.find(" [--", at + 1)) ++listed;
      // A command with a form for scripts is one subcommand: its usage lists both forms' options.
      CommandList every;
      for (const CommandRow* form : rows_named(resource.resource.name(), row->command.name())) {
        for (const auto& opt : form->options) {
          // An option that both forms have appears once in the usage, so it may be counted only
          // once here.
          if (!in_group(every, opt)) every.push_back(opt);
        }
      }
      EXPECT_EQ(listed, every.size()) << usage;
      // The closing bracket is left out of the search because a value option goes on with a
      // placeholder, as in [--profile PROFILE].
      for (const auto& opt : row->options) EXPECT_NE(usage.find("[--" + opt.name()), std::string::npos) << usage;
    }
  }
}

}  // namespace
}  // namespace zelko
