/*
 * Checks how temporary credentials are written to ~/.aws/credentials and ~/.aws/config, and how a
 * user's own keys are set aside and restored. Tests put files in a temporary home, run AWSConfig
 * with its output captured, then compare the printed text, the parsed sections, the raw bytes, or
 * the modes and links. The credentials file names a profile by its bare name, while the config
 * file uses `profile <name>`, with a plain `[default]` accepted too. `section` compares values and
 * ignores layout, so tests that care about layout use `read`.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "settings/aws_config.hpp"
#include "settings/config_manager.hpp"
#include "support/test_support.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using test::CoutCapture;
using test::TempHome;

using Section = std::map<std::string, std::string>;

// These texts spell the paths with ~, so they can be constants. The "Successfully updated" lines
// carry the full path of the temporary home and are built where they are needed.
const char* const BACKUP_NOTICE =
    "\nExisting AWS Profile [default] was found with long-lived access keys in file: ~/.aws/credentials.\nTo "
    "avoid overwriting these keys, they will be moved under profile: [default-zelko-backup].\n\nThese old keys may "
    "be restored with: `zelko iam restore`.\n";
const char* const RESTORED = "\nRestoration successful!\n";
const char* const NOT_RESTORED =
    "\nUnable to restore credentials. Profile: [default-zelko-backup] was not found in either the ~/.aws/credentials "
    "or ~/.aws/config files.\n";

// AWSConfig is given no path and finds its files through the home directory that `home_` provides.
// gtest builds a new fixture for each test, so files do not carry over between tests, though they
// do between the rows of a table.
class AWSConfigTest : public ::testing::Test {
 protected:
  fs::path credentials() const { return home_.dir() / ".aws" / "credentials"; }
  fs::path config() const { return home_.dir() / ".aws" / "config"; }

  static void write(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0600)) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before its mode is set. Setting the mode explicitly keeps the result independent of the
    // umask.
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, mode);
  }

  static std::string read(const fs::path& p) {
    // Binary mode keeps CR LF pairs intact for the byte comparisons. A file that cannot be opened
    // reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // One section of a file as the AWS CLI would read it back.
  static Section section(const fs::path& file, const std::string& name) {
    ConfigManager ini(file);
    Section out;
    // The dereference relies on each key having just been listed for the same section. An absent
    // section gives an empty map, which the last row of RestoreCases expects.
    for (const auto& key : ini.options(name)) out[key] = *ini.get_option(name, key);
    return out;
  }

  static int mode_of(const fs::path& p) {
    // `stat` follows links, so a linked file reports the mode of its target. The zeroed struct
    // makes a failed call return 0 as well as recording a failure.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return static_cast<int>(st.st_mode & 0777);
  }

  // Writes temporary credentials to [default] and gives what was printed.
  static std::string export_default(const std::string& key, const std::string& region = "us-east-1") {
    CoutCapture out;
    // The secret and token derive from the key, so "ASIAONE" brings "ASIAONE-secret" and
    // "ASIAONE-token", and a mix of two exports would show. No profile is named, which selects
    // default.
    AWSConfig().write_credentials(key, key + "-secret", key + "-token", region);
    return out.str();
  }

  static std::string restore_default() {
    CoutCapture out;
    AWSConfig().restore("default");
    return out.str();
  }

  // A user's own long-lived keys, a region for them, and a profile zelko must not touch.
  void long_lived_default() {
    write(credentials(),
          "[default]\naws_access_key_id = AKIAOLD\naws_secret_access_key = old-secret\n\n"
          "[work]\naws_access_key_id = AKIAWORK\naws_secret_access_key = work-secret\n");
    // An export does not write `cli_pager`, so this setting shows whether the rest of the section
    // survives and reaches the backup.
    write(config(), "[profile default]\nregion = eu-west-1\ncli_pager = less\n\n[profile work]\nregion = ap-south-1\n");
  }

  TempHome home_;
};

TEST_F(AWSConfigTest, FirstExportOverLongLivedKeysMovesThemAsideOnce) {
  long_lived_default();

  const std::string first = export_default("ASIAONE");
  // Position 0 means that the notice comes before any other output.
  EXPECT_EQ(first.find(BACKUP_NOTICE), 0u) << first;
  EXPECT_EQ(section(credentials(), "default"),
            (Section{{"aws_access_key_id", "ASIAONE"},
                     {"aws_secret_access_key", "ASIAONE-secret"},
                     {"aws_session_token", "ASIAONE-token"}}));
  EXPECT_EQ(section(credentials(), "default-zelko-backup"),
            (Section{{"aws_access_key_id", "AKIAOLD"}, {"aws_secret_access_key", "old-secret"}}));
  // The region is replaced, `output` is added and `cli_pager` stays. The backup checked next holds
  // the section as it was before, hence no `output` there.
  EXPECT_EQ(section(config(), "profile default"), (Section{{"region", "us-east-1"}, {"output", "json"},
                                                            {"cli_pager", "less"}}));
  EXPECT_EQ(section(config(), "profile default-zelko-backup"),
            (Section{{"region", "eu-west-1"}, {"cli_pager", "less"}}));

  // The profile now holds temporary credentials: a second export replaces them and leaves the
  // backup of the real keys alone.
  const std::string second = export_default("ASIATWO", "us-west-2");
  EXPECT_EQ(second.find("Existing AWS Profile"), std::string::npos) << second;
  EXPECT_EQ(section(credentials(), "default")["aws_session_token"], "ASIATWO-token");
  EXPECT_EQ(section(credentials(), "default-zelko-backup"),
            (Section{{"aws_access_key_id", "AKIAOLD"}, {"aws_secret_access_key", "old-secret"}}));
  EXPECT_EQ(section(config(), "profile default")["region"], "us-west-2");
  // Had the second export made a new backup, this would be us-east-1, the region written by the
  // first.
  EXPECT_EQ(section(config(), "profile default-zelko-backup")["region"], "eu-west-1");

  // Other profiles are kept as they were.
  EXPECT_EQ(section(credentials(), "work"),
            (Section{{"aws_access_key_id", "AKIAWORK"}, {"aws_secret_access_key", "work-secret"}}));
  EXPECT_EQ(section(config(), "profile work"), (Section{{"region", "ap-south-1"}}));
}

TEST_F(AWSConfigTest, ExportTouchesOnlyTheLinesOfTheKeysItWrites) {
  // The files belong to the user and other tools too: whatever zelko does not write comes back
  // byte for byte, where it was.
  struct Case {
    const char* name;
    std::string credentials, config;
    // Whether the keys count as the user's own and move to the backup profile. In this table the
    // rows that expect it hold keys without a session token.
    bool backed_up;
    std::string credentials_after, config_after;
  };
  const std::string own_keys = "aws_access_key_id = AKIAOLD\naws_secret_access_key = old\n";
  // Values already present are replaced on their own lines; a key the section lacks, such as the
  // token, is added after its last one.
  const std::string new_keys =
      "aws_access_key_id = ASIANEW\naws_secret_access_key = ASIANEW-secret\naws_session_token = ASIANEW-token\n";
  const std::string sso = "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n";
  // The blank line inside the block is deliberate: the indented line after it still belongs to
  // `s3`, so a section's content does not end at the first blank line.
  const std::string nested = "s3 =\n    max_concurrent_requests = 20\n\n    multipart_threshold = 64MB\n";
  // In the first row `region` changes in place, and `output` lands after the nested block but
  // before the blank line that precedes `[sso-session corp]`. New lines take the file's own line
  // ends, so the CRLF row gains only CRLF. In the last row the credentials keep their missing
  // final line end, while the config gains one because a line is added after `output=json`. Where
  // the config had no default section, no backup section is made in it.
  const std::vector<Case> cases{
      {"nested settings, comments and other sections of [default]", "",
       "# by hand\n[default]\nregion = us-west-2\n" + nested + "\n" + sso + "\n[profile dev]\nsso_session = corp\n",
       false, "[default]\n" + new_keys,
       "# by hand\n[default]\nregion = us-east-1\n" + nested + "output = json\n\n" + sso +
           "\n[profile dev]\nsso_session = corp\n"},
      {"backups keep nested blocks", "[default]\n" + own_keys, "[default]\nregion = us-west-2\n" + nested, true,
       "[default]\n" + new_keys + "\n[default-zelko-backup]\n" + own_keys,
       "[default]\nregion = us-east-1\n" + nested + "output = json\n\n[profile default-zelko-backup]\nregion = "
       "us-west-2\n" + nested},
      {"CRLF line ends and a comment before the profile",
       "; mine\r\n[default]\r\naws_access_key_id = AKIAOLD\r\naws_secret_access_key = old\r\n",
       "[profile default]\r\nregion = eu-west-1\r\n", true,
       "; mine\r\n[default]\r\naws_access_key_id = ASIANEW\r\naws_secret_access_key = ASIANEW-secret\r\n"
       "aws_session_token = ASIANEW-token\r\n\r\n[default-zelko-backup]\r\naws_access_key_id = AKIAOLD\r\n"
       "aws_secret_access_key = old\r\n",
       "[profile default]\r\nregion = us-east-1\r\noutput = json\r\n\r\n[profile default-zelko-backup]\r\n"
       "region = eu-west-1\r\n"},
      {"a byte-order mark hides no profile", "\xEF\xBB\xBF[default]\n" + own_keys, "", true,
       "\xEF\xBB\xBF[default]\n" + new_keys + "\n[default-zelko-backup]\n" + own_keys,
       "[profile default]\nregion = us-east-1\noutput = json\n"},
      {"a last line without a line end",
       "[work]\naws_access_key_id = AKIAWORK\n\n[default]\naws_access_key_id = ASIAOLD\n"
       "aws_secret_access_key = s\naws_session_token = t",
       "[profile default]\noutput=json", false,
       "[work]\naws_access_key_id = AKIAWORK\n\n[default]\n" + new_keys.substr(0, new_keys.size() - 1),
       "[profile default]\noutput=json\nregion = us-east-1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing truncates the file, so a row does not see what the row before it left.
    write(credentials(), c.credentials);
    write(config(), c.config);
    const std::string printed = export_default("ASIANEW");
    // `find` returns npos when the notice is absent, so this is true only if the output begins
    // with it, and the row then has to expect a backup.
    EXPECT_EQ(printed.find(BACKUP_NOTICE) == 0, c.backed_up) << printed;
    EXPECT_EQ(read(credentials()), c.credentials_after);
    EXPECT_EQ(read(config()), c.config_after);
  }
}

TEST_F(AWSConfigTest, LinkedFilesAreWrittenWhereTheyPointAndStayLinks) {
  // A dotfiles set-up: ~/.aws/config links to a file kept elsewhere (relatively), the
  // credentials file to one named absolutely.
  const fs::path dotfiles = home_.dir() / "dotfiles";
  write(dotfiles / "aws-config", "[profile default]\nregion = eu-west-1\n", fs::perms(0644));
  write(dotfiles / "aws-credentials", "[work]\naws_access_key_id = AKIAWORK\n");
  fs::create_directories(config().parent_path());
  // A relative link target is resolved from the directory holding the link, so `..` leads from
  // .aws back to the home directory, whatever the working directory is.
  fs::create_symlink(fs::path("..") / "dotfiles" / "aws-config", config());
  fs::create_symlink(dotfiles / "aws-credentials", credentials());

  export_default("ASIANEW");
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_TRUE(fs::is_symlink(credentials()));
  EXPECT_EQ(read(dotfiles / "aws-config"), "[profile default]\nregion = us-east-1\noutput = json\n");
  EXPECT_EQ(read(dotfiles / "aws-credentials"),
            "[work]\naws_access_key_id = AKIAWORK\n\n[default]\naws_access_key_id = ASIANEW\n"
            "aws_secret_access_key = ASIANEW-secret\naws_session_token = ASIANEW-token\n");
  // The modes belong to the link targets: the config keeps the 0644 it was given, and the
  // credentials stay at 0600.
  EXPECT_EQ(mode_of(dotfiles / "aws-config"), 0644);
  EXPECT_EQ(mode_of(dotfiles / "aws-credentials"), 0600);

  // The linked credentials had no default profile before the export, so there is no backup to
  // restore. Restore still removes the session token, which makes this a second write through the
  // link.
  EXPECT_EQ(restore_default(), NOT_RESTORED);
  EXPECT_TRUE(fs::is_symlink(credentials()));
  // Nothing is left beside either file.
  std::vector<std::string> left;
  // Two files and two links are expected in all; a temporary or lock file left in either directory
  // would add a name to the list.
  for (const auto& dir : {dotfiles, config().parent_path()}) {
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"aws-config", "aws-credentials", "config", "credentials"}));
}

TEST_F(AWSConfigTest, ADirectoryInPlaceOfAFileIsNamed) {
  fs::create_directories(config());
  CoutCapture out;
  try {
    AWSConfig().write_credentials("ASIA", "s", "t", "us-east-1");
    FAIL() << "expected the directory to be refused";
  } catch (const std::runtime_error& e) {
    // The message must give the path that the user has to look at, so the whole text is compared.
    EXPECT_EQ(std::string(e.what()), "Unable to use " + config().string() + ": it is a directory, not a file.");
  }
}

TEST_F(AWSConfigTest, ADeviceInPlaceOfAFileIsNamedAndLeftAsItIs) {
  // ~/.aws/credentials linked to /dev/null keeps the AWS CLI from finding keys there. Replacing
  // it would put a file of keys in place of the device itself, for everyone on the machine.
  const fs::path devices = home_.dir() / "devices";
  fs::create_directories(devices);
  // The test makes a device node of its own, with the numbers Linux gives to /dev/null, so that a
  // failure would replace this node and not the machine's.
  const fs::path null_device = devices / "null";
  if (::mknod(null_device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "making a device needs root";
  fs::create_directories(credentials().parent_path());
  fs::create_symlink(null_device, credentials());
  CoutCapture out;
  try {
    AWSConfig().write_credentials("ASIA", "s", "t", "us-east-1");
    FAIL() << "expected the device to be refused";
  } catch (const std::runtime_error& e) {
    // Both the path in ~/.aws and the device it leads to are named, since the first alone does not
    // show where the link points.
    EXPECT_EQ(std::string(e.what()), "Unable to use " + credentials().string() + ": it is a device or a pipe (" +
                                         null_device.string() + "), not a file.");
  }
  struct stat st {};
  // `lstat` looks at the entry itself, so a link put in the device's place would not pass for it.
  ASSERT_EQ(::lstat(null_device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // One entry means that no temporary file was left beside the device.
  EXPECT_EQ(std::distance(fs::directory_iterator(devices), fs::directory_iterator()), 1);
}

TEST_F(AWSConfigTest, RunsThatExportAtTheSameTimeKeepEachOthersProfiles) {
  // Each change is read, edited and written back; two runs doing so at once would each write
  // back the file as it was before the other's change.
  constexpr int PROFILES = 40;
  std::vector<pid_t> runs;
  for (const char* run : {"left", "right"}) {
    // Separate processes are used because the runs to be kept apart are separate invocations of
    // the program, each with its own memory.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A gtest failure recorded in the child would not reach the parent, so the exit status
      // carries the result: 0 for success, 3 for an exception. Leaving through `_exit` skips the
      // destructors of the fixture, which the child shares by copy with the parent and the other
      // run.
      int status = 0;
      try {
        CoutCapture quiet;
        for (int i = 0; i < PROFILES; ++i) {
          const std::string name = std::string(run) + "-" + std::to_string(i);
          AWSConfig().write_credentials("ASIA" + name, "s", "t", "us-east-1", name);
        }
      } catch (...) {
        status = 3;
      }
      ::_exit(status);
    }
    runs.push_back(pid);
  }
  // Both runs must have ended before the files are read. A child killed by a signal fails
  // WIFEXITED, so it is not mistaken for one that finished.
  for (const pid_t pid : runs) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Names are gathered before the comparison so that a failure lists every lost section. Two runs
  // of 40 profiles make 80 names, each looked up in both files.
  std::vector<std::string> lost;
  for (const char* run : {"left", "right"}) {
    for (int i = 0; i < PROFILES; ++i) {
      const std::string name = std::string(run) + "-" + std::to_string(i);
      if (section(credentials(), name)["aws_access_key_id"] != "ASIA" + name) lost.push_back(name);
      if (section(config(), "profile " + name)["region"] != "us-east-1") lost.push_back("profile " + name);
    }
  }
  EXPECT_EQ(lost, std::vector<std::string>{});
}

TEST_F(AWSConfigTest, ExportWithoutTheProfileCreatesPrivateFilesAndNoBackup) {
  // Nothing is written beforehand, so the .aws directory and both files are made by the export
  // itself, and the modes below are the ones it chose.
  const std::string printed = export_default("ASIANEW");
  EXPECT_EQ(printed, "\n\nSuccessfully updated: " + credentials().string() + "\nSuccessfully updated: " +
                         config().string() + "\n");
  EXPECT_EQ(section(credentials(), "default")["aws_access_key_id"], "ASIANEW");
  // The exact list of sections also proves that no backup profile was created.
  EXPECT_EQ(ConfigManager(credentials()).sections(), std::vector<std::string>{"default"});
  EXPECT_EQ(ConfigManager(config()).sections(), std::vector<std::string>{"profile default"});
  EXPECT_EQ(mode_of(home_.dir() / ".aws"), 0700);
  EXPECT_EQ(mode_of(credentials()), 0600);
}

TEST_F(AWSConfigTest, CredentialsReadableByOthersAreMadePrivateOnWrite) {
  write(credentials(), "[other]\naws_access_key_id = AKIAOTHER\n", fs::perms(0644));
  write(config(), "", fs::perms(0644));
  export_default("ASIAX");
  EXPECT_EQ(mode_of(credentials()), 0600);
  // The config file holds no keys; its mode is the user's choice.
  EXPECT_EQ(mode_of(config()), 0644);
}

TEST_F(AWSConfigTest, NamedProfileGetsItsOwnSections) {
  CoutCapture out;
  AWSConfig().write_credentials("ASIAR", "s", "t", "us-west-2", "zelko-prod-devops");
  EXPECT_EQ(section(credentials(), "zelko-prod-devops"),
            (Section{{"aws_access_key_id", "ASIAR"}, {"aws_secret_access_key", "s"}, {"aws_session_token", "t"}}));
  EXPECT_EQ(section(config(), "profile zelko-prod-devops"), (Section{{"region", "us-west-2"}, {"output", "json"}}));
}

TEST_F(AWSConfigTest, RestorePutsTheKeysBackAndDropsTheToken) {
  long_lived_default();
  export_default("ASIAONE");

  EXPECT_EQ(restore_default(), RESTORED);
  EXPECT_EQ(section(credentials(), "default"),
            (Section{{"aws_access_key_id", "AKIAOLD"}, {"aws_secret_access_key", "old-secret"}}));
  // Restoring lays the backed-up settings over the section and does not replace it whole: `region`
  // returns to eu-west-1, while `output`, which the backup lacks, stays from the export.
  EXPECT_EQ(section(config(), "profile default"), (Section{{"region", "eu-west-1"}, {"output", "json"},
                                                            {"cli_pager", "less"}}));
  // The backup stays for another day.
  EXPECT_TRUE(ConfigManager(credentials()).has_section("default-zelko-backup"));
  EXPECT_EQ(mode_of(credentials()), 0600);
}

TEST_F(AWSConfigTest, RestoreCases) {
  struct Case {
    const char* name;
    std::string credentials, config;
    const char* printed;
    Section default_after;
  };
  // The first row restores the keys although the config file has no backup section. In the second
  // there are no keys to bring back, so the temporary ones stay and only their token goes.
  const std::vector<Case> cases{
      // Keys backed up from a profile that had no config section of its own.
      {"keys without a config backup",
       "[default]\naws_access_key_id = ASIA\naws_secret_access_key = s\naws_session_token = t\n\n"
       "[default-zelko-backup]\naws_access_key_id = AKIAOLD\naws_secret_access_key = old\n",
       "[profile default]\nregion = us-east-1\n", RESTORED,
       Section{{"aws_access_key_id", "AKIAOLD"}, {"aws_secret_access_key", "old"}}},
      {"nothing backed up: the token still goes",
       "[default]\naws_access_key_id = ASIA\naws_secret_access_key = s\naws_session_token = t\n", "", NOT_RESTORED,
       Section{{"aws_access_key_id", "ASIA"}, {"aws_secret_access_key", "s"}}},
      {"no profile at all", "", "", NOT_RESTORED, Section{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(credentials(), c.credentials);
    write(config(), c.config);
    EXPECT_EQ(restore_default(), c.printed);
    EXPECT_EQ(section(credentials(), "default"), c.default_after);
  }
}

TEST_F(AWSConfigTest, MessagesAreColouredWhenAsked) {
  long_lived_default();
  // Built from a Palette, this Color supplies real codes; the default one used by the other tests
  // adds none, which is why those can compare plain text.
  const Color c{Palette()};
  CoutCapture out;
  AWSConfig(c).write_credentials("ASIA", "s", "t", "us-east-1");
  // The yellow has to resume after the profile name, since the name switches to blue in the middle
  // of the sentence.
  EXPECT_NE(out.str().find(c.fg_yl + "\nExisting AWS Profile [" + c.fg_bl + "default" + c.fg_yl + "]"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find(c.fg_gr + "Successfully updated: "), std::string::npos);
}

}  // namespace
}  // namespace zelko
