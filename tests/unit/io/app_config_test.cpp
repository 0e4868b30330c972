// The declarative application file: locating it, loading it with its imports, the checks that
// end the run, name normalisation, the written key order, and the name arithmetic of merged
// values and the replicate-from shorthand.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"
#include "util/key_utils.hpp"
#include "io/utils.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::CoutCapture;
using test::exit_status_of;
using Names = std::vector<std::string>;

// Runs each test in a fresh working directory, since the default locations are relative.
class AppConfig : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the old one is saved before the switch.
  // TearDown puts it back before the fixture's members, the temporary directory among them, are
  // destroyed.
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(old_); }

  // A bare file name has no parent to create. Binary mode writes the text byte for byte, and the
  // temporary stream closes at the end of the statement, so the file is complete when the loader
  // opens it. An existing file is replaced.
  static void write(const std::string& path, const std::string& text) {
    if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // The load's exit status (nothing when it returned) and everything it printed.
  static std::pair<std::optional<int>, std::string> failing_load(const std::string& path) {
    CoutCapture out;
    const auto status = exit_status_of([&] { (void)Utils().get_ci_config(path); });
    return {status, out.str()};
  }

  static json load(const std::string& path) {
    CoutCapture quiet;
    return Utils().get_ci_config(path);
  }

 private:
  // dir must stay declared above dir_, because members are initialised in declaration order and
  // dir_ takes its value from dir.
  test::TempDir dir{"zelko-appcfg-"};
  const fs::path dir_ = dir.path();
  fs::path old_;
};

// Files appear from the lowest priority to the highest, so each must take over from the one
// before: .zelko/zelko.json, then config/zelko.json, then zelko.json. With none present the answer
// is still zelko.json.
TEST_F(AppConfig, DefaultLocationIsTheFirstExistingCandidate) {
  EXPECT_EQ(Utils::find_zelko_json(), "zelko.json");
  write(".zelko/zelko.json", "{}");
  EXPECT_EQ(Utils::find_zelko_json(), ".zelko/zelko.json");
  write("config/zelko.json", "{}");
  EXPECT_EQ(Utils::find_zelko_json(), "config/zelko.json");
  fs::create_directories("zelko.json");  // a directory is not a file to use
  EXPECT_EQ(Utils::find_zelko_json(), "config/zelko.json");
  fs::remove("zelko.json");
  write("zelko.json", "{}");
  EXPECT_EQ(Utils::find_zelko_json(), "zelko.json");
}

TEST_F(AppConfig, LoadsNormalisedNamesUnderTheTwig) {
  write("zelko.json", R"({"twig": "/app/demo-time", "app_zels": ["db/host", "/db/port", "/app/demo-time/api-key"],
                          "shared_zels": ["replicated/token"], "replicate_zels": {"/app/other/a": "/app/demo-time/a"},
                          "service": {"kept": true}})");
  const json config = load("zelko.json");
  // Three spellings end up under the twig: db/host gets it in front, /db/port loses its leading
  // slash first, and /app/demo-time/api-key already starts with it and stays as written.
  EXPECT_EQ(config["app_zels"], json(Names{"/app/demo-time/db/host", "/app/demo-time/db/port", "/app/demo-time/api-key"}));
  EXPECT_EQ(config["shared_zels"], json(Names{"/app/demo-time/replicated/token"}));
  EXPECT_EQ(config["service"], json({{"kept", true}}));
  const Utils u;
  // The twig was written without a trailing slash; the namespace comes back with one, and the
  // service name is its last segment.
  EXPECT_EQ(u.get_namespace(config), "/app/demo-time/");
  EXPECT_EQ(Utils::get_service_name(u.get_namespace(config)), "demo-time");
}

// Without a twig, /app/svc_1/db/host supplies the namespace /app/svc_1/, which then completes the
// relative x. The absent shared_zels block is filled in as an empty list.
TEST_F(AppConfig, NamespaceComesFromAppNamesWithoutATwig) {
  write("zelko.json", R"({"app_zels": ["/app/svc_1/db/host", "x"]})");
  const json config = load("zelko.json");
  EXPECT_EQ(config["app_zels"], json(Names{"/app/svc_1/db/host", "/app/svc_1/x"}));
  EXPECT_EQ(config["shared_zels"], json::array());
}

