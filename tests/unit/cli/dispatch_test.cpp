#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "cli/factories.hpp"
#include "cli/parser.hpp"
#include "cli/pools.hpp"
#include "util/not_implemented_error.hpp"
#include "util/session_error.hpp"

namespace zelko {
namespace {

struct CoutCapture {
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  ~CoutCapture() { std::cout.rdbuf(old); }
};

ZelkoContext context_for(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "zelko");
  ParsedArgs args = parse_args(argv);
  auto resource = find_resource(args.resource);
  auto command = find_command(args.command);
  if (!command) command = resource;
  auto selected = AssumableRole::default_from_role_env(Role("devops"), RunEnv("dev"));
  return ZelkoContext(false, resource, command, RunEnv("dev"), selected, args);
}

CLIDefaults unselected() { return CLIDefaults::unconfigured(); }

template <typename T>
bool is(const ResourceFactory* f) {
  return dynamic_cast<const T*>(f) != nullptr;
}

TEST(Dispatch, RulesPickTheResourceFactory) {
  struct Case {
    std::vector<std::string> argv;
    std::function<bool(const ResourceFactory*)> check;
    const char* expected;
  };
  const std::vector<Case> cases{
      {{"config", "get", "--info"}, is<ConfigFactory>, "config"},
      {{"iam", "restore", "--info"}, is<IAMFactory>, "iam"},
      {{"login"}, is<HelpFactory>, "help (through the resource)"},
      {{"login", "sandbox"}, is<HelpFactory>, "help"},
      {{"--configure"}, is<HelpFactory>, "help (through the flag)"},
      {{"login", "sandbox", "--role", "x"}, is<HelpFactory>, "help"},
      {{"--version"}, is<MaintenanceFactory>, "maintenance"},
      {{"--upgrade"}, is<MaintenanceFactory>, "maintenance"},
      {{"ui"}, is<UIFactory>, "ui"},
      {{"ui", "run", "--info"}, is<UIFactory>, "ui"},
      // get is a config command name, but the resource is ots.
      {{"ots", "get", "--info"}, is<OTSFactory>, "ots"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    const ZelkoContext ctx = context_for(c.argv);
    CommandFactory factory(ctx, unselected());
    auto chosen = factory.resource_factory();
    EXPECT_TRUE(c.check(chosen.get())) << c.expected;
  }
}

TEST(Dispatch, NothingToDispatchEndsWithTheSyntaxMessage) {
  for (const auto& argv : std::vector<std::vector<std::string>>{{}, {"config"}, {"iam"}, {"--skip-upgrade"}}) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    const ZelkoContext ctx = context_for(argv);
    CommandFactory factory(ctx, unselected());
    CoutCapture cap;
    try {
      factory.resource_factory();
      ADD_FAILURE() << "expected the run to end";
    } catch (const ExitRequest& e) {
      EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(cap.out.str(),
              "\nERROR: >> Proper zelko syntax is `zelko <resource> <command> --options`. For example `zelko config "
              "get`. Either resource or command were not supplied.\n");
  }
}

TEST(Dispatch, UnselectedProviderIsAbsorbedOnlyOnTheMaintenancePath) {
  {
    const ZelkoContext ctx = context_for({"--version"});
    CommandFactory factory(ctx, unselected());
    EXPECT_NO_THROW(factory.resource_factory());
  }
  for (const auto& argv : std::vector<std::vector<std::string>>{{"config", "get"}, {"iam", "export"}, {"ots", "put"}}) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    const ZelkoContext ctx = context_for(argv);
    CommandFactory factory(ctx, unselected());
    try {
      factory.resource_factory();
      ADD_FAILURE() << "expected the session layer to refuse";
    } catch (const NotImplementedError& e) {
      EXPECT_STREQ(e.what(), "You have not selected a provider, please run `zelko --configure` first.");
    }
  }
}

TEST(Dispatch, ResourceFactoriesNameTheCommandsTheyKnow) {
  auto defaults = unselected();
  auto iam_ctx = std::make_shared<const IAMContext>(RunEnv("dev"), Role("devops"), false, defaults);
  auto ots_ctx = std::make_shared<const OTSContext>(RunEnv("dev"), Role("devops"), defaults);
  struct Case {
    std::function<std::unique_ptr<Command>()> build;
    std::string message;
  };
  const std::vector<Case> cases{
      {[&] { return IAMFactory(CliCommand("nope"), iam_ctx).instance(); },
       "nope is not a valid IAM command. You must select from: [[export, restore]]. Try using --help for more info."},
      {[&] { return OTSFactory(CliCommand("list"), ots_ctx, false).instance(); },
       "list is not a valid 'ots' command. You must select from: [[get, put]]. Try using --help for more info."},
  };
  for (const auto& c : cases) {
    CoutCapture cap;
    EXPECT_THROW(c.build(), ExitRequest);
    EXPECT_EQ(cap.out.str(), "\nERROR: >> " + c.message + "\n");
  }
}

TEST(Dispatch, KnownCommandsAreBuiltWithTheirEntry) {
  auto defaults = unselected();
  auto iam_ctx = std::make_shared<const IAMContext>(RunEnv("dev"), Role("devops"), false, defaults);
  auto cmd = IAMFactory(vocab::IAM_RESTORE, iam_ctx).instance();
  EXPECT_EQ(cmd->type().hash_key(), "iam_restore");
}

// A factory built for --info only has no services: its commands print help, and running one
// ends with a clear line rather than failing on a missing service.
TEST(Dispatch, HelpOnlyCommandsRefuseToRun) {
  const ZelkoContext ctx = context_for({"config", "build-cache"});
  auto config_ctx = std::make_shared<const ConfigContext>(RunEnv("dev"), Role("devops"), ctx.args, unselected());
  auto cmd = ConfigFactory(vocab::BUILD_CACHE, config_ctx, false).instance();
  std::ostringstream err;
  std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
  try {
    cmd->execute();
    ADD_FAILURE() << "expected the run to end";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.status, 1);
  }
  std::cerr.rdbuf(old);
  EXPECT_EQ(err.str(), "`zelko config build-cache` is not available in this build.\n");
}

