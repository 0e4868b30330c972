// The bastion provider against the emulator: an IAM user whose keys sit in an AWS CLI profile
// reads its role list and the published accounts, and assumes roles in other accounts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "auth/sessions/bastion_provider.hpp"
#include "aws/errors.hpp"
#include "aws/iam.hpp"
#include "aws/ssm.hpp"
#include "aws/sts.hpp"
#include "integration/aws/moto.hpp"
#include "io/input.hpp"
#include "unit/auth/scripted_prompter.hpp"
#include "unit/io/scripted_source.hpp"
#include "support/test_support.hpp"
#include "util/paths.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;

struct BastionUser {
  std::string name;
  aws::Credentials keys;
  std::string mfa_serial;  // empty without a device
};

const aws::IamClient& admin_iam() {
  static const aws::IamClient iam(itest::session());
  return iam;
}

BastionUser create_bastion_user(const std::string& prefix, bool with_mfa) {
  BastionUser u;
  u.name = itest::unique(prefix);
  admin_iam().call("CreateUser", {{"UserName", u.name}});
  const auto key = admin_iam().call("CreateAccessKey", {{"UserName", u.name}});
  const auto k = key.root().find("AccessKey");
  u.keys.access_key_id = k.child("AccessKeyId").text();
  u.keys.secret_access_key = k.child("SecretAccessKey").text();
  if (with_mfa) {
    const auto device = admin_iam().call("CreateVirtualMFADevice", {{"VirtualMFADeviceName", u.name}});
    u.mfa_serial = device.root().find("VirtualMFADevice").child("SerialNumber").text();
    admin_iam().call("EnableMFADevice", {{"UserName", u.name},
                                         {"SerialNumber", u.mfa_serial},
                                         {"AuthenticationCode1", "123456"},
                                         {"AuthenticationCode2", "654321"}});
  }
  return u;
}

void put_string(const std::string& name, const std::string& value) {
  aws::PutParameterRequest p;
  p.name = name;
  p.value = value;
  p.type = "String";
  p.overwrite = true;
  aws::SsmClient(itest::session()).put_parameter(p);
}

// Writes the profile into the AWS CLI files of the test HOME, keeping the other profiles.
void write_profile(const std::string& profile, const aws::Credentials& keys) {
  const fs::path dir = home_dir() / ".aws";
  fs::create_directories(dir);
  std::ofstream(dir / "credentials", std::ios::app)
      << "[" << profile << "]\naws_access_key_id = " << keys.access_key_id
      << "\naws_secret_access_key = " << keys.secret_access_key << "\n"
      << (keys.session_token.empty() ? "" : "aws_session_token = " + keys.session_token + "\n");
  std::ofstream(dir / "config", std::ios::app) << "[profile " << profile << "]\nregion = us-east-1\n";
}

CLIDefaults bastion_defaults(const std::string& profile, bool mfa_enabled) {
  CLIDefaults d = CLIDefaults::unconfigured();
  d.provider = Provider::AWS_BASTION;
  d.provider_config = BastionProviderConfig{profile};
  d.mfa_enabled = mfa_enabled;
  d.auto_mfa = false;
  d.role = Role("devops");
  d.run_env = RunEnv("dev");
  d.extras = {{"disable-keyring", true}};  // the vault key lives in a file, not a keyring
  return d;
}

GlobalEnvironment environment(const std::string& account, const std::string& env, const std::string& role) {
  return GlobalEnvironment{AssumableRole{account, RunEnv(env, account), Role(role, role_full_name(env, role)),
                                         std::string("bastion"), std::nullopt},
                           "us-east-1"};
}

class BastionProviderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    put_string("/zelko/accounts/dev", "222233334444");
    put_string("/zelko/accounts/qa", "333344445555");
    // Deeper names are not environments.
    put_string("/zelko/accounts/qa/owner", "someone");
  }
  void TearDown() override {
    ::unsetenv("ZELKO_ROLE_PREFIX_OVERRIDE");
    itest::set_moto_auth("inf");
  }

  // A provider for a fresh user whose profile is `profile`; the role list as given (absent: none).
  std::unique_ptr<BastionSessionProvider> provider_for(const BastionUser& user,
                                                      const std::optional<std::string>& roles,
                                                      bool mfa_enabled = false) {
    const std::string profile = "bastion-" + user.name;
    write_profile(profile, user.keys);
    if (roles) put_string("/zelko/users/" + user.name + "/roles", *roles);
    auto p = std::make_unique<BastionSessionProvider>(bastion_defaults(profile, mfa_enabled), SignInFrom::Terminal);
    p->cleanup_session_cache();
    return p;
  }
};