// The import directory is the config path without its extension, so common.json is read from
// config/zelko/common.json. never.json is not on disk, and since a missing import ends the run,
// following it would fail the load.
TEST_F(AppConfig, ImportsComeFromTheDirectoryNamedAfterTheFile) {
  write("config/zelko.json", R"({"twig": "/app/svc/", "app_zels": ["a"], "import": ["common.json"],
                                 "replicate_zels": {"/app/x/1": "/app/svc/1"}})");
  // Its own import list is appended, never followed.
  write("config/zelko/common.json", R"({"app_zels": ["b"], "import": ["never.json"],
                                        "replicate_zels": {"/app/x/2": "/app/svc/2"}, "merged_zels": {"/app/svc/m": "v"}})");
  CoutCapture out;
  const json config = Utils().get_ci_config("config/zelko.json");
  EXPECT_NE(out.str().find("Loading imported config: config/zelko/common.json"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("never.json\n"), std::string::npos);
  // The imported file has no twig, so its b is completed with the one from the main file.
  EXPECT_EQ(config["app_zels"], json(Names{"/app/svc/a", "/app/svc/b"}));
  EXPECT_EQ(config["import"], json(Names{"common.json", "never.json"}));
  EXPECT_EQ(config["replicate_zels"], json({{"/app/x/1", "/app/svc/1"}, {"/app/x/2", "/app/svc/2"}}));
  EXPECT_EQ(config["merged_zels"], json({{"/app/svc/m", "v"}}));
}

// Blocks are handled in the order they are written (mappings, merge keys, template variables):
// the loaded file keeps it, an import's entries following the main file's.
TEST_F(AppConfig, BlocksKeepTheOrderOfTheFile) {
  // The keys are written against alphabetical order, z before a and url before dsn, so a container
  // that sorts its keys would fail here. /shared/m/extra would sort between the two shared names
  // but has to come last.
  write("zelko.json", R"({"twig": "/app/svc/", "import": ["more.json"],
                          "replicate_zels": {"/shared/z/team": "/app/svc/team", "/shared/a/service": "/app/svc/service"},
                          "merged_zels": {"/app/svc/url": "x", "/app/svc/dsn": "y"}})");
  write("zelko/more.json", R"({"replicate_zels": {"/shared/m/extra": "/app/svc/extra"}})");
  write("repl.json", R"({"replicate_zels": {"/shared/z/${team}": "/app/${service}/x", "/shared/b": "/app/a/b"}})");
  const auto keys = [](const auto& block) {
    Names out;
    for (const auto& [key, value] : block.items()) out.push_back(key);
    return out;
  };
  CoutCapture quiet;
  // auto keeps the type the loader returns; converting to the json alias would sort the keys and
  // lose the order under test.
  const auto config = Utils().get_ci_config("zelko.json");
  EXPECT_EQ(keys(config["replicate_zels"]), (Names{"/shared/z/team", "/shared/a/service", "/shared/m/extra"}));
  EXPECT_EQ(keys(config["merged_zels"]), (Names{"/app/svc/url", "/app/svc/dsn"}));
  EXPECT_EQ(keys(Utils().get_repl_config("repl.json")), (Names{"/shared/z/${team}", "/shared/b"}));
}