TEST(Dispatch, ContextQueriesUseTruthOfOptions) {
  const ZelkoContext ctx = context_for({"login", "sandbox", "--role", "dev"});
  const auto set = ctx.find_matching_optional_arguments(vocab::help_commands());
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0], vocab::ROLE);
  EXPECT_TRUE(ctx.has_optional_arguments(vocab::ROLE));
  EXPECT_FALSE(ctx.has_optional_arguments(vocab::INFO));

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
  d.assumable_roles = {role("dev", "devops"), role("prod", "devops"), role("dev", "dba"), role("dev", "devops")};
  std::mutex m;
  std::vector<std::string> asked;
  auto sessions = collect_sessions<std::string>(d, Role("devops"), [&](const GlobalEnvironment& env) {
    std::lock_guard lock(m);
    asked.push_back(env.cache_key());
    return "session-for-" + env.role.run_env.env;
  });
  EXPECT_EQ(sessions, (std::map<std::string, std::string>{{"zelko-dev-devops", "session-for-dev"},
                                                          {"zelko-prod-devops", "session-for-prod"}}));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"zelko-dev-devops-us-west-2", "zelko-prod-devops-us-west-2"}));
}

TEST(Pools, AFailedSessionRequestPropagates) {
  CLIDefaults d = CLIDefaults::unconfigured();
  d.assumable_roles = {AssumableRole{"1", RunEnv("dev"), Role("devops", std::string("zelko-dev-devops")),
                                     std::nullopt, std::nullopt}};
  EXPECT_THROW(collect_sessions<int>(d, Role("devops"),
                                     [](const GlobalEnvironment&) -> int { throw InvalidSessionError("expired"); }),
               InvalidSessionError);
}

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