// The roles as text, environment by environment: GetParameters gives the environments in an
// order of its own, but each one's roles must come together and in the order of the role list.
std::vector<std::string> describe(const std::vector<AssumableRole>& roles) {
  std::vector<std::string> out;
  std::vector<std::string> envs_seen;
  for (const auto& r : roles) {
    if (envs_seen.empty() || envs_seen.back() != r.run_env.env) {
      EXPECT_EQ(std::count(envs_seen.begin(), envs_seen.end(), r.run_env.env), 0)
          << r.run_env.env << "'s roles are not together";
      envs_seen.push_back(r.run_env.env);
    }
    out.push_back(r.run_env.env + " " + r.account_id + " " + r.role_name() + " " + r.role_arn() + " " +
                  r.provider_name.value_or("-"));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return a.substr(0, 3) < b.substr(0, 3); });
  return out;
}

const AssumableRole& find_role(const std::vector<AssumableRole>& roles, const std::string& env,
                               const std::string& role) {
  for (const auto& r : roles) {
    if (r.run_env.env == env && r.role_name() == role) return r;
  }
  throw std::runtime_error("no role " + role + " in " + env);
}

TEST_F(BastionProviderTest, EveryListedRoleInEveryPublishedEnvironment) {
  const auto user = create_bastion_user("jane.doe-", false);
  auto provider = provider_for(user, R"(["devops", "dev", "dba"])");
  EXPECT_FALSE(provider->is_role_session());
  const auto roles = provider->get_assumable_roles();
  EXPECT_EQ(describe(roles), (std::vector<std::string>{
                                 "dev 222233334444 devops arn:aws:iam::222233334444:role/zelko-dev-devops bastion",
                                 "dev 222233334444 dev arn:aws:iam::222233334444:role/zelko-dev-dev bastion",
                                 "dev 222233334444 dba arn:aws:iam::222233334444:role/zelko-dev-dba bastion",
                                 "qa 333344445555 devops arn:aws:iam::333344445555:role/zelko-qa-devops bastion",
                                 "qa 333344445555 dev arn:aws:iam::333344445555:role/zelko-qa-dev bastion",
                                 "qa 333344445555 dba arn:aws:iam::333344445555:role/zelko-qa-dba bastion",
                             }));
  EXPECT_EQ(find_role(roles, "qa", "devops").run_env.account_id, "333344445555");
  // The user is looked up and kept for the configure flow to save.
  EXPECT_EQ(provider->defaults().user, user.name);

  ::setenv("ZELKO_ROLE_PREFIX_OVERRIDE", "acme-", 1);
  const auto renamed = provider->get_assumable_roles();
  EXPECT_EQ(find_role(renamed, "qa", "devops").cache_key(), "acme-qa-devops");
  EXPECT_EQ(find_role(renamed, "qa", "devops").role_arn(), "arn:aws:iam::333344445555:role/acme-qa-devops");
}

TEST_F(BastionProviderTest, RoleListsThatGiveNoRoles) {
  struct Case {
    std::optional<std::string> parameter;
    bool ends_run;
    std::string message;
  };
  const std::string config_message =
      "Something is wrong with your user's configuration with Zelko. Unable to find any eligible roles for your "
      "user. Please contact your administrator.";
  for (const auto& c : {Case{std::string("[]"), true, config_message}, Case{std::nullopt, true, config_message},
                        Case{std::string("[ ]"), false, ""},
                        Case{std::string("devops"), true, "is not a JSON list of role names"}}) {
    SCOPED_TRACE(c.parameter.value_or("(none)"));
    const auto user = create_bastion_user("new.hire-", false);
    auto provider = provider_for(user, c.parameter);
    const auto failure = test::sign_in_failure_of([&] {
      const auto roles = provider->get_assumable_roles();
      EXPECT_TRUE(roles.empty());
    });
    EXPECT_EQ(failure.has_value(), c.ends_run);
    if (failure) {
      EXPECT_EQ(failure->kind(), SignInFailure::NotConfigured);
      EXPECT_EQ(failure->status(), 1);
      EXPECT_NE(failure->message().find(c.message), std::string::npos) << failure->message();
    }
  }
}

TEST_F(BastionProviderTest, TemporaryCredentialsInTheProfileGiveTheDefaultsRoleOnly) {
  // The sandbox: the profile holds credentials of an assumed role, not an IAM user's keys.
  aws::AssumeRoleRequest req;
  req.role_arn = "arn:aws:iam::123456789012:role/sandbox";
  req.role_session_name = "sandbox-user";
  const auto creds = aws::StsClient(itest::session()).assume_role(req).credentials;
  write_profile("zelko-sandbox", creds);
  auto defaults = bastion_defaults("zelko-sandbox", false);
  defaults.role = Role("sandbox");
  BastionSessionProvider provider(defaults, SignInFrom::Terminal);
  EXPECT_TRUE(provider.is_role_session());
  const auto roles = provider.get_assumable_roles();
  EXPECT_EQ(describe(roles),
            (std::vector<std::string>{
                "dev 222233334444 sandbox arn:aws:iam::222233334444:role/zelko-dev-sandbox bastion",
                "qa 333344445555 sandbox arn:aws:iam::333344445555:role/zelko-qa-sandbox bastion"}));
  // No IAM user was looked up.
  EXPECT_FALSE(provider.defaults().user.has_value());
}