TEST_F(AppConfig, LoadFailuresEndTheRunWithTheirMessage) {
  struct Case {
    std::string name;
    std::string main;  // text of zelko.json (absent when empty)
    std::string import;  // text of zelko/extra.json (absent when empty)
    // This is searched for inside the output, so a row may stop short of the full message, for
    // instance before the parser's own error text.
    std::string expected;
  };
  // Blank text still creates a file, so it gives the empty-file message and not the missing-file
  // one. An empty twig does not fall back to the namespace of /app/svc/a; the load ends instead.
  // In the long-name row the namespace /app/svc/ has 9 characters and the name 2050, giving the
  // reported 2059, over the limit of 2048; the message quotes the first 9 + 51 = 60 of them.
  const std::vector<Case> cases = {
      {"missing file", "", "", "Path zelko.json is invalid. That file does not exist."},
      {"empty file", " \n", "", "File provided at: zelko.json cannot be empty."},
      {"not JSON", "{\"twig\": ", "", "Error decoding json in zelko.json. Invalid JSON detected. Caught error: "},
      {"no twig, no app_zels", R"({"shared_zels": []})", "",
       "You must specify an app_zels or twig block, or both, in your zelko.json file."},
      {"empty app_zels", R"({"app_zels": []})", "",
       "Invalid namespace provided, or unable to parse valid namespace from your app_zels block."},
      {"relative app_zels only", R"({"app_zels": ["db/host"]})", "",
       "Invalid namespace provided, or unable to parse valid namespace from your app_zels block."},
      {"empty twig", R"({"twig": "", "app_zels": ["/app/svc/a"]})", "",
       "Invalid namespace provided, or unable to parse valid namespace from your app_zels block."},
      {"app name twice", R"({"twig": "/app/svc/", "app_zels": ["a", "b", "a", "/a"]})", "",
       "Your configuration has duplicate keys: ['a']"},
      {"destination twice", R"({"twig": "/app/svc/", "replicate_zels": {"/app/x/1": "/app/svc/d", "/app/x/2": "/app/svc/d"}})",
       "", "Your configuration has duplicate values in your replicated values config: ['/app/svc/d']"},
      {"names not a list", R"({"twig": "/app/svc/", "app_zels": "a"})", "",
       "The app_zels block of your zelko.json must be a list of names."},
      {"missing import", R"({"twig": "/app/svc/", "import": ["extra.json"]})", "",
       "File at path zelko/extra.json does not exist or could not be read."},
      {"import not JSON", R"({"twig": "/app/svc/", "import": ["extra.json"]})", "[1,",
       "Error decoding json in zelko.json. Invalid JSON detected."},
      {"overlapping objects", R"({"twig": "/app/svc/", "import": ["extra.json"], "merged_zels": {"/app/svc/m": "1", "/app/svc/n": "2"}})",
       R"({"merged_zels": {"/app/svc/m": "3", "/app/svc/o": "4"}})",
       "Duplicate keys found between your configs. You may not have two instances of merged_zels with overlapping keys. "
       "Culprits: {'/app/svc/m'}"},
      // Within one file a JSON reader would keep only the last of the two.
      {"block twice", R"({"twig": "/app/svc/", "app_zels": ["a", "b"], "app_zels": ["c"]})", "",
       "Duplicate keys found in zelko.json: app_zels appears twice in one object, and only the last of them would be "
       "used."},
      {"destination twice in a block", R"({"twig": "/app/svc/", "merged_zels": {"/app/svc/m": "1", "/app/svc/m": "2"}})",
       "", "Duplicate keys found in zelko.json: /app/svc/m appears twice in one object"},
      {"key twice in an import", R"({"twig": "/app/svc/", "import": ["extra.json"]})",
       R"({"replicate_zels": {"/shared/a": "/app/svc/a"}, "replicate_zels": {}})",
       "Duplicate keys found in zelko/extra.json: replicate_zels appears twice in one object"},
      // Parameter Store refuses the name in every request: said once, before anything is read or written.
      {"name too long", R"({"twig": "/app/svc/", "app_zels": ["ok", ")" + std::string(2050, 'n') + R"("]})", "",
       "The name /app/svc/" + std::string(51, 'n') + "... of the app_zels block of your zelko.json is 2059 characters "
       "long; Parameter Store names are at most 2048."},
      {"scalar in an import", R"({"app_zels": ["/app/svc/a"], "import": ["extra.json"]})", R"({"twig": "/app/svc/"})",
       "Unable to merge config values of type: string for specified key twig in both zelko.json and zelko/extra.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the previous row must not leak into this one: a leftover zelko/extra.json would
    // satisfy an import that a row expects to be missing. remove_all accepts an absent path, as in
    // the first row.
    fs::remove_all("zelko.json");
    fs::remove_all("zelko");
    if (!c.main.empty()) write("zelko.json", c.main);
    if (!c.import.empty()) write("zelko/extra.json", c.import);
    const auto [status, out] = failing_load("zelko.json");
    // status is empty when the load returned, and an empty optional does not equal 1, so a load
    // that succeeds fails here too.
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
  }
}

// The file exists and holds parsable JSON, so the expected message has to come from the check on
// its name.
TEST_F(AppConfig, PathMustEndInJson) {
  write("zelko.yaml", "{}");
  const auto [status, out] = failing_load("zelko.yaml");
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("The zelko config file must end with the extension '.json'. A name of `zelko.json` is "
                     "recommended for most use cases.."),
            std::string::npos);
}

