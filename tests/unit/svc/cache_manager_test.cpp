/*
 * Checks a keyed cache file through its manager and through the raw bytes on disk. An entry holds
 * a value under "cache" with the times of its last write and last refresh in milliseconds.
 * CacheManager remembers file contents beyond the life of one object, so the fixture drops these
 * memos whenever HOME changes, and edit_file does so after playing an outside writer. A manager
 * given a cipher stores the whole file encrypted and treats unreadable bytes differently from a
 * plain file. The last test forks writers that share one file.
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

#include "svc/cache_manager.hpp"
#include "util/paths.hpp"
#include "util/utils.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for the encrypted file. A file that cannot be opened gives an
// empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Reversible and recognisable, so tests can tell stored bytes from plain JSON.
class TagCipher final : public CacheCipher {
 public:
  std::string encrypt(const std::string& plain) const override {
    std::string out = "TAG:";
    // Flipping one bit is its own inverse, so decrypt applies the same step. "{}" becomes
    // "TAG:[]", as 0x7B turns into 0x5B and 0x7D into 0x5D.
    for (char c : plain) out += static_cast<char>(c ^ 0x20);
    return out;
  }
  std::string decrypt(const std::string& token) const override {
    // Gives the tests a decryption failure to provoke: bytes without the tag are refused instead
    // of being turned into garbage.
    if (token.rfind("TAG:", 0) != 0) throw std::runtime_error("not a token of this key");
    std::string out;
    for (char c : token.substr(4)) out += static_cast<char>(c ^ 0x20);
    return out;
  }
};

class CacheManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    old_home_ = old ? old : "";
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/zelko-cache-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
    CacheManager::forget_memos();
  }
  void TearDown() override {
    ::setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(home_);
    CacheManager::forget_memos();
  }
  // Another process changing the file is only seen once the memo forgets it.
  void edit_file(const fs::path& p, const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the new content is complete
    // before the memo is dropped.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    CacheManager::forget_memos();
  }
  std::string home_, old_home_;
};

TEST_F(CacheManagerTest, MissingFileIsPrimedAndReadsEmpty) {
  CacheManager cm("config");
  EXPECT_EQ(cm.path(), fs::path(home_) / ".zelko/cache/other/config-cache.json");
  // A key that is not there reads as time 0 and a null value. The read also creates the file with
  // its empty marker, as checked below.
  auto [t, v] = cm.get("names");
  EXPECT_EQ(t, 0);
  EXPECT_TRUE(v.is_null());
  EXPECT_EQ(slurp(cm.path()), "CACHE_EMPTY");
  EXPECT_EQ(cm.get_val("names", "fallback"), "fallback");
  EXPECT_EQ(cm.last_refresh("names"), 0);
}

TEST_F(CacheManagerTest, DirectoriesAreOwnerOnlyAndFilesPrivate) {
  CacheManager cm("config");
  cm.write("k", 1);
  // Each level is checked on its own, because a private innermost directory says nothing about the
  // mode of its parents.
  for (const auto& dir : {fs::path(home_) / ".zelko", fs::path(home_) / ".zelko/cache",
                          fs::path(home_) / ".zelko/cache/other"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  struct stat st {};
  ASSERT_EQ(::stat(cm.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CacheManagerTest, WriteStampsBothTimesAndRecordsRoundTrip) {
  CacheManager cm("x");
  // Taken before the write, so the stamp cannot be smaller, and the test needs neither a pause nor
  // an exact time.
  const auto before = Utils::millis_since_epoch();
  nlohmann::json record{{"name", "/app/a/b"}, {"version", "3"}, {"nested", {{"ok", true}}}};
  cm.write("zel", record);
  auto [t, v] = cm.get("zel");
  EXPECT_GE(t, before);
  EXPECT_EQ(v, record);
  EXPECT_EQ(cm.last_refresh("zel"), t);
  auto on_disk = nlohmann::json::parse(slurp(cm.path()));
  EXPECT_EQ(on_disk["zel"]["last_write"], t);
}

TEST_F(CacheManagerTest, GetOrRefreshHonoursAgeAndEmptiness) {
  CacheManager cm("x");
  const auto day = std::int64_t{86400000};
  const auto now = Utils::millis_since_epoch();
  // One entry is eight days old and the other one day, and just the first is due. Both have
  // last_refresh 0, so it has to be last_write that decides; judged by last_refresh, "new" would
  // be fetched again too.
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
  // The original time comes back, so an entry that is still good is not stamped anew by being
  // read.
  EXPECT_EQ(t, now - day);
  EXPECT_EQ(calls, 1);

  // A refresher that finds nothing is asked again every time.
  int empty_calls = 0;
  // Its null result is stored, but a null value counts as empty whatever its age, so the second
  // call runs the refresher again.
  auto nothing = [&] {
    ++empty_calls;
    return nlohmann::json();
  };
  cm.get_or_refresh("gone", nothing);
  cm.get_or_refresh("gone", nothing);
  EXPECT_EQ(empty_calls, 2);
  EXPECT_TRUE(nlohmann::json::parse(slurp(cm.path()))["gone"]["cache"].is_null());
}

TEST_F(CacheManagerTest, AppendAndRemoveKeepLastRefresh) {
  CacheManager cm("x");
  cm.write("names", nlohmann::json::array({"a", "b"}));
  const auto refreshed = cm.last_refresh("names");
  // Appending to a list works as a set union: a, b plus b, c gives a, b, c with b once. The
  // results are sorted before comparing, so the test does not depend on their order.
  cm.append("names", nlohmann::json::array({"b", "c"}));
  auto names = cm.get_val("names").get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  // A partial change is not a full refresh, so this time has to stay as write left it.
  EXPECT_EQ(cm.last_refresh("names"), refreshed);

  cm.remove("names", nlohmann::json::array({"a"}));
  names = cm.get_val("names").get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));

  cm.write("map", {{"a", 1}});
  // For maps the appended value wins: "a" goes from 1 to 3 while "b" is added.
  cm.append("map", {{"b", 2}, {"a", 3}});
  EXPECT_EQ(cm.get_val("map"), (nlohmann::json{{"a", 3}, {"b", 2}}));
  // Removal from a map goes by key; the null given here differs from the stored 3 and does not
  // matter.
  cm.remove("map", {{"a", nullptr}});
  EXPECT_EQ(cm.get_val("map"), (nlohmann::json{{"b", 2}}));

  // Appending to an absent key creates the entry, with last_refresh 0 because its full content was
  // not fetched.
  cm.append("fresh-key", nlohmann::json::array({"x"}));
  EXPECT_EQ(cm.get_val("fresh-key"), nlohmann::json::array({"x"}));
  EXPECT_EQ(cm.last_refresh("fresh-key"), 0);

  try {
    // A map cannot be merged into a stored list. The call has to throw, and ADD_FAILURE is reached
    // just when it does not.
    cm.append("names", {{"k", "v"}});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid state detected."), std::string::npos);
  }
}

TEST_F(CacheManagerTest, EmptyChangesDoNotTouchTheFile) {
  CacheManager cm("x");
  cm.remove("k", nlohmann::json::array());  // no file yet, and none is made
  EXPECT_FALSE(fs::exists(cm.path()));
  cm.write("k", nlohmann::json::array({"a"}));
  const auto before = slurp(cm.path());
  cm.append("k", nlohmann::json::array());
  cm.remove("k", nlohmann::json::array());
  // The stored times are part of the compared text.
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
  std::ostringstream out;
  // The error goes to std::cout, so its buffer is swapped for the call and put back before the
  // checks print anything.
  auto* old = std::cout.rdbuf(out.rdbuf());
  cm.write("k", 2);
  std::cout.rdbuf(old);
  // Just the start is compared, since the rest of the message describes the underlying error.
  EXPECT_EQ(out.str().rfind("Error writing to cache key: k: ", 0), 0u) << out.str();
  EXPECT_EQ(slurp(cm.path()), "garbage");
  EXPECT_TRUE(cm.get_val("k").is_null());
  EXPECT_EQ(slurp(cm.path()), "CACHE_EMPTY");
}

TEST_F(CacheManagerTest, VaultEncryptsTheWholeFile) {
  auto vault = std::make_shared<TagCipher>();
  const fs::path file = fs::path(home_) / ".zelko/lockbox/sts/sessions";
  // The explicit path is used in place of one built from the name.
  CacheManager cm("unused", file, vault);
  cm.write("zelko-dev-devops", {{"token", "s3cret-value"}});
  const std::string bytes = slurp(file);
  EXPECT_EQ(bytes.rfind("TAG:", 0), 0u);
  EXPECT_EQ(bytes.find("s3cret-value"), std::string::npos);
  EXPECT_EQ(cm.get_val("zelko-dev-devops")["token"], "s3cret-value");

  cm.wipe_cache();
  // A wiped vault holds an encrypted empty object, not the plain CACHE_EMPTY marker.
  EXPECT_EQ(vault->decrypt(slurp(file)), "{}");

  // Bytes the vault cannot decrypt are an error for the caller, and nothing is deleted.
  edit_file(file, "not-a-token");
  // A plain file with broken text is reset on read, but here the content may still be readable
  // with another key, so it has to stay as it is.
  EXPECT_THROW(cm.get("k"), std::runtime_error);
  EXPECT_EQ(slurp(file), "not-a-token");
}

TEST_F(CacheManagerTest, ConcurrentProcessesNeverTearTheFile) {
  const fs::path file = fs::path(home_) / ".zelko/cache/other/shared-cache.json";
  constexpr int writers = 6, rounds = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A failed expectation in a child would not reach the parent's test result, so problems are
      // counted and reported through the exit status.
      int bad = 0;
      {
        // The inner block destroys the manager before _Exit, which runs no destructors for local
        // objects.
        CacheManager cm("shared");
        for (int i = 0; i < rounds; ++i) {
          if (i % 2 == 0) {
            cm.append("names", nlohmann::json::array({"w" + std::to_string(w) + "-" + std::to_string(i)}));
          } else {
            cm.write("writer-" + std::to_string(w), i);
          }
          // Makes the next change start from the file as the other processes left it, not from
          // this process's memory.
          CacheManager::forget_memos();
          // Every read must parse: a torn file would read as empty after a repair.
          const std::string text = slurp(file);
          // The marker is not JSON but is a legal state until the first change lands.
          if (text != "CACHE_EMPTY" && !nlohmann::json::accept(text)) ++bad;
        }
      }
      // Ends the child without the exit handlers and buffered output it inherited from the parent,
      // and without going on to later tests.
      std::_Exit(bad == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // The file is examined after the last child has ended, so the totals below are final.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw a torn file";
  }
  const auto map = nlohmann::json::parse(slurp(file));
  ASSERT_TRUE(map.is_object());
  for (int w = 0; w < writers; ++w) EXPECT_TRUE(map.contains("writer-" + std::to_string(w))) << w;
  // The names are distinct, such as "w3-8", and the 20 even rounds of 6 writers give 120 of them.
  ASSERT_TRUE(map["names"]["cache"].is_array());
  // Each change is a read-change-write under one lock, so no writer's change is lost.
  EXPECT_EQ(map["names"]["cache"].size(), static_cast<std::size_t>(writers * rounds / 2));
  // The last round is 39, an odd one, so it is a write, and its number has to be the value that
  // remains.
  for (int w = 0; w < writers; ++w) EXPECT_EQ(map["writer-" + std::to_string(w)]["cache"], rounds - 1) << w;
  // No leftovers from the replace-by-rename.
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace zelko
