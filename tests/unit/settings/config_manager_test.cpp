/*
 * Checks how INI files are read, edited and written back, both zelko's own settings and files
 * shared with the AWS CLI. Edits are verified by loading the file again with a new ConfigManager
 * or by looking at its raw text, so a change held only in memory would not pass. `set` requires
 * its section to exist, whereas `set_config` also creates a missing one. The last test finishes by
 * asking the real AWS CLI, where it is installed, to read the result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "settings/config_manager.hpp"
#include "support/temp_home.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using namespace Config::Section;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class ConfigManagerTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& content) {
    fs::path p = fs::path(home_) / name;
    std::ofstream(p) << content;
    return p;
  }
  // Must stay declared before `home_`, which is initialised from it; members are built in the
  // order of declaration.
  test::TempHome home{"zelko-ini-"};
  const std::string home_ = home.dir().string();
};

TEST_F(ConfigManagerTest, FreshHomeGetsTheTemplate) {
  auto cfg = ConfigManager::zelko();
  EXPECT_EQ(slurp(fs::path(home_) / ".zelko/config"), EMPTY_CONFIG());
  EXPECT_EQ(cfg.sections(), (std::vector<std::string>{"ZELKO", "OKTA", "GOOGLE", "BASTION"}));
  EXPECT_EQ(cfg.options("ZELKO"), (std::vector<std::string>{"mfa_enabled", "auto_mfa", "colors_enabled",
                                                             "report_errors", "anonymous_metrics_enabled",
                                                             "aws_region"}));
  EXPECT_EQ(cfg.get_property(Okta::APP_LINK), FAKE_OKTA_APP_LINK);
  // The template has no such key, so the lookup is empty unless the caller passes a default.
  EXPECT_EQ(cfg.get_property(Zelko::AUTO_UPGRADE), std::nullopt);
  EXPECT_EQ(cfg.get_property(Zelko::AUTO_UPGRADE, std::string("d")), "d");

  // An existing settings file is never replaced.
  cfg.set(Bastion::PROFILE, std::string("corp"));
  auto again = ConfigManager::zelko();
  EXPECT_EQ(again.get_property(Bastion::PROFILE), "corp");
}

TEST_F(ConfigManagerTest, KeysMatchWithoutRegardToCase) {
  auto p = write("cfg", "[ZELKO]\nMFA_Enabled = true\n");
  ConfigManager cfg(p);
  EXPECT_EQ(cfg.get_property(Zelko::MFA_ENABLED), "true");
  EXPECT_TRUE(cfg.has_option("ZELKO", "mfa_enabled"));
  cfg.set(Zelko::MFA_ENABLED, false);
  EXPECT_EQ(ConfigManager(p).get_property(Zelko::MFA_ENABLED), "false");
  // No "true" may remain anywhere in the file: the `MFA_Enabled` line has to be replaced, not
  // joined by a second line in lower case.
  EXPECT_EQ(slurp(p).find("true"), std::string::npos);
}

TEST_F(ConfigManagerTest, SetRereadsTheFileAndNeedsTheSection) {
  auto p = write("cfg", "[ZELKO]\naws_region = us-east-1\n");
  // Both objects load the file before either writes, so `b` holds the old region when `a` changes
  // it.
  ConfigManager a(p), b(p);
  a.set(Zelko::AWS_REGION, std::string("eu-west-1"));
  b.set(Zelko::COLORS_ENABLED, true);  // b re-reads, so a's change survives
  ConfigManager c(p);
  EXPECT_EQ(c.get_property(Zelko::AWS_REGION), "eu-west-1");
  EXPECT_EQ(c.get_property(Zelko::COLORS_ENABLED), "true");
  // The file has only a ZELKO section, so `set` throws for OKTA, while `set_config` on the next
  // line adds the section and writes it out.
  EXPECT_THROW(c.set(Okta::APP_LINK, std::string("x")), std::runtime_error);
  c.set_config("OKTA", "app_link", std::string("x"));
  EXPECT_EQ(ConfigManager(p).get_property(Okta::APP_LINK), "x");
}

TEST_F(ConfigManagerTest, MissingFileIsAnError) {
  // Opening a path directly does not create the file, unlike `ConfigManager::zelko()`, which fills
  // a fresh home from the template.
  EXPECT_THROW(ConfigManager(fs::path(home_) / "nope"), std::runtime_error);
}

TEST_F(ConfigManagerTest, AwsFilesKeepWhatZelkoDoesNotTouchAndStayReadableByTheAwsCli) {
  auto creds = write("credentials",
                     "# managed by hand\n[default]\naws_access_key_id = AKIAOLD\naws_secret_access_key = oldsecret\n\n"
                     "[other]\naws_access_key_id = AKIAOTHER\naws_secret_access_key = othersecret\n"
                     "region = eu-west-1\n");
  ::chmod(creds.c_str(), 0600);
  ConfigManager cfg(creds);
  // Three kinds of edit go into one save: a value replaced, a section added and a key removed. The
  // comment and the other profile's keys must come through them unchanged.
  cfg.set_config("default", "aws_access_key_id", std::string("AKIANEW"));
  cfg.set_config("zelko-backup", "aws_access_key_id", std::string("AKIAOLD"));
  cfg.remove("other", "region");
  cfg.save();

  const std::string text = slurp(creds);
  EXPECT_NE(text.find("# managed by hand"), std::string::npos);
  EXPECT_NE(text.find("aws_access_key_id = AKIANEW\n"), std::string::npos);
  EXPECT_NE(text.find("aws_secret_access_key = othersecret"), std::string::npos);
  EXPECT_EQ(text.find("region"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(creds.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The checks above have already run by now, so a machine without the CLI skips only the last
  // part.
  if (std::system("command -v aws >/dev/null 2>&1") != 0) GTEST_SKIP() << "AWS CLI not installed";
  // Both file variables are set so that the CLI reads the edited credentials and an empty config,
  // not the settings of whoever runs the test.
  const std::string cmd = "AWS_SHARED_CREDENTIALS_FILE=" + creds.string() + " AWS_CONFIG_FILE=/dev/null HOME=" + home_ +
                          " aws configure get aws_access_key_id --profile zelko-backup";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[128] = {};
  // Reading one byte less than the buffer holds leaves its last byte zero, and `n` gives the
  // string its length. The newline in the expected text is printed by the CLI.
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
  ::pclose(pipe);
  EXPECT_EQ(std::string(buf, n), "AKIAOLD\n");
}

}  // namespace
}  // namespace zelko
