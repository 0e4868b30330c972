// The parts of setup that need no AWS: the role table, the keyring switch, the remembered
// answers of the settings file and the preferences they give.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/zelko_setup.hpp"
#include "io/input.hpp"
#include "settings/config_manager.hpp"
#include "unit/io/scripted_source.hpp"
#include "support/test_support.hpp"

namespace zelko {
namespace {

AssumableRole role(const std::string& account, const std::string& env, const std::string& name) {
  return AssumableRole{account, RunEnv(env, account), Role(name, "zelko-" + env + "-" + name), std::string("bastion"),
                       std::nullopt};
}

void write_settings(const std::string& zelko_section) {
  const auto path = config_override_file_path();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "[ZELKO]\n" << zelko_section << "\n[BASTION]\nprofile = bastion\n";
}

TEST(ZelkoSetup, RoleTableHasOneRowPerAccount) {
  const auto rows = ZelkoSetup::role_table_rows(
      {role("222233334444", "dev", "devops"), role("333344445555", "qa", "devops"), role("222233334444", "dev", "dba")});
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"22223 [REDACTED]", "dev", "devops, dba"},
                                                          {"33334 [REDACTED]", "qa", "devops"}}));
  EXPECT_TRUE(ZelkoSetup::role_table_rows({}).empty());
}

TEST(ZelkoSetup, KeyringIsDisabledOnlyByTheExactWordTrue) {
  for (const auto& [value, disabled] : std::vector<std::pair<const char*, bool>>{
           {"true", true}, {"TRUE", false}, {"1", false}, {nullptr, false}}) {
    SCOPED_TRACE(value ? value : "(unset)");
    if (value) ::setenv("ZELKO_DISABLE_KEYRING", value, 1);
    else ::unsetenv("ZELKO_DISABLE_KEYRING");
    CLIDefaults d = CLIDefaults::unconfigured();
    ZelkoSetup(std::nullopt).configure_extras(d);
    EXPECT_EQ(d.extras.contains("disable-keyring"), disabled) << d.extras.dump();
  }
  ::unsetenv("ZELKO_DISABLE_KEYRING");
}

TEST(ZelkoSetup, PreferencesFromTheSettingsFileAndTheColourQuestion) {
  struct Case {
    const char* metrics_line;
    bool tracking;
    bool reports;
  };
  // With neither telemetry choice in the file, the question is for a person at a terminal; these
  // runs have none, so both stay off and nothing more is asked.
  for (const auto& c : {Case{"anonymous_metrics_enabled = false\n", false, true},
                        Case{"anonymous_metrics_enabled = TRUE\n", true, true}, Case{"", false, false},
                        Case{"anonymous_metrics_enabled = sometimes\n", true, true},
                        Case{"report_errors = false\n", true, false}}) {
    SCOPED_TRACE(c.metrics_line);
    test::TempHome home;
    write_settings(std::string("aws_region = eu-west-1\ncolors_enabled = true\n") + c.metrics_line);
    // Keep the stored region; the colour question is always asked.
    test::ScriptedSource answers({"y", "n"});
    Input::ScopedSource scripted(answers);
    test::CoutCapture out;
    CLIDefaults d = CLIDefaults::unconfigured();
    d.report_errors = false;
    ZelkoSetup(std::nullopt).configure_preferences(d);
    EXPECT_EQ(d.region, "eu-west-1");
    EXPECT_FALSE(d.colors_enabled);
    EXPECT_EQ(d.report_errors, std::optional<bool>(c.reports));
    EXPECT_EQ(d.usage_tracking, c.tracking);
    EXPECT_EQ(answers.asked.size(), 2u);
    // The changed colour answer is remembered for the next setup.
    EXPECT_EQ(ConfigManager::zelko().get_property(Config::Section::Zelko::COLORS_ENABLED), "false");
  }
}

TEST(ZelkoSetup, SignInChoicesForTheBastionProvider) {
  test::TempHome home;
  write_settings("mfa_enabled = true\nauto_mfa = false\n");
  test::ScriptedSource answers({"AWS_BASTION", "y", "y", "n", "corp-bastion"});
  Input::ScopedSource scripted(answers);
  test::CoutCapture out;
  CLIDefaults d = CLIDefaults::unconfigured();
  ZelkoSetup(std::nullopt).configure_auth(d);
  EXPECT_EQ(d.provider, Provider::AWS_BASTION);
  EXPECT_TRUE(d.mfa_enabled);
  EXPECT_EQ(d.auto_mfa, std::optional<bool>(false));
  // No user name or password for a bastion user; its profile was asked instead of the stored one.
  EXPECT_FALSE(d.user.has_value());
  ASSERT_TRUE(d.provider_config.has_value());
  EXPECT_EQ(std::get<BastionProviderConfig>(*d.provider_config).profile_name, "corp-bastion");
  for (const auto& q : answers.asked) EXPECT_EQ(q.prompt.find("password"), std::string::npos) << q.prompt;
}

TEST(ZelkoSetup, ARememberedFlagThatIsNotTrueOrFalseEndsTheRun) {
  test::TempHome home;
  write_settings("mfa_enabled = maybe\n");
  test::ScriptedSource answers({"AWS_BASTION", "y"});
  Input::ScopedSource scripted(answers);
  test::CoutCapture out;
  CLIDefaults d = CLIDefaults::unconfigured();
  EXPECT_EQ(test::exit_status_of([&] { ZelkoSetup(std::nullopt).configure_auth(d); }), 1);
  EXPECT_NE(out.str().find("Invalid value found in zelko defaults file under mfa_enabled. It must be either 'true' "
                           "or 'false'"),
            std::string::npos)
      << out.str();
  EXPECT_FALSE(d.provider_config.has_value());
}

}  // namespace
}  // namespace zelko