TEST_F(AppConfig, MergeUnitesObjectsAndAppendsArrays) {
  CoutCapture quiet;
  const Utils u;
  const json merged = u.merge_config_contents(json{{"a", {1, 2}}, {"o", {{"x", 1}}}},
                                              json{{"a", {3}}, {"b", {4}}, {"o", {{"y", 2}}}, {"p", {{"z", 3}}}}, "m", "i");
  // For a, the main file's 1 and 2 come before the import's 3. Keys found on one side alone are
  // copied, and o holds the union since x and y do not overlap.
  EXPECT_EQ(merged, json({{"a", {1, 2, 3}}, {"b", {4}}, {"o", {{"x", 1}, {"y", 2}}}, {"p", {{"z", 3}}}}));
  // A list where the main file has an object cannot be merged either.
  EXPECT_EQ(exit_status_of([&] { (void)u.merge_config_contents(json{{"o", {{"x", 1}}}}, json{{"o", {1}}}, "m", "i"); }), 1);
}

// The ${source} variable is left unresolved by the load, and the key other, outside
// replicate_zels, is dropped from the result.
TEST_F(AppConfig, ReplicationOnlyFile) {
  write("repl.json", R"({"replicate_zels": {"/app/${source}/a": "/app/svc/a"}, "other": 1})");
  {
    CoutCapture quiet;
    EXPECT_EQ(json(Utils().get_repl_config("repl.json")), json({{"/app/${source}/a", "/app/svc/a"}}));
  }
  // A list is well-formed JSON but no object, and gets the same line as broken text. The NUL is
  // appended as a character, because a string built from a literal would end before it.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"", "Path repl.json is invalid. That file does not exist."},
      {"  ", "File provided at: repl.json cannot be empty."},
      {"{oops", "File provided contains invalid json. Please remediate."},
      {"[1, 2]", "File provided contains invalid json. Please remediate."},
      // Text that only a more lenient parser accepts is refused with the same line, not a crash.
      {R"({"replicate_zels": {"/a": "/app/svc/a"}, "deep": )" + std::string(600, '[') + std::string(600, ']') + "}",
       "File provided contains invalid json. Please remediate."},
      {std::string(R"({"replicate_zels": {"/a": "/app/svc/a"}})") + '\0',
       "File provided contains invalid json. Please remediate."},
      {R"({"app_zels": []})", "replicate_zels is missing from replication config: repl.json. This file is invalid."},
  };
  for (const auto& [text, expected] : failures) {
    fs::remove("repl.json");
    if (!text.empty()) write("repl.json", text);
    CoutCapture out;
    EXPECT_EQ(exit_status_of([] { (void)Utils().get_repl_config("repl.json"); }), 1) << text;
    EXPECT_NE(out.str().find(expected), std::string::npos) << out.str();
  }
}

// Order and length are kept. /app/other/e lies outside the namespace and is still placed under it,
// since a leading slash alone does not make a name full. An empty name yields the namespace
// itself.
TEST(AppConfigNames, StandardizeMakesEveryNameFull) {
  EXPECT_EQ(Utils::standardize_parameters("/app/svc/", {"/app/svc/a", "/b", "c/d", "/app/other/e", ""}),
            (Names{"/app/svc/a", "/app/svc/b", "/app/svc/c/d", "/app/svc/app/other/e", "/app/svc/"}));
}

// The cut is found from the name alone, as no config is passed: /app/demo-time/ goes and db/host
// remains. A name outside that form ends the run with status 1 instead of coming back unchanged.
TEST(AppConfigNames, ParameterOnlyIsThePartAfterTheServiceNamespace) {
  const Utils u;
  EXPECT_EQ(u.get_parameter_only("/app/demo-time/db/host"), "db/host");
  CoutCapture out;
  EXPECT_EQ(exit_status_of([&] { (void)u.get_parameter_only("/shared/db/host"); }), 1);
  EXPECT_NE(out.str().find("Unable to detect base name for parameter: /shared/db/host."), std::string::npos);
}

TEST(AppConfigNames, WrittenFormOrdersKeysAndDropsEmptyOnes) {
  // Plain json holds these keys sorted, so the order checked below must come from format_config
  // itself. app_zels is not in the input and still appears, as an empty list, while the empty
  // merged_zels and import are dropped along with the key unknown.
  const json config = {{"shared_zels", {"/app/s/x"}}, {"twig", "/app/s/"}, {"merged_zels", json::object()},
                       {"import", json::array()}, {"service", {{"port", 8080}}}, {"unknown", 1},
                       {"replicate_from", {{"source_twig", "/app/o/"}, {"parameters", {"p"}}}}};
  const auto written = Utils::format_config(config);
  std::vector<std::string> keys;
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Names{"service", "twig", "app_zels", "replicate_from", "shared_zels"}));
  EXPECT_EQ(written["app_zels"], nlohmann::ordered_json::array());
  EXPECT_EQ(written.dump(4).substr(0, 20), "{\n    \"service\": {\n ");
}

