// Local files: cache locations, wiping, error logs and file loading, all under a temporary HOME.

#include <gtest/gtest.h>

#include <fstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.hpp"
#include "util/paths.hpp"
#include "io/utils.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using test::CoutCapture;
using test::TempHome;

// Creates the parent directories first, because opening a stream does not. The stream is a
// temporary, so the text is flushed and the file closed before the function returns.
void touch(const fs::path& p, const std::string& text = "data") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Stream buffer iterators keep blanks and newlines as they are. A file that cannot be opened reads
// as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Paths, FollowHomeAtCallTime) {
  TempHome home;
  const fs::path z = home.dir() / ".zelko";
  EXPECT_EQ(home_dir(), home.dir());
  EXPECT_EQ(zelko_dir(), z);
  // ERROR_LOG_DIR is used here by conversion and below through the / operator; both have to follow
  // the HOME set by TempHome.
  EXPECT_EQ(fs::path(ERROR_LOG_DIR), z / "errors");
  EXPECT_EQ(ERROR_LOG_DIR / "x", z / "errors" / "x");
  EXPECT_EQ(defaults_file_cache_path(), z / "cache/other/defaults.json");
  EXPECT_EQ(config_cache_path(), z / "cache/other/config-cache.json");
  EXPECT_EQ(aws_client_lock_dir(), z / "cache/aws-client");
  const std::array<fs::path, 4> vaults = {z / "cache/okta/session", z / "cache/google/session",
                                          z / "lockbox/sts/sessions", z / "lockbox/sso/saml"};
  // Comparing arrays fixes the order of the vaults as well as their paths.
  EXPECT_EQ(vault_paths(), vaults);
}

TEST(Paths, EmptyHomeFallsBackToPasswordDatabase) {
  TempHome home;
  setenv("HOME", "", 1);
  const passwd* pw = getpwuid(getuid());
  // The right outcome depends on the account running the tests: without a usable directory in the
  // password database, home_dir has nothing to fall back on and must throw.
  if (pw == nullptr || pw->pw_dir == nullptr || *pw->pw_dir == '\0') {
    EXPECT_THROW(home_dir(), std::runtime_error);
  } else {
    EXPECT_EQ(home_dir(), fs::path(pw->pw_dir));
    EXPECT_EQ(zelko_dir(), fs::path(pw->pw_dir) / ".zelko");
  }
}

struct WipeCase {
  const char* label;
  // A plain function pointer is enough because the wipe functions are static members.
  void (*wipe)();
  std::vector<std::string> removed;  // relative to ~/.zelko
};

// All six files are created for each case, so a wipe that removes too much fails just like one
// that removes too little.
TEST(UtilsFiles, EachWipeRemovesOnlyItsFiles) {
  const std::vector<std::string> all = {
      "cache/other/defaults.json", "cache/other/config-cache.json", "cache/okta/session",
      "cache/google/session",      "lockbox/sts/sessions",          "lockbox/sso/saml",
  };
  const std::vector<WipeCase> cases = {
      {"wipe_defaults", &Utils::wipe_defaults, {"cache/other/defaults.json"}},
      {"wipe_config_cache", &Utils::wipe_config_cache, {"cache/other/config-cache.json"}},
      {"wipe_vaults",
       &Utils::wipe_vaults,
       {"cache/okta/session", "cache/google/session", "lockbox/sts/sessions", "lockbox/sso/saml"}},
  };
  for (const auto& c : cases) {
    // A new home for each case, so files removed by one wipe cannot affect the next.
    TempHome home;
    const fs::path z = home.dir() / ".zelko";
    for (const auto& f : all) touch(z / f);
    c.wipe();
    for (const auto& f : all) {
      const bool should_be_gone = std::find(c.removed.begin(), c.removed.end(), f) != c.removed.end();
      EXPECT_EQ(fs::exists(z / f), !should_be_gone) << c.label << ": " << f;
    }
  }
}

