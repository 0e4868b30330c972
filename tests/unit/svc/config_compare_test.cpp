/*
 * Builds parameter snapshots of several environments, compares them by name and checks the digests
 * that replace the values. snapshot_of turns a parameter list into an EnvironmentSnapshot, and
 * compare_snapshots lines these up into a JSON result with one row per name, the environment
 * labels and the counts. Digested snapshots have to share one ValueDigester, because the same
 * value gives another digest under another key. The last two tests cover the key file that lets
 * digests match between runs, and the conditions under which it is replaced.
 */
#include "svc/config_compare.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zelko {
namespace {

using json = nlohmann::json;

// KeyId is left out when no key is given, so such a parameter has no key field at all instead of
// an empty one.
json param(const std::string& name, const std::string& value, const std::string& type = "String",
           const std::string& key = "") {
  json p = {{"Name", name}, {"Value", value}, {"Type", type}};
  if (!key.empty()) p["KeyId"] = key;
  return p;
}

// Indexes the rows by name, so the checks do not depend on their order in the result.
std::map<std::string, json> rows_of(const json& out) {
  std::map<std::string, json> rows;
  for (const auto& r : out["rows"]) rows[r["name"].get<std::string>()] = r;
  return rows;
}

TEST(ConfigCompare, TellsValueTypeAndKeyDifferencesApart) {
  // Shared by both snapshots; with two random keys even "/a/same" would come out as different.
  const auto d = ValueDigester::random();
  // Apart from "/a/same", each name differs in a single respect: value, type, key or presence. A
  // flag raised for the wrong reason therefore shows up in its own row.
  const auto dev = snapshot_of("dev", {param("/a/same", "1"), param("/a/value", "x"), param("/a/type", "t"),
                                       param("/a/key", "k", "SecureString", "alias/app"), param("/a/only-dev", "v")},
                               d);
  const auto prod = snapshot_of("prod", {param("/a/same", "1"), param("/a/value", "y"),
                                         param("/a/type", "t", "SecureString"),
                                         param("/a/key", "k", "SecureString", "alias/dba")},
                                d);
  const auto out = compare_snapshots({dev, prod});
  const auto rows = rows_of(out);
  struct Case {
    const char* name;
    const char* status;
    bool value, type, key;
  };
  // A missing name raises none of the three flags, since there is nothing on the other side to
  // compare it with.
  for (const Case& c : {Case{"/a/same", "same", false, false, false}, Case{"/a/value", "different", true, false, false},
                        Case{"/a/type", "different", false, true, false}, Case{"/a/key", "different", false, false, true},
                        Case{"/a/only-dev", "missing", false, false, false}}) {
    SCOPED_TRACE(c.name);
    const json& r = rows.at(c.name);
    EXPECT_EQ(r["status"], c.status);
    EXPECT_EQ(r["value_differs"], c.value);
    EXPECT_EQ(r["type_differs"], c.type);
    EXPECT_EQ(r["key_differs"], c.key);
  }
  EXPECT_EQ(rows.at("/a/only-dev")["missing_in"], json::array({"prod"}));
  EXPECT_TRUE(out["differs"].get<bool>());
  // The first three counts are rows and add up to the five names. "unread" counts environments
  // instead.
  EXPECT_EQ(out["counts"], (json{{"same", 1}, {"different", 3}, {"missing", 1}, {"unread", 0}}));
}

// Two roles of the page may carry the same label; each keeps its own column, so a value only
// one of them holds still shows as missing in the other.
TEST(ConfigCompare, EnvironmentsWithTheSameLabelKeepTheirOwnValues) {
  const auto d = ValueDigester::random();
  const auto out = compare_snapshots({snapshot_of("dev", {param("/a/n", "1"), param("/a/only-first", "v")}, d),
                                      snapshot_of("dev", {param("/a/n", "2")}, d),
                                      snapshot_of("dev (2)", {param("/a/n", "1"), param("/a/only-first", "v")}, d)});
  std::vector<std::string> labels;
  for (const auto& e : out["environments"]) labels.push_back(e["label"].get<std::string>());
  // The second "dev" cannot become "dev (2)", because the third environment already has that
  // label, so it gets the next free number.
  EXPECT_EQ(labels, (std::vector<std::string>{"dev", "dev (3)", "dev (2)"}));
  const auto rows = rows_of(out);
  // The values are 1, 2 and 1; one that deviates is enough for the whole row to be different.
  EXPECT_EQ(rows.at("/a/n")["status"], "different");
  EXPECT_TRUE(rows.at("/a/n")["value_differs"].get<bool>());
  EXPECT_EQ(rows.at("/a/n")["values"].size(), 3u);
  EXPECT_EQ(rows.at("/a/only-first")["status"], "missing");
  EXPECT_EQ(rows.at("/a/only-first")["missing_in"], json::array({"dev (3)"}));
  // The column is still there for an environment without the name, with null in place of a value.
  EXPECT_TRUE(rows.at("/a/only-first")["values"]["dev (3)"].is_null());
  EXPECT_FALSE(rows.at("/a/only-first")["values"]["dev"].is_null());
}

TEST(ConfigCompare, ExpectedNamesMissingEverywhereAreRowsToo) {
  const auto d = ValueDigester::random();
  // The second argument adds names that should exist. "/a/nowhere" is in neither snapshot and
  // would otherwise have no row.
  const auto out = compare_snapshots({snapshot_of("dev", {param("/a/x", "1")}, d), snapshot_of("qa", {param("/a/x", "1")}, d)},
                                     std::set<std::string>{"/a/x", "/a/nowhere"});
  const auto rows = rows_of(out);
  EXPECT_EQ(rows.at("/a/nowhere")["status"], "missing");
  EXPECT_EQ(rows.at("/a/nowhere")["missing_in"], json::array({"dev", "qa"}));
  EXPECT_TRUE(rows.at("/a/nowhere")["expected"].get<bool>());
  EXPECT_EQ(rows.at("/a/x")["status"], "same");
  // The one name both hold is equal, so this comes from the expected name alone.
  EXPECT_TRUE(out["differs"].get<bool>());
}

TEST(ConfigCompare, AnUnreadEnvironmentIsCountedButDecidesNoStatus) {
  EnvironmentSnapshot prod;
  prod.label = "prod";
  // The error marks the snapshot as unread. Without that, its empty value list would make "/a/x"
  // missing in prod; with it, dev is all that is compared and the row is "same".
  prod.error = "denied";
  const auto out = compare_snapshots({snapshot_of("dev", {param("/a/x", "1")}), prod});
  EXPECT_EQ(out["rows"][0]["status"], "same");
  EXPECT_FALSE(out["differs"].get<bool>());
  EXPECT_EQ(out["counts"]["unread"], 1);
}

TEST(ConfigCompare, DigestsAreKeyedAndKeepNoValue) {
  const auto a = ValueDigester::random(), b = ValueDigester::random();
  EXPECT_EQ(a.digest("hunter2"), a.digest("hunter2"));
  EXPECT_NE(a.digest("hunter2"), a.digest("hunter3"));
  // Another key gives another digest: a digest cannot be matched against guesses without it.
  EXPECT_NE(a.digest("hunter2"), b.digest("hunter2"));
  const auto s = snapshot_of("dev", {param("/a/x", "hunter2")}, a);
  // With a digester the snapshot keeps no plain value, so there is none to pass on to the result.
  EXPECT_FALSE(s.values.at("/a/x").value.has_value());
  // Searches the complete output, so a value that ended up in an unexpected field is found too.
  EXPECT_EQ(compare_snapshots({s}).dump().find("hunter2"), std::string::npos);
}

TEST(ConfigCompare, TheUsersKeyFileIsKeptPrivateAndReused) {
  // The process id keeps test runs that overlap out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("zelko-digest-" + std::to_string(::getpid()));
  const auto path = dir / "key";
  // Neither the directory nor the key exists yet; this call makes both.
  const auto first = ValueDigester::from_key_file(path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the directory it made is private too
  // An equal digest shows that the second load read the stored key, since a new random one would
  // give another result.
  EXPECT_EQ(ValueDigester::from_key_file(path).digest("v"), first.digest("v"));
  std::filesystem::remove_all(dir);
}

// A key file this user did not make private to themselves (another user's, a link to a file
// whose key is known, a wide mode) or a damaged one is never used: digests under a known key
// would let anyone who has them confirm guessed values. The file is then made anew, private.
TEST(ConfigCompare, AKeyFileOthersMayKnowIsReplacedNotUsed) {
  const auto dir = std::filesystem::temp_directory_path() / ("zelko-digest-odd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string known(32, 'K');
  const auto known_file = dir / "known";
  {
    std::ofstream(known_file, std::ios::binary) << known;
  }
  ::chmod(known_file.c_str(), 0600);
  ValueDigester::Key known_key{};
  std::copy(known.begin(), known.end(), known_key.begin());
  // The digest that would come out if a planted key were used; the cases below compare against it.
  const std::string guessed = ValueDigester(known_key).digest("hunter2");

  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  };
  // The link's target is itself private and of the right length, so being a link has to be enough
  // to refuse it. The pipe has no writer, and an ordinary open for reading would wait for one and
  // hang the test.
  const std::vector<Case> cases = {
      {"a link to a file of known key", [&](const auto& p) { std::filesystem::create_symlink(known_file, p); }},
      {"readable by others",
       [&](const auto& p) {
         std::ofstream(p, std::ios::binary) << known;
         ::chmod(p.c_str(), 0644);
       }},
      {"empty and wide open",
       [&](const auto& p) {
         std::ofstream(p, std::ios::binary);
         ::chmod(p.c_str(), 0666);
       }},
      {"a pipe", [&](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir / "key";
    // Removes the entry of the previous case so the next one can be made. For a link this deletes
    // the link and not its target.
    std::filesystem::remove(path);
    c.make(path);
    const auto d = ValueDigester::from_key_file(path);
    EXPECT_NE(d.digest("hunter2"), guessed);
    struct stat st {};
    // lstat does not follow links, so a link left in place would show up here instead of passing
    // as its target.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    // The second call finds a private regular file of 32 bytes and has to accept it, not replace
    // it again.
    EXPECT_EQ(ValueDigester::from_key_file(path).digest("v"), d.digest("v"));  // the new key is kept
  }
  // The link's target is unchanged, so the new key replaced the link and was not written through
  // it.
  std::ifstream in(known_file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), known);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelko
