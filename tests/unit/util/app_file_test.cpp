// The application file's own module: it decides and never speaks. Loading prints nothing and
// ends nothing; a refused file comes back as a refusal that says how it is to be shown, and
// the rules a sync holds mappings to, the template variables of the replication-only file and
// the second deployment of generate are plain answers.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "util/app_file.hpp"

namespace zelko::app_file {
namespace {

namespace fs = std::filesystem;
using test::CoutCapture;
using Names = std::vector<std::string>;

// Tests of the application file from disk to derived answers. The fixture writes JSON into a
// temporary directory and passes its path to load or AppFile::read, which either return the parsed
// file or throw an AppFileRefusal that carries message, preface and way of showing. The
// AppFileRules and AppFileGenerate tests need no files: they hand paths and Json blocks straight
// to the functions that check mappings, fill templates and build the next deployment.
class AppFileModule : public ::testing::Test {
 protected:
  std::string write(const std::string& relative, const std::string& text) const {
    return dir.write(relative, text).string();
  }
  // The refusal that loading `path` raises; fails the test when it loads.
  static AppFileRefusal refusal_of(const std::string& path) {
    // The result is cast to void because the exception alone is of interest here.
    try {
      (void)load(path);
    } catch (const AppFileRefusal& refusal) {
      return refusal;
    }
    // ADD_FAILURE records the failure and carries on, where a fatal assertion could not be used in
    // a function that returns a value. The empty refusal then lets the caller finish its checks.
    ADD_FAILURE() << path << " loaded";
    return AppFileRefusal("");
  }

  test::TempDir dir{"zelko-appfile-"};
  // Must stay declared after dir, since members are initialised in order of declaration and this
  // one reads dir.
  const fs::path dir_ = dir.path();
};

TEST_F(AppFileModule, LoadingSpeaksOnlyThroughTheImportCallback) {
  // The imports are named without a directory, yet the files are written under zelko/ beside the
  // main file: that is where load looks for them.
  const std::string main = write("zelko.json", R"({"twig": "/app/svc", "app_zels": ["a"],
                                                   "import": ["one.json", "two.json"]})");
  write("zelko/one.json", R"({"app_zels": ["b"]})");
  write("zelko/two.json", R"({"shared_zels": ["/s"]})");
  Names heard;
  // The capture has to be in place before load runs, or printed text would escape the check below.
  CoutCapture out;
  const Json config = load(main, [&](const std::string& path) { heard.push_back(path); });
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(heard, (Names{(dir_ / "zelko/one.json").string(), (dir_ / "zelko/two.json").string()}));
  // Entries of the main file come before imported ones, and each is completed with the twig: "a"
  // becomes /app/svc/a.
  EXPECT_EQ(config.at("app_zels"), Json({"/app/svc/a", "/app/svc/b"}));
  // A leading slash does not make a name absolute: "/s" joined to /app/svc gives /app/svc/s, with
  // one slash between them.
  EXPECT_EQ(config.at("shared_zels"), Json({"/app/svc/s"}));
}

TEST_F(AppFileModule, RefusalsSayHowTheyAreShown) {
  struct Case {
    const char* label;
    const char* text;
    Shown shown;
    const char* message_start;
    const char* preface_start;  // empty: no preface
  };
  // Messages and prefaces are given by their beginnings, as the rest may hold a temporary path or
  // the JSON parser's own wording.
  const Case cases[] = {
      {"not json", "{", Shown::red_line, "Error decoding json in zelko.json. Invalid JSON detected. Caught error: ", ""},
      {"missing import", R"({"twig": "/app/s", "import": ["gone.json"]})", Shown::red_line, "File at path ", ""},
      {"no namespace parsed", R"({"app_zels": ["db/host"]})", Shown::error_line,
       "Invalid namespace provided, or unable to parse valid namespace", "Unable to parse namespace from db/host. "},
      // Nothing to parse from: the reason line would name no entry, so there is none.
      {"empty app names", R"({"app_zels": []})", Shown::error_line, "Invalid namespace provided", ""},
      {"no block at all", R"({"shared_zels": ["x"]})", Shown::error_line,
       "You must specify an app_zels or twig block, or both", ""},
      {"twice the same name", R"({"twig": "/app/s", "app_zels": ["a", "b", "a"]})", Shown::error_line,
       "Your configuration has duplicate keys: ['a']", ""},
  };
  for (const auto& c : cases) {
    // Each case gets a directory named after its label, so the file itself can keep the name
    // zelko.json that the messages quote.
    const AppFileRefusal refusal = refusal_of(write(std::string(c.label) + "/zelko.json", c.text));
    EXPECT_EQ(refusal.shown(), c.shown) << c.label;
    EXPECT_TRUE(refusal.message().starts_with(c.message_start)) << c.label << ": " << refusal.message();
    // An empty expectation needs its own branch: every string starts with the empty string, so
    // starts_with would accept any preface.
    if (*c.preface_start == '\0') {
      EXPECT_EQ(refusal.preface(), "") << c.label;
    } else {
      EXPECT_TRUE(refusal.preface().starts_with(c.preface_start)) << c.label << ": " << refusal.preface();
    }
  }
}

TEST_F(AppFileModule, ReadDerivesExpectedNamesBeforeTheShorthandAndRefusesANamespaceOutsideTheRoot) {
  const std::string path = write("zelko.json", R"({"twig": "/app/svc/", "app_zels": ["own"],
      "replicate_zels": {"/shared/db/url": "/app/svc/url"},
      "replicate_from": {"source_twig": "/shared/db", "parameters": ["host"]}})");
  const AppFile file = AppFile::read(path, "/app");
  EXPECT_EQ(file.ns, "/app/svc/");
  // Destinations count as expected names, sources do not: "own" comes from app_zels, "url" from
  // replicate_zels and "host" from the replicate_from shorthand.
  EXPECT_EQ(file.expected, (std::set<std::string>{"/app/svc/own", "/app/svc/url", "/app/svc/host"}));
  // The shorthand is spelled out into ordinary mappings beside the listed one: source_twig
  // /shared/db with parameter "host" gives /shared/db/host to /app/svc/host.
  EXPECT_EQ(file.repl, Json({{"/shared/db/url", "/app/svc/url"}, {"/shared/db/host", "/app/svc/host"}}));