// The :uri suffix goes together with the braces, but a colon in ordinary text stays, as jdbc:
// shows.
TEST(KeyUtilsNames, SanitizeStripsReferenceMarks) {
  EXPECT_EQ(KeyUtils::sanitize("${/app/svc/host:uri}"), "/app/svc/host");
  EXPECT_EQ(KeyUtils::sanitize("${/app/svc/host}"), "/app/svc/host");
  EXPECT_EQ(KeyUtils::sanitize("jdbc:"), "jdbc:");
}

TEST(KeyUtilsNames, ExpectedNamesCoverEveryBlock) {
  // A merged value is either a list of pieces or one string. In the list, /app/svc/host counts
  // once its :uri is cut off, /x is plain text, and /app/other/y lies outside /app/svc/. The
  // destinations url and dsn are expected names themselves.
  const json merged = {
      {"/app/svc/url", {"jdbc:", "${/app/svc/host:uri}", "/x", "${/app/other/y}"}},
      {"/app/svc/dsn", "postgres://${/app/svc/user}:${/app/svc/pass:uri}@${/app/other/z}/db"},
  };
  const json repl = {{"/app/other/a", "/app/svc/a"}};
  // host2 is expected under the app namespace as /app/svc/host2, not under source_twig; likewise
  // the mapping above contributes its destination and not its source.
  const json repl_from = {{"source_twig", "/shared/db"}, {"parameters", {"host2"}}};
  const std::set<std::string> expected =
      KeyUtils::find_all_expected_names({"/app/svc/own"}, {"/app/svc/shared"}, merged, repl, repl_from, "/app/svc/");
  // The ":uri" reference inside a string value is not collected; foreign references never are.
  EXPECT_EQ(expected, (std::set<std::string>{"/app/svc/own", "/app/svc/shared", "/app/svc/url", "/app/svc/dsn",
                                             "/app/svc/host", "/app/svc/user", "/app/svc/a", "/app/svc/host2"}));
}

TEST(KeyUtilsNames, ReplicateFromAddsMappingsReplacingTheSameSource) {
  using ordered = nlohmann::ordered_json;
  // Joining /shared/db and host gives /shared/db/host, a source already mapped, so its destination
  // changes from /app/svc/old to /app/svc/host. port has no mapping yet and is added. The join
  // supplies the slash missing from both source_twig and the namespace.
  ordered repl = {{"/shared/db/host", "/app/svc/old"}, {"/app/x/keep", "/app/svc/keep"}};
  KeyUtils::merge_repl_and_repl_from_blocks(repl, {{"source_twig", "/shared/db"}, {"parameters", {"host", "port"}}},
                                            "/app/svc");
  // A replaced mapping keeps its place in the block; new ones follow it.
  EXPECT_EQ(repl, ordered({{"/shared/db/host", "/app/svc/host"}, {"/app/x/keep", "/app/svc/keep"},
                           {"/shared/db/port", "/app/svc/port"}}));
  ordered untouched = {{"a", "b"}};
  // With an empty source_twig or an empty parameter list there is nothing to add, and the block
  // stays as it was.
  KeyUtils::merge_repl_and_repl_from_blocks(untouched, {{"source_twig", ""}, {"parameters", {"p"}}}, "/app/svc/");
  KeyUtils::merge_repl_and_repl_from_blocks(untouched, {{"source_twig", "/s/"}, {"parameters", json::array()}}, "/app/svc/");
  EXPECT_EQ(untouched, ordered({{"a", "b"}}));
}

TEST(KeyUtilsNames, ReferenceTestMatchesWholeElementsOrAnywhereInText) {
  const json merged = {{"/app/svc/m", {"x", "${/app/svc/a:uri}"}}, {"/app/svc/n", "pre ${/app/svc/b} post"}};
  EXPECT_TRUE(KeyUtils::is_referenced_by_merged("/app/svc/a", merged));
  EXPECT_TRUE(KeyUtils::is_referenced_by_merged("/app/svc/b", merged));
  EXPECT_FALSE(KeyUtils::is_referenced_by_merged("/app/svc/x", merged));
  // /app/svc is a prefix of both references, so a bare substring search would report a match here.
  EXPECT_FALSE(KeyUtils::is_referenced_by_merged("/app/svc", merged));
}

}  // namespace
}  // namespace zelko
