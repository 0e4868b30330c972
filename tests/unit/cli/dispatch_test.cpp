/*
 * Runs command lines through the parser, the context and dispatch, and checks which row of the
 * command table answers and what is printed or thrown when none does. context_for takes the steps
 * from typed words to a ZelkoContext; choose_row and CommandFactory then work on that context, so
 * a list of words is enough to describe a case. The defaults handed along select no provider,
 * which makes a command that needs a session fail while one that needs none still runs. The Pools
 * tests leave the command line aside and call collect_sessions and warm_up with functions of their
 * own.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "cli/factories.hpp"
#include "cli/parser.hpp"
#include "commands/iam/restore.hpp"
#include "commands/maintenance/version.hpp"
#include "commands/pools.hpp"
#include "support/run_end.hpp"
#include "util/not_implemented_error.hpp"
#include "util/session_error.hpp"
#include "util/value_error.hpp"

namespace zelko {
namespace {

// Catches std::cout for as long as the object lives. out is declared before old because old's
// initializer already takes out's buffer, and the destructor body puts the old buffer back before
// out is destroyed. Nested captures must end in the reverse order of their start, or std::cout is
// left with the wrong buffer.
struct CoutCapture {
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  ~CoutCapture() { std::cout.rdbuf(old); }
};

// Takes the words after the program name, which is added here because parse_args expects a whole
// argv. A resource typed without a command stands in for the command: {"login"} gives the login
// entry for both, which is how dispatch arrives at "login login". The context's environment and
// role stay dev and devops, whatever --env or --role say among the words.
ZelkoContext context_for(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "zelko");
  ParsedArgs args = parse_args(argv);
  auto resource = find_resource(args.resource);
  // The resource goes along because a command name such as get belongs to more than one resource.
  auto command = typed_command(args.resource, args.command);
  if (!command) command = resource;
  auto selected = AssumableRole::default_from_role_env(Role("devops"), RunEnv("dev"));
  return ZelkoContext(resource, command, RunEnv("dev"), selected, args);
}

CLIDefaults unselected() { return CLIDefaults::unconfigured(); }

// "config get", or the flag ("--version") for the rows top-level flags name.
std::string row_name(const CommandRow& row) {
  if (row.resource.name().empty()) return "--" + row.command.name();
  return row.resource.name() + " " + row.command.name();
}

// Rows are compared by name, so the two forms of a command, which share a name, look the same
// here. WordsAfterTheCommandChooseTheFormForScripts tells them apart.
TEST(Dispatch, RulesPickTheRow) {
  struct Case {
    std::vector<std::string> argv;
    const char* expected;
  };
  const std::vector<Case> cases{
      {{"config", "get", "--info"}, "config get"},
      {{"iam", "restore", "--info"}, "iam restore"},
      {{"login"}, "login login"},  // through the resource
      {{"login", "sandbox"}, "login sandbox"},
      {{"--configure"}, "--configure"},
      {{"login", "sandbox", "--role", "x"}, "login sandbox"},
      {{"--version"}, "--version"},
      {{"--upgrade"}, "--upgrade"},
      {{"ui"}, "ui run"},
      {{"ui", "run", "--info"}, "ui run"},
      // get is a config command name, but the resource is ots.
      {{"ots", "get", "--info"}, "ots get"},
      // The typed command against the top-level flags: the data commands win, --configure
      // wins over the rest, the help commands over the maintenance flags, --version over
      // --upgrade.
      {{"--configure", "config", "get"}, "config get"},
      {{"--version", "completion", "bash"}, "completion bash"},
      {{"--configure", "login"}, "--configure"},
      {{"--configure", "ui"}, "--configure"},
      {{"--configure", "iam"}, "--configure"},
      {{"--version", "login", "sandbox"}, "login sandbox"},
      {{"--version", "ots", "get"}, "--version"},
      {{"--version", "ui"}, "--version"},
      {{"--upgrade", "--version"}, "--version"},
      {{"--upgrade", "ots"}, "--upgrade"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    const ZelkoContext ctx = context_for(c.argv);
    CommandFactory factory(ctx, unselected());
    EXPECT_EQ(row_name(factory.resource_factory()), c.expected);
  }
}

// Every command of the table is reached by typing it: the parser accepts it, the typed name
// resolves to an entry and dispatch picks its own row.
TEST(Dispatch, EveryRowIsReachedByItsOwnCommandLine) {
  for (const auto& row : command_table()) {
    // Rows of top-level flags have no resource, so there is no pair of words to type for them.
    if (row.resource.name().empty()) continue;
    SCOPED_TRACE(row_name(row));
    std::vector<std::string> argv{row.resource.name(), row.command.name()};
    // A form for scripts is reached by a word after the command, or by an option of its own.
    if (row.script_form && !row.positionals.empty()) argv.push_back("/app/x");
    // A form for scripts that takes no words is chosen by the first of its options that the
    // interactive form lacks. An option both forms share says nothing about which form is meant,
    // so it is passed over.
    if (row.script_form && row.positionals.empty()) {
      for (const auto& option : row.options) {
        // front() is the interactive row. The list cannot be empty, because row itself is among
        // the rows of that name.
        if (in_group(rows_named(row.resource.name(), row.command.name()).front()->options, option)) continue;
        argv.push_back("--" + option.name());
        // A value option needs a word after it, or the parser ends the run with status 2.
        if (option_kind(option.name()) == OptionKind::Value) argv.push_back("json");
        break;
      }
    }
    const ZelkoContext ctx = context_for(argv);
    // Addresses are compared, not names: two rows may share a resource and a command, and only the
    // address shows that the right form was picked. This relies on choose_row returning the
    // table's own row.
    EXPECT_EQ(&choose_row(ctx), &row);
    EXPECT_NE(row.build, nullptr);
  }
}

// Typed as before, a command is its interactive form; a word after it, --name, or an option
// only the form for scripts has, chooses that form.
TEST(Dispatch, WordsAfterTheCommandChooseTheFormForScripts) {
  // --env and --role leave config get interactive, while --output json is enough to turn it into
  // the form for scripts. The same holds for config delete, where --yes alone makes the
  // difference.
  const struct {
    std::vector<std::string> argv;
    bool script_form;
  } cases[] = {
      {{"config", "get"}, false},
      {{"config", "get", "--env", "dev", "--role", "devops"}, false},
      {{"config", "get", "/app/a"}, true},
      {{"config", "get", "--name", "/app/a"}, true},
      {{"config", "get", "--output", "json"}, true},
      {{"config", "put", "/app/a", "--value", "v"}, true},
      {{"config", "delete"}, false},
      {{"config", "delete", "--yes"}, true},
      {{"config", "share", "/shared/a", "/app/b/a"}, true},
      {{"config", "list"}, false},
      {{"config", "list", "--output", "names"}, true},
      {{"config", "list", "--prefix", "/app/"}, true},
      {{"config", "audit"}, false},
      {{"config", "audit", "/app/a"}, true},
      {{"ots", "put"}, false},
      {{"ots", "put", "--expires", "2"}, true},
      {{"ots", "get"}, false},
      {{"ots", "get", "abc--def"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    const ZelkoContext ctx = context_for(c.argv);
    const CommandRow& row = choose_row(ctx);
    EXPECT_EQ(row.script_form, c.script_form);
    // Index 1 is the command word, so every case has to start with a resource and a command.
    EXPECT_EQ(row.command, c.argv[1]);
    // The entry point reserves standard output for the form it will run.
    EXPECT_EQ(form_row(ctx.args), &row);
  }
}

// The resource factories are views of the table: each holds its resource's (or rank's) rows
// and no other, and builds them from the run's environment.
TEST(Dispatch, TheResourceFactoriesAreViewsOfTheTable) {
  const ZelkoContext ctx = context_for({"--version"});
  CommandEnv env(ctx, unselected());
  const ConfigFactory config(env);
  const IAMFactory iam(env);
  const HelpFactory help(env);
  const MaintenanceFactory maintenance(env);
  const UIFactory ui(env);
  const OTSFactory ots(env);
  for (const auto& row : command_table()) {
    SCOPED_TRACE(row_name(row));
    // The owner is found by resource name for config and iam, and by rank for the others. A
    // pointer that stays null means no factory claims the row.
    const ResourceFactory* owner = nullptr;
    if (row.resource == vocab::CONFIG.name()) owner = &config;
    else if (row.resource == vocab::IAM.name()) owner = &iam;
    else if (row.rank == Rank::Help) owner = &help;
    else if (row.rank == Rank::Maintenance) owner = &maintenance;
    else if (row.rank == Rank::Ui) owner = &ui;
    else if (row.rank == Rank::Ots) owner = &ots;
    if (owner == nullptr) continue;  // the completion scripts have no factory of old
    // A command's form for scripts shares its name: the name stands for the interactive row.
    const auto forms = rows_named(row.resource.name(), row.command.name());
    // Both rows of config get come by here, and both times row("get") must give the interactive
    // one. Where rows_named finds nothing, the row is expected to be found as itself.
    EXPECT_EQ(owner->row(row.command.name()), forms.empty() ? &row : forms.front());
  }
  // row answers null for a name outside the view, while get, which has to hand back a command,
  // throws ValueError.
  EXPECT_EQ(config.row("configure"), nullptr);
  EXPECT_EQ(help.row("get"), nullptr);
  // The same word leads to different rows, so the lookup has to stay within one factory's view.
  EXPECT_NE(ots.row("get"), config.row("get"));
  EXPECT_THROW(config.get("no-such-command"), ValueError);
  // A maintenance command needs no sign-in to be built.
  EXPECT_NE(dynamic_cast<Version*>(maintenance.get("version").get()), nullptr);
}

// {"config"} falls back to the config entry as its command, and unlike login that entry has no row
// to run. --skip-upgrade is accepted by the parser but names no row either.
TEST(Dispatch, NothingToDispatchEndsWithTheSyntaxMessage) {
  for (const auto& argv : std::vector<std::vector<std::string>>{{}, {"config"}, {"iam"}, {"--skip-upgrade"}}) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    const ZelkoContext ctx = context_for(argv);
    CommandFactory factory(ctx, unselected());
    CoutCapture cap;
    // The helper's result is an optional that stays empty when the lambda simply returns, so a run
    // that goes on does not compare equal to 1.
    EXPECT_EQ(zelko::test::exit_status_of([&] { factory.resource_factory(); }), 1) << "expected the run to end";
    EXPECT_EQ(cap.out.str(),
              "\nERROR: >> Proper zelko syntax is `zelko <resource> <command> --options`. For example `zelko config "
              "get`. Either resource or command were not supplied.\n");
  }
}

// instance() goes further than resource_factory(): it also builds the chosen command, and there
// the missing provider comes to light.
TEST(Dispatch, UnselectedProviderIsAbsorbedOnlyOnTheMaintenancePath) {
  {
    const ZelkoContext ctx = context_for({"--version"});
    CommandFactory factory(ctx, unselected());
    EXPECT_NO_THROW(factory.instance());
  }
  for (const auto& argv : std::vector<std::vector<std::string>>{{"config", "get"}, {"iam", "export"}, {"ots", "put"}}) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    const ZelkoContext ctx = context_for(argv);
    CommandFactory factory(ctx, unselected());
    // A try block is used because the text of the error matters too. ADD_FAILURE covers a normal
    // return, and an exception of another type is not caught here, so it fails the test by itself.
    try {
      factory.instance();
      ADD_FAILURE() << "expected the session layer to refuse";
    } catch (const NotImplementedError& e) {
      EXPECT_STREQ(e.what(), "You have not selected a provider, please run `zelko --configure` first.");
    }
  }
}

// The context puts the resource in place of the missing command, so the name the message rejects
// is the resource's own. config and iam in the same position get the general syntax message
// instead.
TEST(Dispatch, ResourcesNameTheCommandsTheyKnow) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"ots"}, "ots is not a valid 'ots' command. You must select from: [[get, put]]. Try using --help for more info."},
      {{"completion"},
       "completion is not a valid command. You must select from: [[bash, zsh, fish, names]]. Try using --help for "
       "more info."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ZelkoContext ctx = context_for(c.argv);
    CoutCapture cap;
    EXPECT_THROW(choose_row(ctx), ExitRequest);
    EXPECT_EQ(cap.out.str(), "\nERROR: >> " + c.message + "\n");
  }
}

TEST(Dispatch, KnownCommandsAreBuiltWithTheirEntry) {
  const IAMContext iam_ctx(RunEnv("dev"), Role("devops"), Color(), unselected());
  EXPECT_EQ(iam::Restore(iam_ctx).type().hash_key(), "iam_restore");
}

// --info prints from the table, and needs no sign-in: the defaults here select no provider.
TEST(Dispatch, InfoIsPrintedFromTheTable) {
  struct Case {
    std::string resource;
    CliCommand command;
    std::string expected;
  };
  // The example line is put together from both names: "config" with BUILD_CACHE gives "zelko
  // config build-cache", and "ui" with UI gives "zelko ui ui".
  const std::vector<Case> cases{
      {"config", vocab::BUILD_CACHE,
       "Command: build-cache\nOptional parameters: info, skip-upgrade, debug, profile, dry-run, output\nExample: zelko config "
       "build-cache --env dev\n\n\nMakes zelko log-in to every account/region and build out a local cache for uber "
       "fast zelko usage. The cache will auto-build on its own with usage.\n\n"},
      {"config", vocab::DUMP,
       "Command: dump\nOptional parameters: info, prompt, env, role, prefix, out, skip-upgrade, debug, profile\n"
       "Example: zelko config dump --env dev --prefix /app/demo-time --out /tmp/out_file.json\n\n\nDump a series of "
       "PS Values by a queried prefix as JSON, or output to a file.\n\n"},
      // The resource's own command: its options, the resource's help.
      {"ui", vocab::UI,
       "Command: ui\nOptional parameters: info, env, skip-upgrade, debug, profile, port\nExample: zelko ui ui --env dev"
       "\n\n\nLoads the Zelko UI in your default browser.\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.name());
    CoutCapture cap;
    print_command_info(c.resource, c.command, Color());
    EXPECT_EQ(cap.out.str(), c.expected);
  }
}

TEST(Dispatch, ContextQueriesUseTruthOfOptions) {
  const ZelkoContext ctx = context_for({"login", "sandbox", "--role", "dev"});
  const auto set = ctx.find_matching_optional_arguments(vocab::help_commands());
  // An assertion that stops the test, because set[0] must not be read from an empty result.
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0], vocab::ROLE);
  EXPECT_TRUE(ctx.has_optional_arguments(vocab::ROLE));
  EXPECT_FALSE(ctx.has_optional_arguments(vocab::INFO));

  // An option typed with an empty value counts as not given, although the parser did see it.
  const ZelkoContext empty_role = context_for({"login", "sandbox", "--role", ""});
  EXPECT_FALSE(empty_role.has_optional_arguments(vocab::ROLE));
}

TEST(Pools, AllSessionsAreKeyedByFullNameOfEachMatchingRole) {
  CLIDefaults d = CLIDefaults::unconfigured();
  d.region = "us-west-2";
  auto role = [](const char* env, const char* name) {
    return AssumableRole{"111111111111", RunEnv(env), Role(name, std::string("zelko-") + env + "-" + name),
                         std::string("bastion"), std::nullopt};
  };
  // Four roles lead to two sessions: dba is not the role asked for, and the second dev devops has
  // the same full name as the first. asked ends with two entries as well, so the repeated role
  // causes no second request.
  d.assumable_roles = {role("dev", "devops"), role("prod", "devops"), role("dev", "dba"), role("dev", "devops")};
  std::mutex m;
  std::vector<std::string> asked;
  auto sessions = collect_sessions<std::string>(d, Role("devops"), [&](const GlobalEnvironment& env) {
    // The lock keeps asked intact if the function is called from several threads at once.
    std::lock_guard lock(m);
    asked.push_back(env.cache_key());
    return "session-for-" + env.role.run_env.env;
  });
  EXPECT_EQ(sessions, (std::map<std::string, std::string>{{"zelko-dev-devops", "session-for-dev"},
                                                          {"zelko-prod-devops", "session-for-prod"}}));
  // The order of the requests is not part of the contract, so the keys are sorted before they are
  // compared. Each key is the role's full name followed by the region.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"zelko-dev-devops-us-west-2", "zelko-prod-devops-us-west-2"}));
}

TEST(Pools, AFailedSessionRequestPropagates) {
  CLIDefaults d = CLIDefaults::unconfigured();
  d.assumable_roles = {AssumableRole{"1", RunEnv("dev"), Role("devops", std::string("zelko-dev-devops")),
                                     std::nullopt, std::nullopt}};
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void.
  EXPECT_THROW(collect_sessions<int>(d, Role("devops"),
                                     [](const GlobalEnvironment&) -> int { throw InvalidSessionError("expired"); }),
               InvalidSessionError);
}

// The failing task counts itself before it throws, so a total of 2 right after the call shows that
// both tasks ran and that the exception stayed inside warm_up.
TEST(Pools, WarmUpWaitsForEveryTaskAndSwallowsFailures) {
  std::atomic<int> ran{0};
  warm_up({[&] { ++ran; }, [&] {
             ++ran;
             throw std::runtime_error("no client");
           }});
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace zelko
