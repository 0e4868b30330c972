// The role-limited view over an in-memory Parameter Store and name table.

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "fake_cloud.hpp"
#include "svc/config_view.hpp"
#include "util/background_work.hpp"

namespace zelko::test {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Checks what one role may see: its namespaces, names and keys, and the completer and tree built
// from them. The rig adds a shared ConfigService and a seeded name table to the basic rig, and
// each view it makes starts without memos but uses the same local cache. Making a second view
// therefore stands for a later run. Role parameters must be put before the first question that
// needs them, because the answers are then kept in the memo and the local cache.
struct ViewRig : ServiceRig {
  // Built before the constructor body fills the table, which works because names are loaded on the
  // first question. Tests also ask it directly for the list without role limits.
  std::shared_ptr<ConfigService> config = service();

  // The set holds deliberate edge cases: /app/orders/db is both a name and the parent of another,
  // and /apple/x shares the text "/app" without lying under /app/.
  explicit ViewRig(const Names& names = {"/app/orders/db", "/app/orders/db/host", "/app/orders/url", "/app/web",
                                         "/apple/x", "/infra/tf", "/shared/db/pw", "/shared/dd"}) {
    for (const auto& n : names) table->set(n, ConfigState::ACTIVE, 100);
  }

  std::unique_ptr<RBACLimitedConfigView> view(const std::string& role = "dev",
                                              std::optional<std::string> profile = std::nullopt) const {
    ConfigViewOptions o;
    // Uses the rig's clock for memos, so tests can let 500 seconds pass without waiting.
    o.memo_clock = clock.memo();
    return std::make_unique<RBACLimitedConfigView>(Role(role), cache("view"), ssm(), config, std::move(profile), o);
  }
};

// ---- namespaces -----------------------------------------------------------------------

TEST(AuthorizedNamespaces, SortedAndListingNamesUnderEachInTurn) {
  ViewRig rig;
  rig.cloud->put("/zelko/rbac/dev/namespaces", R"(["/shared/", "/app/"])");
  const auto view = rig.view();
  // The parameter lists /shared/ first, but the namespaces come back sorted, and the names follow
  // that order. The trailing slash of /app/ keeps /apple/x out.
  EXPECT_EQ(view->get_authorized_namespaces(), (Names{"/app/", "/shared/"}));
  EXPECT_EQ(view->get_config_names(),
            (Names{"/app/orders/db", "/app/orders/db/host", "/app/orders/url", "/app/web", "/shared/db/pw", "/shared/dd"}));
}

TEST(AuthorizedNamespaces, RoleWithoutParameterSeesEveryRootAndKeepsThemLocally) {
  ViewRig rig;
  const auto view = rig.view("devops");
  // With no parameter for the role, the roots of the known names take the place of its namespaces.
  const Names roots{"/app", "/apple", "/infra", "/shared"};
  EXPECT_EQ(view->get_authorized_namespaces(), roots);
  EXPECT_EQ(rig.cache("view").get_val("devops-authed-nses"), nlohmann::json(roots));
  // Roots carry no trailing "/", so /app also takes in /apple/x, as any text prefix would.
  EXPECT_EQ(view->get_config_names(),
            (Names{"/app/orders/db", "/app/orders/db/host", "/app/orders/url", "/app/web", "/apple/x", "/apple/x",
                   "/infra/tf", "/shared/db/pw", "/shared/dd"}));

  // A new view (no memo) answers from the local cache without asking Parameter Store.
  const auto calls = rig.cloud->calls("GetParameter", "/zelko/rbac/devops/namespaces");
  EXPECT_EQ(calls, 1U);
  // The view is new, so this answer cannot come from a memo. The unchanged call count below shows
  // it came from the local cache.
  EXPECT_EQ(rig.view("devops")->get_authorized_namespaces(), roots);
  EXPECT_EQ(rig.cloud->calls("GetParameter", "/zelko/rbac/devops/namespaces"), calls);
}

TEST(AuthorizedNamespaces, RememberedFor500SecondsUntilMemosAreCleared) {
  ViewRig rig;
  rig.cloud->put("/zelko/rbac/dev/namespaces", R"(["/app/"])");
  const auto view = rig.view();
  ASSERT_EQ(view->get_authorized_namespaces(), (Names{"/app/"}));
  // The local cache is changed underneath; only a forgotten memo reads it again.
  rig.cache("view").write("dev-authed-nses", R"(["/shared/"])");
  rig.clock.advance(499s);
  EXPECT_EQ(view->get_authorized_namespaces(), (Names{"/app/"}));
  // Clearing drops only the memo. The local cache stays and supplies the changed list, although
  // Parameter Store still says /app/.
  view->clear_memos();
  EXPECT_EQ(view->get_authorized_namespaces(), (Names{"/shared/"}));
  rig.cache("view").write("dev-authed-nses", R"(["/infra/"])");
  // The limit counts from the reload just above, so 501 seconds are needed again, not one more
  // after the earlier 499.
  rig.clock.advance(501s);
  EXPECT_EQ(view->get_authorized_namespaces(), (Names{"/infra/"}));
}

TEST(AuthorizedNamespaces, ValueThatIsNotAJsonListOfTextsFails) {
  // Three ways to be wrong: not JSON at all, JSON but not a list, and a list whose elements are
  // not text.
  for (const char* bad : {"/app/", R"({"a": 1})", "[1, 2]"}) {
    SCOPED_TRACE(bad);
    ViewRig rig;
    rig.cloud->put("/zelko/rbac/dev/namespaces", bad);
    EXPECT_EQ(value_error_of([&] { rig.view()->get_authorized_namespaces(); }),
              "Invalid value found at path: /zelko/rbac/dev/namespaces. It must be a valid json List[str]");
  }
}

// ---- names ------------------------------------------------------------------------------

TEST(ConfigNames, EmptyNamespaceListMeansNoLimit) {
  ViewRig rig;
  // An empty list differs from a missing parameter: a missing one is replaced by the roots, an
  // empty one lifts the limit.
  rig.cloud->put("/zelko/rbac/dev/namespaces", "[]");
  const auto view = rig.view();
  EXPECT_EQ(view->get_config_names(), rig.config->get_parameter_names());
  // One level without a prefix lists the namespaces themselves, and here there are none.
  EXPECT_EQ(view->get_config_names(std::nullopt, true), Names{});
  EXPECT_EQ(view->get_config_names(std::string("/infra")), (Names{"/infra/tf"}));
}

TEST(ConfigNames, PrefixOutsideTheNamespacesFailsNamingIt) {
  ViewRig rig;
  rig.cloud->put("/zelko/rbac/dev/namespaces", R"(["/shared/"])");
  const auto view = rig.view();
  // A prefix outside the role's namespaces is an error rather than an empty result, so it cannot
  // be mistaken for a place without names.
  EXPECT_EQ(value_error_of([&] { view->get_config_names(std::string("/app/orders")); }),
            "Provided prefix of /app/orders is not in a valid authorized namespace.");
  EXPECT_EQ(view->get_config_names(std::string("/shared/db")), (Names{"/shared/db/pw"}));
}

TEST(ConfigNames, OverlappingNamespacesListNamesOncePerNamespace) {
  ViewRig rig;
  rig.cloud->put("/zelko/rbac/dev/namespaces", R"(["/app/orders/", "/app/"])");
  // The namespaces sort to /app/ and then /app/orders/. The first gives four names and the second
  // repeats three of them, seven in all.
  EXPECT_EQ(rig.view()->get_config_names(),
            (Names{"/app/orders/db", "/app/orders/db/host", "/app/orders/url", "/app/web", "/app/orders/db",
                   "/app/orders/db/host", "/app/orders/url"}));
}

TEST(ConfigNames, OneLevel) {
  ViewRig rig;
  rig.cloud->put("/zelko/rbac/dev/namespaces", R"(["/shared/", "/app/"])");
  const auto view = rig.view();
  struct Case {
    std::optional<std::string> prefix;
    Names expected;
  };
  // One level means names directly below the prefix, with or without its trailing slash.
  // /app/orders gives db and url but not db/host. /app/ gives only web, since orders is a
  // directory and not a name. Without a prefix the namespaces are listed.
  for (const auto& c : {Case{"/app/orders", {"/app/orders/db", "/app/orders/url"}},
                        Case{"/app/orders/", {"/app/orders/db", "/app/orders/url"}},
                        Case{"/app/orders/db", {"/app/orders/db/host"}},
                        Case{"/app/", {"/app/web"}},
                        Case{std::nullopt, {"/app/", "/shared/"}}}) {
    SCOPED_TRACE(c.prefix.value_or("(none)"));
    EXPECT_EQ(view->get_config_names(c.prefix, true), c.expected);
  }
}

// ---- keys -------------------------------------------------------------------------------

TEST(AuthorizedKeys, RoleKeysWithIdsInListOrder) {
  ViewRig rig;
  rig.cloud->put("/zelko/rbac/dev/keys", R"(["dba", "app"])");
  rig.cloud->put("/zelko/kms/app-key-id", "id-app");
  rig.cloud->put("/zelko/kms/dba-key-id", "id-dba");
  const auto view = rig.view();
  const RunEnv dev("dev");
  // Keys keep the order of the parameter, unlike namespaces, which are sorted.
  EXPECT_EQ(view->get_authorized_kms_keys(), (Names{"dba", "app"}));
  EXPECT_EQ(view->get_authorized_kms_keys_full(dev), (std::vector<KmsKey>{{"id-dba", "dba"}, {"id-app", "app"}}));
  EXPECT_EQ(rig.cache("view").get_val("kms-app-dev"), "id-app");
  // The key list is cached as the parameter's text, space included, and not as a parsed list.
  EXPECT_EQ(rig.cache("view").get_val("dev-authed-keys"), R"(["dba", "app"])");
}

TEST(AuthorizedKeys, ProfileModeReadsProfileKeysButNamesTheRolePathWhenMissing) {
  ViewRig rig;
  // The role has a usable key list, so the failure below shows that a view with a profile does not
  // fall back to it.
  rig.cloud->put("/zelko/rbac/dev/keys", R"(["dba"])");
  EXPECT_EQ(value_error_of([&] { rig.view("dev", "zelko-dev")->get_authorized_kms_keys(); }),
            "Invalid value found at path: /zelko/rbac/dev/keys. It must be a valid json List[str]");
  // The call counts tell which path was read, which the message cannot, since it carries the
  // role's path.
  EXPECT_EQ(rig.cloud->calls("GetParameter", "/zelko/rbac/profile/keys"), 1U);
  EXPECT_EQ(rig.cloud->calls("GetParameter", "/zelko/rbac/dev/keys"), 0U);

  rig.cloud->put("/zelko/rbac/profile/keys", R"(["app"])");
  EXPECT_EQ(rig.view("dev", "zelko-dev")->get_authorized_kms_keys(), (Names{"app"}));
}

TEST(AuthorizedKeys, MissingRoleKeysFailWithoutFallback) {
  ViewRig rig;
  // Missing keys have no default, unlike missing namespaces, and are reported as an invalid value.
  EXPECT_EQ(value_error_of([&] { rig.view()->get_authorized_kms_keys(); }),
            "Invalid value found at path: /zelko/rbac/dev/keys. It must be a valid json List[str]");
}

TEST(AuthorizedKeys, KeyOutsideTheRoleFailsBeforeAnyParameterStoreCall) {
  ViewRig rig;
  rig.cloud->put("/zelko/rbac/dev/keys", R"(["app"])");
  // The key id exists, so the refusal can only come from the role's own list.
  rig.cloud->put("/zelko/kms/dba-key-id", "id-dba");
  const auto view = rig.view();
  ASSERT_EQ(view->get_authorized_kms_keys(), (Names{"app"}));  // now in the local cache
  const auto before = rig.cloud->total_calls();
  EXPECT_EQ(value_error_of([&] { view->get_authorized_key_id("dba", RunEnv("dev")); }),
            "You do not have access to encrypt with the KMS key: dba");
  // The role check uses the locally held list and comes before the id lookup, so a refused key
  // costs no call.
  EXPECT_EQ(rig.cloud->total_calls(), before);
}

// ---- completer and tree -------------------------------------------------------------------

TEST(ConfigCompleter, WholeLineMatchedAnywhereBuiltOnceAndExtendedByCommands) {
  ViewRig rig;
  rig.cloud->put("/zelko/rbac/dev/namespaces", R"(["/app/"])");
  const auto view = rig.view();
  const auto completer = view->get_config_completer();
  const WordCompleter snap = completer->live();
  EXPECT_TRUE(snap.sentence);
  EXPECT_TRUE(snap.match_middle);
  EXPECT_EQ(snap.candidates("orders/d"), (Names{"/app/orders/db", "/app/orders/db/host"}));
  // The whole line is one word to be completed, so the word starts at 0 even after "get ".
  EXPECT_EQ(snap.word_start("get /app/or"), 0U);

  // Names listed after it was built reach it only through commands.
  rig.table->set("/app/new", ConfigState::ACTIVE, 200);
  EXPECT_EQ(view->get_config_completer(), completer);
  // The completer was built once and returned again, so a name added to the table afterwards is
  // not in it.
  EXPECT_TRUE(completer->candidates("new").empty());

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it while threads run.
    threads.emplace_back([&completer, t] {
      for (int i = 0; i < 50; ++i) completer->add_word("/app/t" + std::to_string(t) + "/" + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  // Four names under /app/ at the start plus 8 × 50 added ones. A lost update between threads
  // would make the total smaller.
  EXPECT_EQ(completer->size(), 4U + 400U);
  completer->add_word("/app/orders/db");
  EXPECT_EQ(completer->size(), 404U) << "a known name is not added twice";
  completer->remove_word("/app/web");
  EXPECT_FALSE(view->get_config_completer()->contains("/app/web"));
  EXPECT_EQ(view->get_config_completer()->candidates("t7/49"), (Names{"/app/t7/49"}));
}

TEST(ConfigCompleter, StartsFromTheLocalListAndTakesLaterChangesFromTheBackground) {
  ViewRig rig;
  rig.cloud->put("/zelko/rbac/dev/namespaces", R"(["/app/"])");
  // This load is the first scan and fills the local list that the next view starts from.
  ASSERT_EQ(rig.view()->get_config_names().size(), 4U);  // the local list, as an earlier run left it

  // Changed by others since; the question for it is held, as a slow network would hold it.
  rig.table->set("/app/new", ConfigState::ACTIVE, std::numeric_limits<long long>::max());
  rig.table->set("/infra/new", ConfigState::ACTIVE, std::numeric_limits<long long>::max());
  // The latest possible change time puts the deletion after any write time, so the background scan
  // is sure to report it.
  rig.table->set("/app/web", ConfigState::DELETED, std::numeric_limits<long long>::max());
  // Held before the view is made, so the background question cannot be answered before the checks
  // on the local list.
  rig.table->hold();
  auto view = rig.view();
  const auto completer = view->get_config_completer();
  // Taken before the changes and asked again at the end, so it must follow later updates rather
  // than keep a copy.
  const WordCompleter prompt = completer->live();
  EXPECT_EQ(prompt.candidates("/app/"), (Names{"/app/orders/db", "/app/orders/db/host", "/app/orders/url", "/app/web"}));
  // The command works meanwhile.
  completer->add_word("/app/made-here");
  completer->remove_word("/app/orders/url");

  // The run may end while the question is still held: it does not wait for the answer.
  view.reset();
  EXPECT_TRUE(any_let_go());
  rig.table->open();
  // Polls for up to 3000 × 10 ms, or 30 seconds, and stops as soon as the new name arrives,
  // because the answer comes on another thread.
  for (int i = 0; i < 3000 && !completer->contains("/app/new"); ++i) std::this_thread::sleep_for(10ms);
  // The refresh must not undo the commands: /app/orders/url stays removed although the table lists
  // it as active, and /app/made-here stays although the table does not know it. /app/web goes
  // because the table reports it deleted.
  EXPECT_EQ(prompt.candidates("/app/"),
            (Names{"/app/new", "/app/orders/db", "/app/orders/db/host", "/app/made-here"}));
  EXPECT_EQ(rig.table->scans().size(), 2U);
}

TEST(ConfigCompleter, AFailedRefreshLeavesTheLocalList) {
  ViewRig rig;
  rig.cloud->put("/zelko/rbac/dev/namespaces", R"(["/shared/"])");
  ASSERT_EQ(rig.view()->get_config_names(), (Names{"/shared/db/pw", "/shared/dd"}));
  // Switched on after the local list is stored, so only the background question meets the fault.
  rig.table->fail();
  auto view = rig.view();
  const auto completer = view->get_config_completer();
  // Waits until the failing question has been sent. Without this the check could pass before any
  // refresh had been tried.
  ASSERT_TRUE(rig.table->wait_for_scans(2));
  view.reset();
  EXPECT_EQ(completer->candidates("/shared"), (Names{"/shared/db/pw", "/shared/dd"}));
}

TEST(ConfigOrchard, LeavesBeforeDirectoriesThenByName) {
  const auto orchard = ConfigOrchard::from_names({"/app/a/b", "/app/c"});
  ASSERT_EQ(orchard.trees.size(), 1U);
  const ConfigTreeData& app = orchard.trees[0];
  EXPECT_EQ(app.full_name, "/app");
  EXPECT_EQ(app.node_name, "app");
  EXPECT_EQ(app.dir_name, "/");
  ASSERT_EQ(app.children.size(), 2U);
  // The fields are full name, own name, parent directory with its trailing slash, and children.
  // The leaf c comes before the directory a although a sorts first by name.
  EXPECT_EQ(app.children[0], (ConfigTreeData{"/app/c", "c", "/app/", {}}));
  EXPECT_EQ(app.children[1], (ConfigTreeData{"/app/a", "a", "/app/", {{"/app/a/b", "b", "/app/a/", {}}}}));
}

TEST(ConfigOrchard, RootsOrderedLikeChildrenAndDeepAncestorsFilledIn) {
  const auto orchard = ConfigOrchard::from_names({"/zeta", "/app/x/y/z", "/beta/q", "/alpha"});
  Names roots;
  for (const auto& t : orchard.trees) roots.push_back(t.full_name);
  // The leaves /alpha and /zeta come first and then the directories /app and /beta, each group
  // sorted by name.
  EXPECT_EQ(roots, (Names{"/alpha", "/zeta", "/app", "/beta"}));
  // Index 2 is /app, and the two steps down pass /app/x to /app/x/y. Neither was given as a name,
  // so both were created as ancestors of z.
  const ConfigTreeData& y = orchard.trees[2].children.at(0).children.at(0);
  EXPECT_EQ(y.full_name, "/app/x/y");
  EXPECT_EQ(y.dir_name, "/app/x/");
  EXPECT_EQ(y.children, (std::vector<ConfigTreeData>{{"/app/x/y/z", "z", "/app/x/y/", {}}}));
}

TEST(ConfigOrchard, JsonKeysInRecordOrder) {
  // A plain nlohmann json object sorts its keys, which would put children first. The ordered form
  // keeps the order in which they are added.
  const auto json = ConfigOrchard::from_names({"/app/c"}).to_ordered_json();
  EXPECT_EQ(json.dump(),
            R"({"trees":[{"full_name":"/app","node_name":"app","dir_name":"/","children":)"
            R"([{"full_name":"/app/c","node_name":"c","dir_name":"/app/","children":[]}]}]})");
}

TEST(ConfigOrchard, ViewBuildsItFromTheVisibleNames) {
  ViewRig rig;
  rig.cloud->put("/zelko/rbac/dev/namespaces", R"(["/shared/"])");
  const auto orchard = rig.view()->get_config_orchard();
  ASSERT_EQ(orchard.trees.size(), 1U);
  // The root is built from the names, so it has no trailing slash although the namespace is
  // written as /shared/.
  EXPECT_EQ(orchard.trees[0].full_name, "/shared");
  EXPECT_EQ(orchard.trees[0].children.size(), 2U);  // dd (leaf), db (directory)
  EXPECT_EQ(orchard.trees[0].children[0].full_name, "/shared/dd");
}

}  // namespace
}  // namespace zelko::test
