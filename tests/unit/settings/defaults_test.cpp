/*
 * Saves, reads back and damages the stored defaults record, then checks the preset records that
 * stand in when nothing is stored. Tests reach the file in two ways: through DefaultsStore, or
 * directly at defaults_file_cache_path() to plant or inspect its text. The first argument of
 * stc_get_defaults decides what an absent record means: true yields the unconfigured preset, false
 * ends the run with status 1. Naming a profile as the second argument yields a record without a
 * stored file. The preset tests use no fixture and change one environment variable, which they
 * clear again at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "settings/defaults_store.hpp"
#include "data/cache_manager.hpp"
#include "util/exit_request.hpp"
#include "util/paths.hpp"
#include "support/test_support.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each TEST_F, so a record saved by one test is not
// what the next one starts from.
class Defaults : public ::testing::Test {
 protected:
  test::TempHome home{"zelko-settings-"};
  const std::string home_ = home.dir().string();
};

// Starts from the unconfigured preset, so fields not set here, such as session_duration, keep that
// preset's values.
CLIDefaults configured_okta() {
  CLIDefaults d = CLIDefaults::unconfigured();
  d.role = Role("devops");
  d.run_env = RunEnv("dev", std::string("111111111111"));
  d.provider = Provider::OKTA;
  d.provider_config = OktaProviderConfig{"https://acme.okta.com/home/amazon_aws/0oa1/272", std::string("GOOGLE")};
  d.valid_envs = {"dev", "prod"};
  // Mixes set and empty optionals, so a round trip has to keep the difference between the two. The
  // second argument of Role comes back as full_name, here "zelko-dev-devops".
  d.assumable_roles = {AssumableRole{"111111111111", RunEnv("dev"), Role("devops", std::string("zelko-dev-devops")),
                                     std::string("okta-saml"), std::nullopt}};
  d.mfa_serial = "arn:aws:iam::1:mfa/jane";
  d.extras = {{"disable-keyring", true}};
  return d;
}

TEST_F(Defaults, RecordSurvivesTheCacheFileWithItsProviderKind) {
  const std::vector<std::pair<const char*, ProviderConfig>> kinds{
      {"okta", OktaProviderConfig{"https://acme.okta.com/home/amazon_aws/0oa1/272", std::nullopt}},
      {"google", GoogleProviderConfig{"C0abc", "123456789"}},
      {"bastion", BastionProviderConfig{"bastion"}},
  };
  for (const auto& [name, pc] : kinds) {
    SCOPED_TRACE(name);
    CLIDefaults d = configured_okta();
    // provider stays OKTA for the three kinds, so the kind that comes back cannot be derived from
    // provider; it has to follow from the stored provider_config.
    d.provider_config = pc;
    DefaultsStore::save_defaults(d);
    auto loaded = DefaultsStore::stc_get_defaults();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(loaded->provider_config.has_value());
    // index() tells which alternative the variant holds, so a config decoded as another kind with
    // similar fields still fails. The JSON comparison after it covers the rest of the record.
    EXPECT_EQ(loaded->provider_config->index(), pc.index());
    EXPECT_EQ(nlohmann::json(*loaded), nlohmann::json(d));
  }
  // The file now holds the last record of the loop, the bastion one. The fields checked here came
  // from configured_okta and do not depend on the config kind.
  auto loaded = DefaultsStore::stc_get_defaults();
  EXPECT_EQ(loaded->provider, Provider::OKTA);
  EXPECT_EQ(loaded->assumable_roles.at(0).role->full_name, "zelko-dev-devops");
  EXPECT_EQ(loaded->run_env.account_id, "111111111111");
}

// The file has the shape {"defaults": {"cache": record, "last_write": n, "last_refresh": n}}. A
// save counts as a write and as a refresh, hence the equal times.
TEST_F(Defaults, FileHoldsTheRecordUnderDefaultsWithBothTimes) {
  DefaultsStore::save_defaults(configured_okta());
  std::ifstream in(defaults_file_cache_path());
  auto j = nlohmann::json::parse(in);
  ASSERT_TRUE(j.contains("defaults"));
  EXPECT_TRUE(j["defaults"]["last_write"].is_number_integer());
  EXPECT_EQ(j["defaults"]["last_write"], j["defaults"]["last_refresh"]);
  EXPECT_EQ(j["defaults"]["cache"]["provider"], "okta");
  EXPECT_EQ(j["defaults"]["cache"]["role"]["role"], "devops");
}

TEST_F(Defaults, ProfileNeverTouchesTheFile) {
  // With false and no profile this call would end the run, as no record exists. The profile name
  // serves as both the environment and the user.
  auto d = DefaultsStore::stc_get_defaults(false, std::string("ci"));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->provider, Provider::PROFILE);
  EXPECT_EQ(d->run_env.env, "ci");
  EXPECT_EQ(d->user, "ci");
  EXPECT_FALSE(fs::exists(defaults_file_cache_path()));
}

// A command that needs the record ends the run with the not-configured message.
void expect_not_configured() {
  // Stays empty if the call returns normally, so the comparison with 1 below fails for a missing
  // exit as well as for a wrong status.
  std::optional<int> status;
  std::string out;
  {
    test::CoutCapture shown;
    status = test::exit_status_of([] { DefaultsStore::stc_get_defaults(false); });
    // Copied inside the block because the capture object is gone after the closing brace.
    out = shown.str();
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, std::string("ERROR: >> ") + NOT_CONFIGURED_MESSAGE + "\n");
}

TEST_F(Defaults, NothingStored) {
  fs::create_directories(defaults_file_cache_path().parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // store reads it. The marker is not JSON, yet it has to count as nothing stored.
  std::ofstream(defaults_file_cache_path()) << "CACHE_EMPTY";

  auto skipped = DefaultsStore::stc_get_defaults(true);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->role->role, "unconfigured");
  EXPECT_EQ(skipped->provider, Provider::UNSELECTED);

  expect_not_configured();
}

// The record is the user's whole setup: whatever is wrong with the file, it is moved aside
// (never deleted) with a notice, and the run goes on as on an unconfigured machine.
TEST_F(Defaults, DamagedFileOrUndecodableRecordIsMovedAsideNeverDeleted) {
  // A well-formed file, of which a case below writes just the first half: the text is valid up to
  // the cut and then stops, as after an interrupted write.
  const std::string entry = R"({"defaults": {"cache": )" + nlohmann::json(configured_okta()).dump() +
                            R"(, "last_write": 1, "last_refresh": 1}})";
  // Two kinds of failure with their own reasons: text that does not parse, and text that parses
  // but has a number where the role belongs.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{not json", "its content is damaged"},
      {entry.substr(0, entry.size() / 2), "its content is damaged"},
      {R"({"defaults": {"cache": {"role": 5}, "last_write": 1, "last_refresh": 1}})",
       "it does not hold a zelko defaults record"},
  };
  const fs::path file = defaults_file_cache_path();
  for (const auto& [content, reason] : cases) {
    SCOPED_TRACE(content);
    // Clears the copy left by the previous case; otherwise the count of exactly one copy below
    // would fail from the second case on.
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    std::ofstream(file) << content;
    // The file was changed behind the manager's back, so what it remembers of it has to be dropped
    // before the next read.
    CacheManager::forget_memos();

    testing::internal::CaptureStderr();
    auto d = DefaultsStore::stc_get_defaults(true);
    const std::string notice = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->provider, Provider::UNSELECTED);
    // The end of the copy's name is not fixed, so it is found by its prefix: rfind(prefix, 0) == 0
    // holds just for names that start with it.
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      if (e.path().filename().string().rfind("defaults.json.damaged-", 0) == 0) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u);
    std::ifstream in(copies[0]);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), content);
    EXPECT_EQ(notice, file.string() + " could not be read (" + reason + "). It was moved to " + copies[0].string() +
                          ". Please run `zelko --configure` to set zelko up again.\n");
    // Nothing is stored any more: a command that needs the record says so.
    expect_not_configured();
    EXPECT_EQ(DefaultsStore::get_defaults().role->role, "unconfigured");
  }
}

TEST(Presets, FieldsOfTheThreePresets) {
  ::unsetenv("ZELKO_APP_TREE_OVERRIDE");
  const auto u = CLIDefaults::unconfigured();
  const auto s = CLIDefaults::sandbox("sam", Role("dev"));
  const auto p = CLIDefaults::from_profile("ci");
  EXPECT_EQ(u.session_duration, 43200);
  EXPECT_EQ(s.session_duration, 3600);
  EXPECT_EQ(p.session_duration, 43200);
  EXPECT_FALSE(u.usage_tracking);
  EXPECT_TRUE(s.usage_tracking);
  EXPECT_TRUE(p.usage_tracking);
  EXPECT_EQ(std::get<BastionProviderConfig>(*s.provider_config).profile(), "zelko-sandbox");
  EXPECT_EQ(s.extras.at("disable-keyring"), true);
  EXPECT_EQ(s.run_env.env, "unconfigured");
  EXPECT_EQ(p.role->role, "ci");
  EXPECT_EQ(p.service_ns, "/app");
  EXPECT_EQ(u.enabled_regions, std::vector<std::string>{"us-east-1"});
  EXPECT_NE(u.user_id, s.user_id);
  // A UUID in text form has 36 characters. Its version digit follows 8 + 1 + 4 + 1 characters, at
  // index 14, and '4' marks a random one.
  EXPECT_EQ(u.user_id->size(), 36u);
  EXPECT_EQ(u.user_id->at(14), '4');

  ::setenv("ZELKO_APP_TREE_OVERRIDE", "/svc", 1);
  // The variable is read when the preset is built, so a change takes effect within the same
  // process. An empty value counts as unset and gives "/app" again.
  EXPECT_EQ(CLIDefaults::from_profile("ci").service_ns, "/svc");
  ::setenv("ZELKO_APP_TREE_OVERRIDE", "", 1);
  EXPECT_EQ(CLIDefaults::from_profile("ci").service_ns, "/app");
  ::unsetenv("ZELKO_APP_TREE_OVERRIDE");
}

// from_name is case-sensitive and answers UNSELECTED for what it does not accept, which includes
// PROFILE although that enumerator exists. from_value takes the lower-case stored spelling
// instead.
TEST(Presets, ProviderNames) {
  EXPECT_EQ(ProviderInfo::from_name("OKTA"), Provider::OKTA);
  EXPECT_EQ(ProviderInfo::from_name("okta"), Provider::UNSELECTED);
  EXPECT_EQ(ProviderInfo::from_name("PROFILE"), Provider::UNSELECTED);
  EXPECT_EQ(ProviderInfo::value(Provider::UNSELECTED), 0);
  EXPECT_EQ(ProviderInfo::from_value("bastion"), Provider::AWS_BASTION);
}

}  // namespace
}  // namespace zelko
