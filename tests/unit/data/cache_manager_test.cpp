/*
 * Drives CacheManager against real files under a temporary home and checks both its answers and
 * the exact bytes it leaves on disk. The fixture drops the static memos before and after each
 * test, and content planted by hand goes through edit_file, so the following read has to come from
 * disk. slurp reads the raw bytes back past the manager, which is how the tests see the empty
 * marker, the encryption and the stored times. The later tests move on to damaged content,
 * obstructed paths, loose file modes and several processes changing one file at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <functional>
#include <vector>

#include "data/cache_manager.hpp"
#include "util/local_state_error.hpp"
#include "util/paths.hpp"
#include "util/core_utils.hpp"
#include "support/temp_home.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file, so a missing file
// shows up as a failed comparison and not as an exception.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Reversible and recognisable, so tests can tell stored bytes from plain JSON.
class TagCipher final : public CacheCipher {
 public:
  // XOR with 0x20 flips one bit, so 'a' (0x61) is stored as 'A' (0x41), and applying it again
  // restores the input. Every byte changes, so plain text cannot turn up unaltered in the file.
  std::string encrypt(const std::string& plain) const override {
    std::string out = "TAG:";
    for (char c : plain) out += static_cast<char>(c ^ 0x20);
    return out;
  }
  // The prefix check gives the tests a way to make decryption itself fail: content without "TAG:"
  // throws, while a proper token holding the wrong JSON decrypts and fails only later. Both
  // outcomes are needed for the damaged-file cases.
  std::string decrypt(const std::string& token) const override {
    if (token.rfind("TAG:", 0) != 0) throw std::runtime_error("not a token of this key");
    std::string out;
    for (char c : token.substr(4)) out += static_cast<char>(c ^ 0x20);
    return out;
  }
};

class CacheManagerTest : public ::testing::Test {
 protected:
  // The memos are static and outlive a single CacheManager, so one test's content could otherwise
  // answer another test's read in the same process.
  void SetUp() override { CacheManager::forget_memos(); }
  void TearDown() override { CacheManager::forget_memos(); }
  // Another process changing the file is only seen once the memo forgets it.
  void edit_file(const fs::path& p, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the memos are dropped. The stream creates no folders and fails silently, so callers
    // construct a CacheManager on the path first.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    CacheManager::forget_memos();
  }
  // Must stay declared above home_: members are initialised in declaration order, and home_ takes
  // its value from this one.
  test::TempHome home{"zelko-cache-"};
  const std::string home_ = home.dir().string();
};

TEST_F(CacheManagerTest, MissingFileIsPrimedAndReadsEmpty) {
  CacheManager cm("config");
  EXPECT_EQ(cm.path(), fs::path(home_) / ".zelko/cache/other/config-cache.json");
  auto [t, v] = cm.get("names");
  EXPECT_EQ(t, 0);
  EXPECT_TRUE(v.is_null());
  // The read itself creates the file, holding this marker and not JSON. The two reads below must
  // still treat the key as absent: the caller's default for the value, and 0 for the time.
  EXPECT_EQ(slurp(cm.path()), "CACHE_EMPTY");
  EXPECT_EQ(cm.get_val("names", "fallback"), "fallback");
  EXPECT_EQ(cm.last_refresh("names"), 0);
}

TEST_F(CacheManagerTest, ACacheWithItsOwnPathLeavesTheHomeAlone) {
  // Two folder levels are missing here, so the manager has to create both. The name "config" plays
  // no part in the path once one is given.
  const fs::path own = fs::path(home_) / "elsewhere" / "deeper" / "names.json";
  CacheManager cm("config", own);
  cm.write("k", 1);
  EXPECT_EQ(cm.path(), own);
  EXPECT_TRUE(fs::exists(own));
  EXPECT_FALSE(fs::exists(fs::path(home_) / ".zelko")) << "made a folder in the home";
}

TEST_F(CacheManagerTest, DirectoriesAreOwnerOnlyAndFilesPrivate) {
  CacheManager cm("config");
  cm.write("k", 1);
  for (const auto& dir : {fs::path(home_) / ".zelko", fs::path(home_) / ".zelko/cache",
                          fs::path(home_) / ".zelko/cache/other"}) {
    // The mask 0777 removes the file type bits that st_mode also carries, leaving just the
    // permissions to compare.
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  struct stat st {};
  ASSERT_EQ(::stat(cm.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CacheManagerTest, WriteStampsBothTimesAndRecordsRoundTrip) {
  CacheManager cm("x");
  // Taken before the write, so the stamp may equal it when both fall within the same millisecond;
  // hence the >= below.
  const auto before = CoreUtils::millis_since_epoch();
  nlohmann::json record{{"name", "/app/a/b"}, {"version", "3"}, {"nested", {{"ok", true}}}};
  cm.write("zel", record);
  auto [t, v] = cm.get("zel");
  EXPECT_GE(t, before);
  EXPECT_EQ(v, record);
  EXPECT_EQ(cm.last_refresh("zel"), t);
  // Parsing the file directly shows that the stamp reached the disk and was not merely remembered
  // in the process.
  auto on_disk = nlohmann::json::parse(slurp(cm.path()));
  EXPECT_EQ(on_disk["zel"]["last_write"], t);
}

TEST_F(CacheManagerTest, GetOrRefreshHonoursAgeAndEmptiness) {
  CacheManager cm("x");
  const auto day = std::int64_t{86400000};
  const auto now = CoreUtils::millis_since_epoch();
  // With last_refresh at 0 in both entries, only last_write can tell them apart. The default age
  // limit must lie between one day and eight: "old" is 691200000 ms old and is refreshed, "new" is
  // 86400000 ms old and is served as stored.
  edit_file(cm.path(), nlohmann::json{{"old", {{"cache", "stale"}, {"last_write", now - 8 * day}, {"last_refresh", 0}}},
                                      {"new", {{"cache", "fresh"}, {"last_write", now - day}, {"last_refresh", 0}}}}
                           .dump());
  int calls = 0;
  auto refresher = [&] {
    ++calls;
    return nlohmann::json("refreshed");
  };
  EXPECT_EQ(cm.get_val_or_refresh("old", refresher), "refreshed");
  EXPECT_EQ(calls, 1);
  auto [t, v] = cm.get_or_refresh("new", refresher);
  EXPECT_EQ(v, "fresh");
  EXPECT_EQ(t, now - day);
  EXPECT_EQ(calls, 1);

  // A refresher that finds nothing is asked again every time.
  int empty_calls = 0;
  auto nothing = [&] {
    ++empty_calls;
    return nlohmann::json();
  };
  // The null result is still written under the key, as the file check below shows, but a null
  // value counts as nothing cached. The second call therefore runs the refresher again, however
  // recent the entry is.
  cm.get_or_refresh("gone", nothing);
  cm.get_or_refresh("gone", nothing);
  EXPECT_EQ(empty_calls, 2);
  EXPECT_TRUE(nlohmann::json::parse(slurp(cm.path()))["gone"]["cache"].is_null());
}

TEST_F(CacheManagerTest, AppendAndRemoveKeepLastRefresh) {
  CacheManager cm("x");
  cm.write("names", nlohmann::json::array({"a", "b"}));
  const auto refreshed = cm.last_refresh("names");
  // "b" is in both lists and must end up stored once. The result is sorted before comparing
  // because this test is about membership; order has its own test below.
  cm.append("names", nlohmann::json::array({"b", "c"}));
  auto names = cm.get_val("names").get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(cm.last_refresh("names"), refreshed);

  cm.remove("names", nlohmann::json::array({"a"}));
  names = cm.get_val("names").get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));

  cm.write("map", {{"a", 1}});
  // For maps, append overwrites keys that exist and adds the rest: a goes from 1 to 3 and b is
  // new. The remove that follows goes by key alone, so the null given for a need not match the
  // stored 3.
  cm.append("map", {{"b", 2}, {"a", 3}});
  EXPECT_EQ(cm.get_val("map"), (nlohmann::json{{"a", 3}, {"b", 2}}));
  cm.remove("map", {{"a", nullptr}});
  EXPECT_EQ(cm.get_val("map"), (nlohmann::json{{"b", 2}}));

  // Appending to an unknown key creates it but does not count as a refresh, so its last_refresh
  // reads 0.
  cm.append("fresh-key", nlohmann::json::array({"x"}));
  EXPECT_EQ(cm.get_val("fresh-key"), nlohmann::json::array({"x"}));
  EXPECT_EQ(cm.last_refresh("fresh-key"), 0);

  // A map cannot be merged into a stored list. ADD_FAILURE is needed because a call that did not
  // throw would otherwise pass unnoticed.
  try {
    cm.append("names", {{"k", "v"}});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid state detected."), std::string::npos);
  }
}

// Exact lists as written to the file: order, which copy survives and the numbers' types all
// show, so a merge that loses order, keeps a duplicate or drops a survivor is caught.
TEST_F(CacheManagerTest, ListMergeKeepsFirstOccurrencesInOrder) {
  // stored, objects and expected are JSON texts; adding picks append or remove. The first case
  // runs so: the stored a,b,a,c,b shrinks to a,b,c, then of c,d,a,e,d only d and e are new, giving
  // a,b,c,d,e.
  struct Case {
    const char* name;
    const char* stored;
    const char* objects;
    bool adding;
    const char* expected;
  };
  // In the case about equality not being transitive, 9007199254740993 is 2^53 + 1. It differs from
  // the integer 9007199254740992, but compared with 9007199254740992.0 it is converted to a double
  // and rounds to the same value. A merge that dropped the second candidate as a duplicate of the
  // first would leave the stored number in place.
  const Case cases[] = {
      {"append mixes present and new, list has duplicates", R"(["a","b","a","c","b"])",
       R"(["c","d","a","e","d"])", true, R"(["a","b","c","d","e"])"},
      {"append nothing new still drops stored duplicates", R"(["b","a","b"])", R"(["a"])", true, R"(["b","a"])"},
      {"remove an element present several times", R"(["a","b","a","c","b"])", R"(["b","x"])", false,
       R"(["a","c"])"},
      {"remove repeated and absent elements", R"(["a","b","c","a"])", R"(["c","c","zz","a"])", false, R"(["b"])"},
      {"remove everything", R"(["a","a"])", R"(["a"])", false, R"([])"},
      {"records compare whole", R"([{"n":1,"t":"x"},{"n":2}])", R"([{"t":"x","n":1},{"n":2,"t":"y"}])", true,
       R"([{"n":1,"t":"x"},{"n":2},{"n":2,"t":"y"}])"},
      {"nested lists compare by order", R"([[1,2]])", R"([[2,1],[1,2]])", true, R"([[1,2],[2,1]])"},
      // nlohmann's == counts these as one value, and so did the merge before.
      {"1 and 1.0 are one number; the stored copy stays", R"([1,2.5])", R"([1.0,2,2.0])", true, R"([1,2.5,2])"},
      {"-0.0 equals 0", R"([0,"z"])", R"([-0.0])", false, R"(["z"])"},
      {"an unsigned above INT64_MAX equals the integer of its bits", R"([18446744073709551615,3])", R"([-1,4])",
       true, R"([18446744073709551615,3,4])"},
      {"every element given is a candidate, equality not being transitive", R"([9007199254740993,"k"])",
       R"([9007199254740992,9007199254740992.0])", false, R"(["k"])"},
      {"mixed types", R"([null,true,"1",1,false])", R"([1,"1",null,false,true,{}])", true,
       R"([null,true,"1",1,false,{}])"},
  };
  CacheManager cm("x");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own key, so all of them can share one file without seeing each other's
    // lists.
    const std::string key = "list-" + std::to_string(n++);
    cm.write(key, nlohmann::json::parse(c.stored));
    if (c.adding) {
      cm.append(key, nlohmann::json::parse(c.objects));
    } else {
      cm.remove(key, nlohmann::json::parse(c.objects));
    }
    // The dumped texts are compared because json's == treats 1 and 1.0 as equal and would hide a
    // change of number type. Parsing and dumping the expected text evens out its formatting.
    EXPECT_EQ(nlohmann::json::parse(slurp(cm.path()))[key]["cache"].dump(), nlohmann::json::parse(c.expected).dump());
  }

  // A key with no list yet takes the given list as it is, duplicates included.
  cm.append("new-key", nlohmann::json::parse(R"(["x","y","x"])"));
  EXPECT_EQ(cm.get_val("new-key").dump(), R"(["x","y","x"])");
}

TEST_F(CacheManagerTest, GetEntryReturnsValueWithBothTimes) {
  CacheManager cm("x");
  // Three shapes of entry: complete, an object without a value, and a bare number that is no entry
  // object at all.
  edit_file(cm.path(), R"({"full": {"cache": ["a", "b"], "last_write": 2000, "last_refresh": 1000},
                           "bare": {"last_write": 5},
                           "scalar": 7})");
  const auto full = cm.get_entry("full");
  EXPECT_EQ(full.value, nlohmann::json::array({"a", "b"}));
  EXPECT_EQ(full.last_write, 2000);
  EXPECT_EQ(full.last_refresh, 1000);
  // The same answers as the separate reads.
  EXPECT_EQ(cm.get("full"), std::make_pair(full.last_write, full.value));
  EXPECT_EQ(cm.last_refresh("full"), full.last_refresh);

  const auto bare = cm.get_entry("bare", "dflt");
  EXPECT_TRUE(bare.value.is_null());  // present without a value: null, not the default
  EXPECT_EQ(bare.last_write, 5);
  EXPECT_EQ(bare.last_refresh, 0);

  // A stored value that is not an object is answered just like a missing key: the default, with
  // both times 0.
  for (const char* key : {"missing", "scalar"}) {
    SCOPED_TRACE(key);
    const auto e = cm.get_entry(key, "dflt");
    EXPECT_EQ(e.value, "dflt");
    EXPECT_EQ(e.last_write, 0);
    EXPECT_EQ(e.last_refresh, 0);
  }

  // An append moves last_write only.
  const auto before = CoreUtils::millis_since_epoch();
  cm.append("full", nlohmann::json::array({"c"}));
  const auto appended = cm.get_entry("full");
  EXPECT_EQ(appended.value, nlohmann::json::array({"a", "b", "c"}));
  EXPECT_GE(appended.last_write, before);
  EXPECT_EQ(appended.last_refresh, 1000);

  // JSON cut off after a key. The read answers null and replaces the file with the empty marker.
  edit_file(cm.path(), "{\"full\": ");
  EXPECT_TRUE(cm.get_entry("full").value.is_null());
  EXPECT_EQ(slurp(cm.path()), "CACHE_EMPTY");
}

TEST_F(CacheManagerTest, EmptyChangesDoNotTouchTheFile) {
  CacheManager cm("x");
  cm.remove("k", nlohmann::json::array());  // no file yet, and none is made
  EXPECT_FALSE(fs::exists(cm.path()));
  cm.write("k", nlohmann::json::array({"a"}));
  // The bytes include the time stamps, so a rewrite in a later millisecond would show even if the
  // list stayed the same.
  const auto before = slurp(cm.path());
  cm.append("k", nlohmann::json::array());
  cm.remove("k", nlohmann::json::array());
  EXPECT_EQ(slurp(cm.path()), before);
}

TEST_F(CacheManagerTest, CorruptFileIsRecreatedAndAnsweredAsEmpty) {
  CacheManager cm("x");
  cm.write("k", 1);
  edit_file(cm.path(), "{\"k\": {\"cache\": 1, ");  // torn by hand
  EXPECT_TRUE(cm.get_val("k").is_null());
  EXPECT_EQ(slurp(cm.path()), "CACHE_EMPTY");

  // write on a corrupt file reports and leaves the file alone; the next read repairs.
  edit_file(cm.path(), "garbage");
  // write reports its failure on std::cout and does not throw, so the stream buffer is swapped to
  // catch the text. It has to be put back before out goes out of scope, or std::cout would point
  // at a destroyed buffer.
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  cm.write("k", 2);
  std::cout.rdbuf(old);
  // rfind with position 0 tests for a prefix. The detail after the colon is left open, as it comes
  // from whatever failed underneath.
  EXPECT_EQ(out.str().rfind("Error writing to cache key: k: ", 0), 0u) << out.str();
  EXPECT_EQ(slurp(cm.path()), "garbage");
  EXPECT_TRUE(cm.get_val("k").is_null());
  EXPECT_EQ(slurp(cm.path()), "CACHE_EMPTY");
}

TEST_F(CacheManagerTest, VaultEncryptsTheWholeFile) {
  auto vault = std::make_shared<TagCipher>();
  const fs::path file = fs::path(home_) / ".zelko/lockbox/sts/sessions";
  CacheManager cm("unused", file, vault);
  cm.write("zelko-dev-devops", {{"token", "s3cret-value"}});
  // Read past the manager: the prefix shows that the cipher ran over the whole text, and the
  // search shows that the value is not in the file in plain form.
  const std::string bytes = slurp(file);
  EXPECT_EQ(bytes.rfind("TAG:", 0), 0u);
  EXPECT_EQ(bytes.find("s3cret-value"), std::string::npos);
  EXPECT_EQ(cm.get_val("zelko-dev-devops")["token"], "s3cret-value");

  // Wiping keeps the file and stores an encrypted empty map, not the plain CACHE_EMPTY marker.
  cm.wipe_cache();
  EXPECT_EQ(vault->decrypt(slurp(file)), "{}");

}

// Paths the directory holds that are not the cache file or its lock: copies moved aside.
std::vector<fs::path> set_aside_beside(const fs::path& file) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    const std::string name = e.path().filename().string();
    // The full file name is part of the prefix, so copies left by earlier cases in the same folder
    // are not counted.
    if (name.rfind(file.filename().string() + ".damaged-", 0) == 0) found.push_back(e.path());
  }
  return found;
}

// A file that holds what cannot be fetched again (the user's defaults) and an encrypted
// session cache are never deleted when damaged: moved aside, owner-only, with a notice that
// names the copy; then they read as empty and take new writes.
TEST_F(CacheManagerTest, DamagedFilesThatMustNotBeLostAreMovedAside) {
  // content is a std::string because the random-bytes case holds a zero byte. A plain C string
  // would end there, after three of its six bytes.
  struct Case {
    const char* label;
    std::string content;
    bool encrypted;
    std::string reason;
  };
  // Its first 20 characters are {"k": {"cache": 1, " and so end just inside the next key, as an
  // interrupted write might leave them.
  const std::string valid_entry = R"({"k": {"cache": 1, "last_write": 1, "last_refresh": 1}})";
  const std::vector<Case> cases = {
      {"truncated", valid_entry.substr(0, 20), false, "its content is damaged"},
      {"random bytes", std::string("\x8f\x01\xfe\x00zz", 6), false, "its content is damaged"},
      {"a list, not a map", "[1,2,3]", false, "its content is damaged"},
      {"a time that is no number", R"({"k": {"cache": 1, "last_write": "x", "last_refresh": 1}})", false,
       "its content is damaged"},
      {"undecryptable", "not-a-token", true, "it could not be decrypted with the current vault key"},
      {"decrypts to no map", TagCipher().encrypt("[1]"), true, "its content is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = fs::path(home_) / ".zelko/cache/other" / (std::string("case-") + c.label);
    // The plain cases pass true as the first handling field and the encrypted ones false, yet a
    // copy is expected either way: with a cipher, the move does not depend on that field. The
    // second field is the advice that closes the notice.
    CacheManager cm("unused", file, c.encrypted ? std::make_shared<TagCipher>() : nullptr,
                    DamagedFileHandling{!c.encrypted, "Run the setup again."});
    edit_file(file, c.content);

    // The damage is found by the read and not by the constructor or edit_file, so only the read is
    // captured.
    testing::internal::CaptureStderr();
    const auto value = cm.get_val("k");
    const std::string notice = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(value.is_null());
    const auto copies = set_aside_beside(file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(slurp(copies[0]), c.content);
    struct stat st {};
    // The planted file got its mode from the umask, commonly 0644, so the 0600 on the copy is the
    // manager's doing.
    ASSERT_EQ(::stat(copies[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(notice, file.string() + " could not be read (" + c.reason + "). It was moved to " +
                          copies[0].string() + ". Run the setup again.\n");
    EXPECT_EQ(slurp(file), "CACHE_EMPTY");
    cm.write("k", 2);
    EXPECT_EQ(cm.get_val("k"), 2);
  }
}

// A cache file, or its lock, that zelko cannot use at all (a directory in its place) is
// named in an error the user can act on: it is not damaged content to repair or delete.
TEST_F(CacheManagerTest, UnusableFileOrLockIsNamedAndLeftAlone) {
  const fs::path file = fs::path(home_) / ".zelko/lockbox/sts/sessions";
  CacheManager cm("unused", file, std::make_shared<TagCipher>());
  // Each pair holds the path to block with a directory and the full error text expected for it.
  // The texts differ because the remedy does: one names the cache file, the other the lock beside
  // it.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {file, file.string() + " is a directory or other non-file, where zelko keeps a cache file. Move it out of the "
                             "way (zelko makes the file anew), then run zelko again."},
      {fs::path(file.string() + ".lock"),
       "Unable to open the lock file " + file.string() + ".lock: Is a directory. Remove whatever stands in its place "
       "(zelko makes the lock file anew) or make it writable for you, then run zelko again."},
  };
  for (const auto& [in_the_way, message] : cases) {
    SCOPED_TRACE(in_the_way);
    // Both paths are cleared first, otherwise the directory from the first case would still block
    // the cache file while the lock is being tested.
    fs::remove_all(file);
    fs::remove_all(file.string() + ".lock");
    // The inner folder makes the obstacle non-empty. That it is still there at the end shows that
    // the manager did not clear the way by itself.
    fs::create_directories(in_the_way / "inside");
    // Without this a read could be answered from memory and not meet the obstacle.
    CacheManager::forget_memos();
    // Reading and storing must both throw. store is used here because write, as the corrupt-file
    // test shows, prints its error and returns.
    for (const auto& op : std::vector<std::function<void()>>{[&] { cm.get("k"); },
                                                             [&] { cm.store("k", 1); }}) {
      try {
        op();
        ADD_FAILURE() << "no error";
      } catch (const LocalStateError& e) {
        EXPECT_EQ(std::string(e.what()), message);
      }
    }
    EXPECT_TRUE(fs::is_directory(in_the_way / "inside"));
  }
}

TEST_F(CacheManagerTest, FoundLooserFileIsMadeOwnerOnly) {
  CacheManager cm("x");
  cm.write("k", 1);
  // The content stays untouched; only the mode is loosened. A plain read, with no write in
  // between, has to bring it back to 0600.
  fs::permissions(cm.path(), fs::perms(0644));
  EXPECT_EQ(cm.get_val("k"), 1);
  struct stat st {};
  ASSERT_EQ(::stat(cm.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CacheManagerTest, ConcurrentProcessesNeverTearTheFile) {
  // Must match the path that CacheManager("shared") derives by itself in the children, since the
  // checks read the file directly.
  const fs::path file = fs::path(home_) / ".zelko/cache/other/shared-cache.json";
  constexpr int writers = 6, rounds = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    // Real processes are needed here: threads would share the static memos, while forked writers
    // can meet only through the file and its lock.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      {
        // The inner block destroys the manager before the child ends, because _Exit runs no
        // destructors.
        CacheManager cm("shared");
        for (int i = 0; i < rounds; ++i) {
          if (i % 2 == 0) {
            // Each name carries writer and round, such as "w2-4", so merging duplicates cannot
            // drop one and the final count is exact.
            cm.append("names", nlohmann::json::array({"w" + std::to_string(w) + "-" + std::to_string(i)}));
          } else {
            cm.write("writer-" + std::to_string(w), i);
          }
          CacheManager::forget_memos();
          // Every read must parse: a torn file would read as empty after a repair.
          const std::string text = slurp(file);
          // The marker is allowed because the file may be primed but not yet written; anything
          // else has to be complete JSON.
          if (text != "CACHE_EMPTY" && !nlohmann::json::accept(text)) ++bad;
        }
      }
      // The child leaves without returning into the test framework, so it does not run the
      // fixture's teardown on the home it shares with the parent. The exit code is its only way to
      // report.
      std::_Exit(bad == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Every writer must have finished before the parent reads the final file below. WIFEXITED also
    // catches a child that was killed by a signal.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw a torn file";
  }
  const auto map = nlohmann::json::parse(slurp(file));
  ASSERT_TRUE(map.is_object());
  for (int w = 0; w < writers; ++w) EXPECT_TRUE(map.contains("writer-" + std::to_string(w))) << w;
  ASSERT_TRUE(map["names"]["cache"].is_array());
  // Each change is a read-change-write under one lock, so no writer's change is lost.
  EXPECT_EQ(map["names"]["cache"].size(), static_cast<std::size_t>(writers * rounds / 2));
  // The last round, 39, is odd and thus a write, so each writer's own key ends at 39.
  for (int w = 0; w < writers; ++w) EXPECT_EQ(map["writer-" + std::to_string(w)]["cache"], rounds - 1) << w;
  // No leftovers from the replace-by-rename.
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace zelko