TEST_F(BastionProviderTest, AssumesTheRoleWithAnMfaCodeAndCachesTheSession) {
  const auto user = create_bastion_user("maximilian.van-der.berg-", true);
  auto provider = provider_for(user, R"(["devops"])", true);
  provider->get_assumable_roles();  // learns the user name
  const auto env = environment("222233334444", "dev", "devops");

  test::ScriptedSource answers({"123456"});
  Input::ScopedSource scripted(answers);
  Input::ScopedHintDraw no_hint([] { return 0; });
  const auto session = provider->get_session(env, false);
  ASSERT_EQ(answers.asked.size(), 1u);
  EXPECT_EQ(answers.asked[0].prompt, "Please input the MFA associated with your user: ");
  EXPECT_EQ(provider->defaults().mfa_serial, user.mfa_serial);
  // The session acts as the role in the environment's account, named after the user: word
  // characters only, at most 15 of them.
  const auto me = aws::StsClient(itest::session(session.credentials())).get_caller_identity();
  EXPECT_EQ(me.account, "222233334444");
  EXPECT_EQ(me.arn, "arn:aws:sts::222233334444:assumed-role/zelko-dev-devops/maximilianvande");

  // A later provider (the next run) uses the cached session without asking.
  BastionSessionProvider next_run(provider->defaults(), SignInFrom::Terminal);
  const auto cached = next_run.get_session(env, false);
  EXPECT_EQ(cached.credentials()->access_key_id, session.credentials()->access_key_id);
  EXPECT_EQ(answers.asked.size(), 1u);

  // With prompt, a new code is asked even though the cached session is still good.
  test::ScriptedSource again({"654321"});
  Input::ScopedSource rescripted(again);
  const auto renewed = next_run.get_session(env, true);
  EXPECT_EQ(again.asked.size(), 1u);
  EXPECT_NE(renewed.credentials()->access_key_id, session.credentials()->access_key_id);
}

TEST_F(BastionProviderTest, WithoutMfaNoCodeIsAskedAndTheCallersCodeIsUsedInTheWebInterface) {
  const auto user = create_bastion_user("ci-bot-", false);
  auto provider = provider_for(user, R"(["devops"])", false);
  test::ScriptedSource none({});
  Input::ScopedSource scripted(none);
  const auto session = provider->get_session(environment("333344445555", "qa", "devops"), false);
  EXPECT_EQ(aws::StsClient(itest::session(session.credentials())).get_caller_identity().account, "333344445555");
  EXPECT_TRUE(none.asked.empty());
  // The record lacked the user; it was looked up for the session name and kept.
  EXPECT_EQ(provider->defaults().user, user.name);

  // The web interface cannot ask: without a code it says so, with one it uses it.
  const auto mfa_user = create_bastion_user("ui-user-", true);
  const std::string profile = "bastion-" + mfa_user.name;
  write_profile(profile, mfa_user.keys);
  auto defaults = bastion_defaults(profile, true);
  defaults.user = mfa_user.name;
  BastionSessionProvider ui(defaults, SignInFrom::WebInterface);
  ui.cleanup_session_cache();
  const auto env = environment("333344445555", "qa", "dev");
  try {
    ui.get_session(env, false);
    ADD_FAILURE() << "the web interface must not prompt";
  } catch (const CannotRetrieveMFAException& e) {
    EXPECT_STREQ(e.what(), "Cannot retrieve MFA, UI mode is activated.");
  }
  const auto with_code = ui.get_session(env, false, true, std::string("123456"));
  EXPECT_EQ(aws::StsClient(itest::session(with_code.credentials())).get_caller_identity().account, "333344445555");
  EXPECT_TRUE(none.asked.empty());
}

