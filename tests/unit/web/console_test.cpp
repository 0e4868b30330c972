// The name list's rows, one namespace compared across environments, and exports of chosen names.

#include <gtest/gtest.h>

#include <httplib.h>

#include <mutex>

#include "util/errors.hpp"
#include "web/console.hpp"
#include "web/controllers.hpp"
#include "web/records.hpp"

namespace zelko::web {
namespace {

// Exercises the console's data building with hand-made parameters: comparing snapshots, exporting
// chosen names, shaping listing rows, and the /compare route on top of them. The comparison tests
// turn parameter lists into snapshots and hand those to the comparison, while the route test
// follows the same path from an HTTP request, with a snapshot source of its own in place of the
// live reading. That source must be installed before the route's handler is called, since the
// handler draws its snapshots from it.
nlohmann::json param(const std::string& name, const std::string& value, const std::string& type = "String") {
  return {{"Name", name}, {"Value", value}, {"Type", type}};
}

TEST(Compare, StatusOfEachNameAcrossTheReadableEnvironments) {
  auto dev = snapshot_of("dev", {param("/app/a/same", "1"), param("/app/a/diff", "x"), param("/app/a/only-dev", "v"),
                                 param("/app/a/secret", "s", "SecureString")});
  auto qa = snapshot_of("qa", {param("/app/a/same", "1"), param("/app/a/diff", "y"), param("/app/a/secret", "s",
                                                                                           "SecureString")});
  // This snapshot is filled in by hand because it stands for a failed reading: it has a label and
  // an error but no parameters.
  EnvironmentSnapshot prod;
  prod.label = "prod";
  prod.error = "This role may not read under /app/a.";
  const auto out = compare_snapshots({dev, qa, prod});
  ASSERT_EQ(out["environments"].size(), 3u);
  EXPECT_EQ(out["environments"][2]["error"], "This role may not read under /app/a.");
  // Indexing the rows by name keeps the checks below independent of the order in which the
  // comparison returns them.
  std::map<std::string, nlohmann::json> rows;
  for (const auto& r : out["rows"]) rows[r["name"].get<std::string>()] = r;
  ASSERT_EQ(rows.size(), 4u);
  // An environment that could not be read makes nothing missing.
  EXPECT_EQ(rows["/app/a/same"]["status"], "same");
  EXPECT_TRUE(rows["/app/a/same"]["values"]["prod"].is_null());
  EXPECT_EQ(rows["/app/a/diff"]["status"], "different");
  EXPECT_EQ(rows["/app/a/only-dev"]["status"], "missing");
  // Only qa is listed: it was read and lacks the name, whereas prod was not read at all.
  EXPECT_EQ(rows["/app/a/only-dev"]["missing_in"], nlohmann::json::array({"qa"}));
  EXPECT_EQ(rows["/app/a/secret"]["status"], "same");
  EXPECT_EQ(rows["/app/a/secret"]["values"]["dev"]["type"], "SecureString");
  // Digests tell values apart and never carry the value.
  EXPECT_EQ(rows["/app/a/same"]["values"]["dev"]["digest"], rows["/app/a/same"]["values"]["qa"]["digest"]);
  EXPECT_NE(rows["/app/a/diff"]["values"]["dev"]["digest"], rows["/app/a/diff"]["values"]["qa"]["digest"]);
  // The needle includes the quotes, because a bare s also occurs in words such as "status" and
  // "same".
  EXPECT_EQ(out.dump().find("\"s\""), std::string::npos);
  // A trailing space changes the digest, so values that look alike on screen still compare as
  // different.
  EXPECT_NE(value_digest("1"), value_digest("1 "));
  EXPECT_EQ(value_digest("").size(), 24u);
}

TEST(Compare, NameMissingInOneAndDifferentInOthersIsDifferent) {
  // Here prod is empty but carries no error, so it does count as missing the name. The differing
  // values 1 and 2 decide the status, and missing_in still reports prod beside it.
  const auto out = compare_snapshots({snapshot_of("dev", {param("/n", "1")}), snapshot_of("qa", {param("/n", "2")}),
                                      snapshot_of("prod", {})});
  ASSERT_EQ(out["rows"].size(), 1u);
  EXPECT_EQ(out["rows"][0]["status"], "different");
  EXPECT_EQ(out["rows"][0]["missing_in"], nlohmann::json::array({"prod"}));
}

TEST(ExportSelection, SameFormatsAndGuardsAsAPrefixExport) {
  // The variable is the last path segment in upper case with hyphens turned into underscores, so
  // /app/a/db-url gives DB_URL. Values are put in single quotes, but one that contains a single
  // quote, like it's, gets double quotes.
  EXPECT_EQ(export_selection({{"/app/a/db-url", "postgres://x"}, {"/app/a/mode", "it's"}}, ExportFormat::Dotenv),
            "DB_URL='postgres://x'\nMODE=\"it's\"\n");
  // Comparing parsed JSON leaves the export free to change its whitespace.
  EXPECT_EQ(nlohmann::json::parse(export_selection({{"/app/a/x", "1"}}, ExportFormat::Json)),
            nlohmann::json({{"X", "1"}}));
  // Two names that become one variable: refused, naming both.
  try {
    // Both names come out as DB_URL although their prefixes differ, and one value would hide the
    // other in the exported file.
    export_selection({{"/app/a/db-url", "1"}, {"/app/b/db_url", "2"}}, ExportFormat::Dotenv);
    FAIL() << "a collision was exported";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("/app/a/db-url"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("/app/b/db_url"), std::string::npos) << e.what();
  }
  // An empty selection is an error, not an empty export.
  EXPECT_THROW(export_selection({}, ExportFormat::Json), ValueError);
  EXPECT_EQ(export_file_name(ExportFormat::Dotenv), "zelko-export.env");
}

TEST(ListingRows, ColumnsFromDescribeParameters) {
  // The second entry has no Name and yields no row, so two entries give one row.
  const auto rows = listing_rows({{{"Name", "/app/a"}, {"Type", "SecureString"}, {"Tier", "Advanced"},
                                   {"LastModifiedDate", 1700000000.25}, {"Description", ""}, {"Version", 3},
                                   {"DataType", "text"}},
                                  {{"Type", "String"}}});
  ASSERT_EQ(rows.size(), 1u);
  // Seconds with a fraction become whole milliseconds: 1700000000.25 times 1000 is 1700000000250.
  EXPECT_EQ(rows[0]["last_modified"], 1700000000250LL);
  EXPECT_EQ(rows[0]["tier"], "Advanced");
  EXPECT_TRUE(rows[0]["description"].is_null());
  EXPECT_EQ(rows[0]["version"], 3);
}

// The account number is eleven fixed digits plus the length of the environment's name, so dev ends
// in 3 and qa in 2. Names need fewer than ten letters to keep it at twelve digits, and names of
// equal length share an account.
AssumableRole role_in(const std::string& env) {
  AssumableRole r;
  r.account_id = "11112222333" + std::to_string(env.size());
  r.run_env = RunEnv(env, r.account_id);
  r.role = Role{"devops", std::nullopt};
  r.provider_name = "bastion";
  return r;
}

// The comparison reads every environment of the user, in the request's region, through the
// source it is given: another source (a drift report's) takes the place of the live reading.
TEST(CompareRoute, ReadsEveryRoleOfTheUserThroughItsSource) {
  CLIDefaults defaults = CLIDefaults::unconfigured();
  defaults.assumable_roles = {role_in("dev"), role_in("qa")};
  ServiceRegistry registry{SessionSource{}};
  ConfigController controller(registry, defaults);
  std::mutex lock;
  std::vector<std::string> asked;
  controller.use_snapshot_source([&](const GlobalEnvironment& env, const std::string& label, const std::string& ns) {
    {
      // The lock guards the shared list in case the source is called from several threads, and the
      // inner block releases it before the throw or the snapshot below.
      std::lock_guard<std::mutex> hold(lock);
      asked.push_back(env.role.run_env.env + " " + env.region + " " + ns + " as " + label);
    }
    // Throwing after the call is recorded lets the test see both that qa was asked and that its
    // failure stays within its own entry.
    if (env.role.run_env.env == "qa") throw ValueError("qa is unreachable");
    return snapshot_of(label, {param(ns + "/x", "1")});
  });
  // The iterators come from separate calls, so routes() has to hand out the same container each
  // time.
  const auto route = std::find_if(controller.routes().begin(), controller.routes().end(),
                                  [](const Route& r) { return r.url_path == "/compare"; });
  ASSERT_NE(route, controller.routes().end());
  httplib::Request req;
  req.params.emplace("namespace", "/app/a");
  // The active role is dev alone, yet qa must be read too: the environments come from the user's
  // roles, not from this header.
  req.headers.emplace("ActiveRole", json_of(role_in("dev")).dump());
  req.headers.emplace("ActiveRegion", "eu-west-1");
  httplib::Response res;
  route->fn(req, res);
  ASSERT_EQ(res.status, 200) << res.body;
  const auto data = nlohmann::json::parse(res.body)["data"];
  // Sorting makes the check independent of the order in which the environments were read.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"dev eu-west-1 /app/a as dev / devops", "qa eu-west-1 /app/a as qa / devops"}));
  EXPECT_EQ(data["region"], "eu-west-1");
  EXPECT_EQ(data["environments"][1]["error"], "qa is unreachable");
  // An environment that failed makes nothing missing.
  EXPECT_EQ(data["rows"][0]["status"], "same");

  // The headers are the same as before, so the missing leading slash is what turns this request
  // into a 400.
  httplib::Request relative;
  relative.params.emplace("namespace", "app/a");
  relative.headers = req.headers;
  httplib::Response refused;
  route->fn(relative, refused);
  EXPECT_EQ(refused.status, 400);
}

}  // namespace
}  // namespace zelko::web