  // The same file is read again with another root, so the root is the sole cause of the refusal.
  try {
    (void)AppFile::read(path, "/services");
    ADD_FAILURE() << "a namespace outside the root was accepted";
  } catch (const AppFileRefusal& refusal) {
    EXPECT_EQ(refusal.shown(), Shown::error_line);
    EXPECT_TRUE(refusal.message().starts_with("The namespace /app/svc/ of your zelko.json must lie under")) << refusal.message();
  }
}

TEST_F(AppFileModule, StrayMappingsAreThoseTheFileDoesNotAccountFor) {
  // The file gives one name by each route that can account for a mapping: "given" is shared,
  // "listed" is replicated and "merged" is composed from another parameter.
  const AppFile file = AppFile::read(write("zelko.json", R"({"twig": "/app/svc/", "app_zels": ["own"],
      "shared_zels": ["given"], "replicate_zels": {"/shared/listed": "/app/svc/listed"},
      "merged_zels": {"/app/svc/merged": ["${/app/svc/own}"]}})"),
                                     "/app");
  struct Case {
    std::optional<std::string> source;  // none: a merge mapping
    const char* destination;
    bool stray;
  };
  // A mapping is stray when its source lies under /shared or the root, or is absent, and the file
  // knows neither that source nor the destination. One match is enough to clear it, as the row
  // with /app/svc/moved shows.
  const Case cases[] = {
      {"/shared/other", "/app/svc/other", true},
      {"/app/else/x", "/app/svc/x", true},       // from the service root
      {std::nullopt, "/app/svc/old-merge", true},
      {"/data/x", "/app/svc/x", false},          // neither /shared nor the root: someone else's business
      {"/shared/listed", "/app/svc/moved", false},  // its source is in the file
      {"/shared/new", "/app/svc/listed", false},    // its destination is in the file
      {"/shared/x", "/app/svc/given", false},       // shared into the application
      {"/shared/x", "/app/svc/merged", false},      // a merged destination
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file.is_stray_mapping(c.source, c.destination, "/app"), c.stray)
        << c.source.value_or("<merge>") << " -> " << c.destination;
  }
}

TEST(AppFileRules, MappingsMustComeFromSharedOrTheRootAndGoUnderTheRoot) {
  struct Case {
    const char* source;
    const char* destination;
    const char* breach_start;  // empty: allowed
  };
  // Prefixes are matched by whole path segments: /application/y begins with the letters of /app
  // but does not lie under /app/. The root itself is no valid destination either, as nothing
  // follows it.
  const Case cases[] = {
      {"/shared/db/host", "/app/svc/host", ""},
      {"/app/other/host", "/app/svc/host", ""},
      {"/data/x", "/app/svc/x", "The SOURCE of your replication configs must begin with `/shared/` or `/app/`. /data/x"},
      {"/sharedx/y", "/app/svc/y", "The SOURCE"},    // "/shared" alone is no prefix of a source
      {"/application/y", "/app/svc/y", "The SOURCE"},
      {"/shared/x", "/shared/y", "The DESTINATION of your replication configs must always begin with `/app/`"},
      {"/shared/x", "/app", "The DESTINATION"},
  };
  for (const auto& c : cases) {
    const auto breach = mapping_rule_breach(c.source, c.destination, "/app");
    if (*c.breach_start == '\0') {
      EXPECT_FALSE(breach) << c.source << " -> " << c.destination << ": " << breach.value_or("");
    } else {
      // A fatal assertion, because the next line dereferences the optional.
      ASSERT_TRUE(breach) << c.source << " -> " << c.destination;
      EXPECT_TRUE(breach->starts_with(c.breach_start)) << *breach;
    }
  }
  // The replication-only file restricts destinations alone.
  EXPECT_FALSE(destination_rule_breach("/app/x/y", "/app"));
  // Here /data/y is refused as a destination with no source given at all.
  EXPECT_TRUE(destination_rule_breach("/data/y", "/app"));
}

