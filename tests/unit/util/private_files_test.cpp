// zelko's own directories and damaged files: ~/.zelko holds sessions and secrets, so every
// directory of it is the user's alone, and a damaged file is moved aside rather than lost.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "support/test_support.hpp"
#include "util/atomic_file.hpp"
#include "util/local_state_error.hpp"
#include "util/paths.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using test::TempHome;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) throw std::runtime_error("stat failed: " + p.string());
  return static_cast<unsigned>(st.st_mode & 07777);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The message of the LocalStateError that `f` raises, or a note that it raised none.
std::string refusal_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const LocalStateError& e) {
    return e.what();
  }
  return "(no LocalStateError)";
}

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(PrivateDirectories, MadeOwnerOnlyWhateverTheUmask) {
  TempHome home;
  const fs::path z = home.dir() / ".zelko";
  for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
    fs::remove_all(z);
    UmaskScope scope(mask);
    ensure_private_directories(z / "cache" / "aws-client");
    for (const auto& d : {z, z / "cache", z / "cache" / "aws-client"}) EXPECT_EQ(mode_of(d), 0700u) << d << mask;
    // The home directory itself is the user's business and keeps its mode.
    EXPECT_EQ(mode_of(home.dir()), 0700u);
  }
}

TEST(PrivateDirectories, LooserOnesOnThePathAreTightened) {
  TempHome home;
  const fs::path z = home.dir() / ".zelko";
  {
    // As an older zelko or a permissive umask left them.
    UmaskScope scope(0);
    fs::create_directories(z / "cache" / "other");
    fs::create_directories(z / "lockbox");
    for (const auto& d : {z, z / "cache", z / "cache" / "other"}) fs::permissions(d, fs::perms(0777));
    fs::permissions(z / "lockbox", fs::perms(0755));
  }
  ensure_private_directories(z / "lockbox" / "sts");
  for (const auto& d : {z, z / "lockbox", z / "lockbox" / "sts"}) EXPECT_EQ(mode_of(d), 0700u) << d;
  // Only the levels on the way are touched.
  EXPECT_EQ(mode_of(z / "cache"), 0777u);
  ensure_private_directories(z / "cache" / "other");
  EXPECT_EQ(mode_of(z / "cache"), 0700u);
  EXPECT_EQ(mode_of(z / "cache" / "other"), 0700u);

  // Outside ~/.zelko only the directory asked for is made private.
  const fs::path elsewhere = home.dir() / "keys" / "store";
  ensure_private_directories(elsewhere);
  EXPECT_EQ(mode_of(elsewhere), 0700u);
}

TEST(PrivateDirectories, RefusedWhenAnotherUsersOrNotADirectory) {
  TempHome home;
  const fs::path z = home.dir() / ".zelko";
  const fs::path lockbox = z / "lockbox";

  fs::create_directories(z / "cache");
  std::ofstream(lockbox) << "not a directory";
  EXPECT_EQ(refusal_of([&] { ensure_private_directories(lockbox / "sts"); }),
            lockbox.string() + " is not a directory, but zelko keeps its files there. Move it out of the way, then run "
                               "zelko again.");
  fs::remove(lockbox);

  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  fs::create_directory(lockbox);
  fs::permissions(lockbox, fs::perms(0755));
  ASSERT_EQ(::chown(lockbox.c_str(), 4242, 4242), 0);
  const std::string refusal = refusal_of([&] { ensure_private_directories(lockbox / "sts"); });
  EXPECT_EQ(refusal, "The directory " + lockbox.string() +
                         " belongs to another user (uid 4242), so zelko will not keep your sessions and secrets in "
                         "it. Move it out of the way, or make it yours (chown), then run zelko again.");
  // Nothing was made in it, and it was left as it was.
  EXPECT_FALSE(fs::exists(lockbox / "sts"));
  EXPECT_EQ(mode_of(lockbox), 0755u);
  // The quiet form reports the same refusal without throwing.
  std::error_code ec;
  create_private_directories(lockbox / "sts", ec);
  EXPECT_TRUE(ec);
}

TEST(MoveAside, KeepsTheFileUnderADatedOwnerOnlyName) {
  TempHome home;
  const fs::path file = home.dir() / "defaults.json";
  std::ofstream(file) << "{\"defaults\": trunc";
  fs::permissions(file, fs::perms(0644));

  const fs::path first = move_aside(file);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(first.parent_path(), file.parent_path());
  EXPECT_EQ(first.filename().string().rfind("defaults.json.damaged-", 0), 0u) << first;
  EXPECT_EQ(slurp(first), "{\"defaults\": trunc");
  EXPECT_EQ(mode_of(first), 0600u);

  // A second damaged file within the same second never replaces the first copy.
  std::ofstream(file) << "second";
  const fs::path second = move_aside(file);
  EXPECT_NE(second, first);
  EXPECT_EQ(slurp(second), "second");
  EXPECT_EQ(slurp(first), "{\"defaults\": trunc");

  // A directory is not a damaged file: it stays where it is.
  const fs::path dir = home.dir() / "sessions";
  fs::create_directory(dir);
  EXPECT_THROW(move_aside(dir), std::system_error);
  EXPECT_TRUE(fs::is_directory(dir));
}

}  // namespace
}  // namespace zelko