TEST_F(BastionProviderTest, RefusedRolesEndTheRunOrReachTheCaller) {
  // MFA required but the user has no device: the request cannot be sent.
  const auto no_device = create_bastion_user("no-device-", false);
  auto provider = provider_for(no_device, R"(["devops"])", true);
  const auto env = environment("222233334444", "dev", "devops");
  test::ScriptedSource codes({"123456", "123456"});
  Input::ScopedSource scripted(codes);
  Input::ScopedHintDraw no_hint([] { return 0; });
  {
    const auto failure = test::sign_in_failure_of([&] { provider->get_session(env, false); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), SignInFailure::Refused);
    EXPECT_EQ(failure->status(), 1);
    EXPECT_NE(failure->message().find("Error authenticating with AWS from Bastion Profile: bastion-" + no_device.name +
                                      ": "),
              std::string::npos)
        << failure->message();
  }
  EXPECT_THROW(provider->get_session(env, false, false), aws::AwsValidationError);

  // With request checking on: a user without permissions is refused (AccessDenied), and
  // keys the emulator does not know give another error.
  const auto powerless = create_bastion_user("powerless-", false);
  auto refused = provider_for(powerless, R"(["devops"])", false);
  aws::Credentials unknown{"AKIAUNKNOWNKEY000000", "not-a-secret"};
  write_profile("bastion-unknown", unknown);
  auto stranger_defaults = bastion_defaults("bastion-unknown", false);
  stranger_defaults.user = "stranger";
  BastionSessionProvider stranger(stranger_defaults, SignInFrom::Terminal);
  itest::set_moto_auth("0");
  {
    const auto failure = test::sign_in_failure_of([&] { refused->get_session(env, false); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), SignInFailure::Refused);
    EXPECT_NE(failure->message().find("Error authenticating with AWS from Bastion Profile: bastion-" + powerless.name),
              std::string::npos)
        << failure->message();
  }
  {
    const auto failure = test::sign_in_failure_of([&] { stranger.get_session(env, false); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), SignInFailure::Refused);
    EXPECT_EQ(failure->message(),
              "Error getting session for role: arn:aws:iam::222233334444:role/zelko-dev-devops -- Are you sure you "
              "have permissions?");
  }
  try {
    refused->get_session(env, false, false);
    ADD_FAILURE() << "expected the service error";
  } catch (const aws::AwsServiceError& e) {
    EXPECT_EQ(e.code(), "AccessDenied");
  }
}

// Without AWS_ENDPOINT_URL the profile's endpoint_url is the only way to the emulator: the
// bastion calls and the role sessions made from them, whose STS check proves a cached
// session, must all take it, as every session of a named profile does.
TEST_F(BastionProviderTest, RoleSessionsReachTheEndpointOfTheBastionProfile) {
  const auto user = create_bastion_user("endpoint-user-", false);
  put_string("/zelko/users/" + user.name + "/roles", R"(["devops"])");
  const std::string profile = "bastion-" + user.name;
  fs::create_directories(home_dir() / ".aws");
  std::ofstream(home_dir() / ".aws" / "credentials", std::ios::app)
      << "[" << profile << "]\naws_access_key_id = " << user.keys.access_key_id
      << "\naws_secret_access_key = " << user.keys.secret_access_key << "\n";
  std::ofstream(home_dir() / ".aws" / "config", std::ios::app)
      << "[profile " << profile << "]\nregion = us-east-1\nendpoint_url = " << itest::moto_url() << "\n";
  const std::string saved = std::getenv("AWS_ENDPOINT_URL");
  ::unsetenv("AWS_ENDPOINT_URL");
  // An endpoint that cannot be reached fails within seconds rather than minutes.
  ::setenv("ZELKO_AWS_CALL_TIMEOUT", "3", 1);
  struct Restore {
    std::string url;
    ~Restore() {
      ::setenv("AWS_ENDPOINT_URL", url.c_str(), 1);
      ::unsetenv("ZELKO_AWS_CALL_TIMEOUT");
    }
  } restore{saved};

  BastionSessionProvider fresh(bastion_defaults(profile, false), SignInFrom::Terminal);
  fresh.cleanup_session_cache();
  test::ScriptedSource none({});
  Input::ScopedSource scripted(none);
  const auto env = environment("333344445555", "qa", "devops");
  test::CoutCapture out;
  // Assumed, stored, then read back from the cache and proved with STS.
  const auto session = fresh.get_session(env, false, false);
  EXPECT_EQ(session.endpoint(aws::Service::Sts).url, itest::moto_url());
  EXPECT_EQ(session.endpoint(aws::Service::Ssm).url, itest::moto_url());
  EXPECT_EQ(aws::StsClient(session).get_caller_identity().account, "333344445555");
  EXPECT_EQ(out.str().find("Network connectivity issues detected"), std::string::npos) << out.str();
}

TEST_F(BastionProviderTest, AMissingProfileIsAnErrorForTheCaller) {
  EXPECT_THROW(BastionSessionProvider(bastion_defaults("no-such-profile", false), SignInFrom::Terminal), aws::AwsConfigError);
}

}  // namespace
}  // namespace zelko