TEST(AppFileRules, MergedReferencesMustLieInTheNamespace) {
  const std::string ns = "/app/svc/";
  // The suffix in ${/app/svc/host:uri} does not disturb the check, which looks at how the path
  // inside the braces begins.
  EXPECT_FALSE(merge_source_breach(Json({"jdbc:", "${/app/svc/host:uri}", ":", "${/app/svc/port}"}), ns));
  // Literal pieces are not references, wherever they point.
  EXPECT_FALSE(merge_source_breach(Json({"/app/other/x", "${/app/svc/a}"}), ns));
  // One reference outside the namespace is enough, even after a valid one, and the message names
  // the offending piece.
  EXPECT_EQ(merge_source_breach(Json({"${/app/svc/a}", "${/app/other/b}"}), ns),
            "Source: ${/app/other/b} in merge config must begin with your namespace: /app/svc/.");
  // A merge value that is a plain string is compared from its first character. "/app/svc/${x}"
  // therefore passes, while "${/app/svc/a}" fails on its opening "${" although the path inside
  // lies in the namespace. The message also differs from the list form: no colon after "Source"
  // and no final full stop.
  EXPECT_FALSE(merge_source_breach(Json("/app/svc/${x}"), ns));
  EXPECT_EQ(merge_source_breach(Json("${/app/svc/a}"), ns),
            "Source ${/app/svc/a} in merge config must begin with your namespace: /app/svc/");
}

TEST(AppFileRules, TemplateVariablesAreDistinctInFirstMentionAndAllFilled) {
  // The third entry holds a name with hyphens, which does not count as a variable: it is not
  // listed and stays as it is when the block is filled.
  const Json block = {{"/shared/${team}/db", "/app/${service}/db"},
                      {"/shared/${team}/${env}", "/app/${service}/${env}-x"},
                      {"/shared/${not-a-word}", "/app/s/plain"}};
  // Entries are walked as written, key before value: the first gives team and service, the second
  // adds env. Sorted by key, the second entry would come first and put env ahead of service.
  EXPECT_EQ(template_variables(block), (Names{"team", "service", "env"}));
  const Json filled = fill_templates(block, {{"team", "core"}, {"service", "orders"}, {"env", "dev"}});
  EXPECT_EQ(filled, Json({{"/shared/core/db", "/app/orders/db"},
                          {"/shared/core/dev", "/app/orders/dev-x"},
                          {"/shared/${not-a-word}", "/app/s/plain"}}));
}

TEST(AppFileGenerate, ProposedNameCountsUpAFinalDigit) {
  // Just the last digit is counted up, and it is set off by a hyphen: demo-time-12 splits into
  // demo-time-1 and 2, giving demo-time-1-3. For svc9 the count runs on to 10. A name without a
  // final digit gets -2.
  const std::pair<const char*, const char*> cases[] = {
      {"demo-time", "demo-time-2"}, {"demo-time-2", "demo-time-3"}, {"demo-time-12", "demo-time-1-3"},
      {"svc9", "svc-10"},           {"my.svc1", "my.svc1-2"},       // not a plain service name: no digit counted
  };
  for (const auto& [service, proposed] : cases) EXPECT_EQ(proposed_service_name(service), proposed) << service;
}

TEST(AppFileGenerate, NextDeploymentReplicatesEveryNameFromTheFirst) {
  const Json source = {{"twig", "/app/demo-time/"},
                       {"app_zels", {"/app/demo-time/db/host", "/app/demo-time/key"}},
                       {"replicate_from", {{"source_twig", "/shared/base/"}, {"parameters", {"region"}}}},
                       {"merged_zels", {{"/app/demo-time/url", {"${/app/demo-time/db/host}"}}}}};
  // Names from app_zels lose their namespace and join the parameters after those already there, so
  // "region" is followed by "db/host" and "key". The existing source_twig is kept, and merged_zels
  // moves to the new namespace in both its destination and its references.
  const Json next = next_deployment(source, "/app/demo-time/", "/app/demo-time-2/");
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(next.dump(), Json({{"twig", "/app/demo-time-2/"},
                               {"app_zels", Json::array()},
                               {"replicate_from",
                                {{"source_twig", "/shared/base/"}, {"parameters", {"region", "db/host", "key"}}}},
                               {"merged_zels", {{"/app/demo-time-2/url", {"${/app/demo-time-2/db/host}"}}}}})
                             .dump());
  // Without a shorthand of its own the source namespace is the one replicated from.
  const Json plain = next_deployment({{"app_zels", {"/app/a/x"}}}, "/app/a/", "/app/b/");
  EXPECT_EQ(plain.at("replicate_from"), Json({{"source_twig", "/app/a/"}, {"parameters", {"x"}}}));
  // Neither namespace here lies under /app/, and the call throws instead of returning a file.
  EXPECT_THROW((void)next_deployment({{"app_zels", {"/services/a/x"}}}, "/services/a/", "/services/b/"),
               AppFileRefusal);
}

}  // namespace
}  // namespace zelko::app_file