TEST(UtilsFiles, WipesIgnoreMissingAndUnremovable) {
  TempHome home;
  // Nothing exists yet: every wipe is a quiet no-op.
  EXPECT_NO_THROW(Utils::wipe_defaults());
  EXPECT_NO_THROW(Utils::wipe_config_cache());
  EXPECT_NO_THROW(Utils::wipe_vaults());
  // A non-empty directory where a file is expected cannot be removed; that is ignored too.
  touch(defaults_file_cache_path() / "inner");
  EXPECT_NO_THROW(Utils::wipe_defaults());
  // The inner file must survive, which shows that the wipe does not delete directories with their
  // contents.
  EXPECT_TRUE(fs::exists(defaults_file_cache_path() / "inner"));
  // A vault that cannot be removed does not stop the ones after it.
  touch(okta_session_vault_path() / "inner");
  touch(sso_saml_vault_path());
  EXPECT_NO_THROW(Utils::wipe_vaults());
  EXPECT_FALSE(fs::exists(sso_saml_vault_path()));
}

// The errors directory does not exist at the first call. The second text is shorter on purpose: 6
// characters over 21 would leave a tail behind if the old content were not dropped.
TEST(UtilsFiles, WriteErrorCreatesDirectoryAndReplaces) {
  TempHome home;
  const fs::path target = home.dir() / ".zelko/errors/saml.txt";
  Utils::write_error("saml.txt", "first, longer message");
  EXPECT_EQ(slurp(target), "first, longer message");
  Utils::write_error("saml.txt", "second");
  EXPECT_EQ(slurp(target), "second");
}

TEST(UtilsFiles, WriteErrorReplacesALinkAndKeepsTheAssertionToItsOwnerWhateverTheUmask) {
  // The saved assertion is a credential: a link left in its place (say, from sharing an
  // earlier one) must not carry it to where the link points, nor may a loose umask show it.
  TempHome home;
  const fs::path shared = home.dir() / "shared" / "for-support.xml";
  touch(shared, "an earlier, harmless file");
  const fs::path target = home.dir() / ".zelko/errors/saml-error.xml";
  fs::create_directories(target.parent_path());
  // The target is now a link to an existing file, so a write that followed it would change the
  // shared file.
  fs::create_symlink(shared, target);
  {
    // The umask belongs to the whole process, so the destructor puts it back even if write_error
    // throws.
    struct NoUmask {
      // With a umask of 0 no permission bits are masked out, so the owner-only mode checked below
      // has to come from write_error itself.
      mode_t old = ::umask(0);
      ~NoUmask() { ::umask(old); }
    } scope;
    Utils::write_error("saml-error.xml", "<Assertion>secret</Assertion>");
  }
  EXPECT_EQ(slurp(shared), "an earlier, harmless file");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(slurp(target), "<Assertion>secret</Assertion>");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(UtilsFiles, LoadFile) {
  TempHome home;
  const fs::path p = home.dir() / "zelko.json";
  touch(p, "{\n  \"a\": 1\n}\n");
  // The text comes back unchanged, inner line breaks and the final newline included.
  EXPECT_EQ(Utils::load_file(p.string()), "{\n  \"a\": 1\n}\n");

  const std::string missing = (home.dir() / "absent.json").string();
  CoutCapture cap;
  // A path without a file ends the run with status 1 instead of returning an empty text.
  EXPECT_EQ(test::exit_status_of([&] { Utils::load_file(missing); }), 1);
  EXPECT_EQ(cap.str(), "Provided file path: " + missing + " is invalid. No file found.\n");
}

// file_exists follows links and accepts regular files only, so a directory gives false; is_symlink
// looks at the link itself, so a dangling one still gives true.
TEST(UtilsFiles, FileExistsAndIsSymlink) {
  TempHome home;
  const fs::path file = home.dir() / "f";
  const fs::path link = home.dir() / "l";
  const fs::path dangling = home.dir() / "d";
  touch(file);
  fs::create_symlink(file, link);
  // The target is never created, which is what makes this link dangle.
  fs::create_symlink(home.dir() / "nowhere", dangling);

  const std::vector<std::tuple<fs::path, bool, bool>> cases = {
      // path, file_exists, is_symlink
      {file, true, false},
      {link, true, true},  // a link to a regular file counts as one
      {dangling, false, true},
      {home.dir(), false, false},
      {home.dir() / "nowhere", false, false},
  };
  for (const auto& [p, exists, symlink] : cases) {
    EXPECT_EQ(Utils::file_exists(p.string()), exists) << p;
    EXPECT_EQ(Utils::is_symlink(p.string()), symlink) << p;
  }
}

}  // namespace
}  // namespace zelko
