/*
 * Answers the setup questions from a script and checks what is asked, returned and written to the
 * settings file; a last test checks how the sign-in host is taken from an application link. SetUp
 * calls ConfigManager::zelko() in a temporary home, and the tests then open .zelko/config there
 * with a manager of their own. get_or_prompt offers a stored value first and runs the callback
 * when that value is declined, absent or overridden by force. A ScopedSource has to be in place
 * before the first question, and the script records each prompt for later checks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "io/input.hpp"
#include "unit/io/scripted_source.hpp"
#include "settings/config_manager.hpp"
#include "settings/provider_config.hpp"
#include "util/exit_request.hpp"
#include "support/test_support.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using namespace Config::Section;
using test::ScriptedSource;
using test::StreamCapture;

// Reads the whole file; one that cannot be opened gives an empty string instead of an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class SetupQuestions : public ::testing::Test {
 protected:
  // Runs after the members below are constructed, so the temporary home is already there.
  void SetUp() override { ConfigManager::zelko(); }
  fs::path settings() const { return fs::path(home_) / ".zelko/config"; }
  test::TempHome home{"zelko-setup-"};
  // Has to stay below home: members are initialised in declaration order, and this one reads
  // home.dir().
  const std::string home_ = home.dir().string();
};

TEST_F(SetupQuestions, StoredValueAcceptedStaysText) {
  ScriptedSource answers({""});  // Enter takes the default: yes
  Input::ScopedSource scoped(answers);
  StreamCapture out(std::cout);
  ConfigManager cfg(settings());
  // Set by the callback, to tell an accepted stored value from a callback that ran and gave an
  // equal one.
  bool asked = false;
  auto v = cfg.get_or_prompt(Zelko::MFA_ENABLED, [&]() -> ConfigManager::Value {
    asked = true;
    return true;
  }, Color());
  EXPECT_FALSE(asked);
  // The callback deals in bool, but a value taken from the file comes back as the text it is
  // stored as.
  ASSERT_TRUE(std::holds_alternative<std::string>(v));
  EXPECT_EQ(std::get<std::string>(v), "false");
  EXPECT_NE(out.str().find("\n\nDefault value found:\nKey: mfa_enabled\nValue: false\n"), std::string::npos);
  // One prompt in total, the confirmation of the stored value.
  ASSERT_EQ(answers.asked.size(), 1u);
  EXPECT_NE(answers.asked[0].prompt.find("Continue with `false`? "), std::string::npos);
}

TEST_F(SetupQuestions, DeclinedOrForcedAnswersAreWrittenOnlyWhenChanged) {
  const std::string before = slurp(settings());
  {
    // The script is empty because forcing skips the confirmation and this callback answers without
    // reading input.
    ScriptedSource none({});
    Input::ScopedSource scoped(none);
    StreamCapture out(std::cout);
    ConfigManager cfg(settings());
    // Forced, with the same answer: no message, no write.
    auto v = cfg.get_or_prompt(Bastion::PROFILE, [] { return ConfigManager::Value(std::string("bastion")); }, Color(),
                               true);
    EXPECT_EQ(std::get<std::string>(v), "bastion");
    EXPECT_EQ(out.str().find("overwrite"), std::string::npos);
    EXPECT_EQ(slurp(settings()), before);
  }
  {
    // "n" declines the stored "false", so the callback's true replaces it.
    ScriptedSource answers({"n"});
    Input::ScopedSource scoped(answers);
    StreamCapture out(std::cout);
    ConfigManager cfg(settings());
    auto v = cfg.get_or_prompt(Zelko::AUTO_MFA, [] { return ConfigManager::Value(true); }, Color());
    // Once a stored value is replaced, the answer comes back in its stored form, the text "true"
    // and not the bool the callback gave.
    EXPECT_EQ(std::get<std::string>(v), "true");
    EXPECT_NE(out.str().find("You selected to overwrite the default. Updating default value:\nKey: auto_mfa\nFrom: "
                             "false\nTo: true\nIn file " +
                             settings().string()),
              std::string::npos)
        << out.str();
    // A second manager is built so that the check does not rest on what cfg holds in memory.
    EXPECT_EQ(ConfigManager(settings()).get_property(Zelko::AUTO_MFA), "true");
  }
}

TEST_F(SetupQuestions, AbsentKeyIsAskedAndNotWritten) {
  const std::string before = slurp(settings());
  ScriptedSource none({});
  Input::ScopedSource scoped(none);
  ConfigManager cfg(settings());
  // With no stored value there is nothing to confirm, so the callback runs at once and the empty
  // script is enough.
  auto v = cfg.get_or_prompt(Zelko::AUTO_UPGRADE, [] { return ConfigManager::Value(true); }, Color());
  EXPECT_EQ(std::get<bool>(v), true);  // the answer exactly as given
  EXPECT_EQ(slurp(settings()), before);
}

TEST_F(SetupQuestions, PlaceholdersForceTheQuestions) {
  // Consumed in order: two Google ids, the application link, "n" to decline the stored factor type
  // GOOGLE, then OKTA in its place. That makes the five prompts counted below; an additional
  // question would shift the later answers.
  ScriptedSource answers({"C01abc", "987654321", "https://acme.okta.com/home/amazon_aws/0oa9/272", "n", "OKTA"});
  Input::ScopedSource scoped(answers);
  StreamCapture out(std::cout);
  const auto g = GoogleSetup::configure();
  EXPECT_EQ(g.idp_id, "C01abc");
  EXPECT_EQ(g.sp_id, "987654321");
  const auto o = OktaSetup::configure(true);
  EXPECT_EQ(o.app_link, "https://acme.okta.com/home/amazon_aws/0oa9/272");
  EXPECT_EQ(o.factor_type, "OKTA");
  // The message shows just the scheme and host of the link, without the application path.
  EXPECT_NE(out.str().find("zelko signs in to OKTA at https://acme.okta.com\n"), std::string::npos) << out.str();
  ConfigManager cfg(settings());
  EXPECT_EQ(cfg.get_property(Google::SP_ID), "987654321");
  EXPECT_EQ(cfg.get_property(Okta::APP_LINK), "https://acme.okta.com/home/amazon_aws/0oa9/272");
  // The placeholders were never offered; factor_type had a real stored value (GOOGLE), so it was.
  ASSERT_EQ(answers.asked.size(), 5u);
  EXPECT_NE(answers.asked[0].prompt.find("Identity Provider ID"), std::string::npos);
  EXPECT_NE(answers.asked[2].prompt.find("OKTA AWS Application Embed Link"), std::string::npos);
  EXPECT_NE(answers.asked[3].prompt.find("Continue with `GOOGLE`? "), std::string::npos);
  EXPECT_NE(answers.asked[4].prompt.find("Supported Types are ['GOOGLE', 'OKTA']: "), std::string::npos);
}

TEST(OktaBaseUrl, IsTheLinksOwnHttpsHostNeverAnAddressInsideIt) {
  const std::string app = "/home/amazon_aws/0oa9/272";
  struct Case {
    std::string link;
    std::optional<std::string> host;  // nullopt: the link is refused
  };
  const std::vector<Case> cases = {
      {"https://acme.okta.com" + app, "acme.okta.com"},
      {"  HTTPS://Acme.Okta.COM" + app + "  ", "acme.okta.com"},
      {"https://acme.okta.com", "acme.okta.com"},
      {"https://acme.okta.com:443" + app, "acme.okta.com"},
      {"https://acme.okta.com:8443" + app, "acme.okta.com:8443"},
      {"https://acme-eu.oktapreview.com" + app + "?fromURI=%2Fapp", "acme-eu.oktapreview.com"},
      // An address in the query, the fragment or the path is never the one signed in to.
      {"https://acme.okta.com" + app + "?fromURI=https://evil-okta.example.com/app", "acme.okta.com"},
      {"https://acme.okta.com" + app + "#https://evil.com/", "acme.okta.com"},
      {"https://acme.okta.com#@evil.com/", "acme.okta.com"},
      {"https://acme.okta.com.evil.net/x.com/272", std::nullopt},
      {"see https://a.com/x https://b.okta.com/home/app/1", std::nullopt},
      {"http://acme.okta.com" + app, std::nullopt},
      {"ftp://acme.okta.com" + app, std::nullopt},
      {"https://user:pw@acme.okta.com" + app, std::nullopt},
      {"https://evil.com@acme.okta.com" + app, std::nullopt},
      {"https://acme.okta.com\\@evil.com" + app, std::nullopt},
      {"https://acme.okta.com:0" + app, std::nullopt},
      {"https://acme.okta.com:99999" + app, std::nullopt},
      {"https://acme.okta.com:x" + app, std::nullopt},
      {"https://acme.okta.eu" + app, std::nullopt},
      {"https://.com" + app, std::nullopt},
      {"https://acme..okta.com" + app, std::nullopt},
      {"https://acme.okta.com." + app, std::nullopt},
      {"https://acme_okta.com" + app, std::nullopt},
      {"https://acme%2eokta.com" + app, std::nullopt},
      {"https://[::1]" + app, std::nullopt},
      {"https://" + app, std::nullopt},
      {"acme.okta.com" + app, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new capture for each link keeps one refusal's message out of the next comparison.
    StreamCapture out(std::cout);
    std::optional<std::string> got;
    // The status is empty when base_url returns normally, and got is set in that case. When the
    // run ends instead, got stays empty, so the final comparison serves accepted and refused links
    // alike.
    if (const auto status = zelko::test::exit_status_of([&] { got = OktaSetup::base_url(c.link); })) {
      EXPECT_EQ(*status, 1) << c.link;
      // The message repeats the link exactly as it was given.
      EXPECT_EQ(out.str(), "ERROR: >> Unable to parse base url from OKTA application link: " + c.link +
                               ", are you sure this link is valid?\n")
          << c.link;
    }
    EXPECT_EQ(got, c.host) << c.link;
  }
}

}  // namespace
}  // namespace zelko
