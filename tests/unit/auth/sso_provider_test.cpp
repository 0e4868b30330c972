// Single sign-on: reading the AWS role attribute of a SAML assertion into roles, and the life
// of a cached assertion (five minutes from its last write, renewed by every exchange, one
// fresh sign-in when STS refuses it) with a clock the tests move.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions/sso_provider.hpp"
#include "support/temp_home.hpp"
#include "unit/auth/scripted_http.hpp"
#include "auth/zelko_vault.hpp"
#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "util/exit_request.hpp"
#include "io/utils.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;

// Provider first, then role. The next constant holds the same two ARNs swapped, so the layout
// tests vary nothing but the order.
constexpr const char* OKTA_ORDER =
    "arn:aws:iam::123456789012:saml-provider/okta,arn:aws:iam::123456789012:role/zelko-dev-devops";
constexpr const char* GOOGLE_ORDER =
    "arn:aws:iam::123456789012:role/zelko-dev-devops,arn:aws:iam::123456789012:saml-provider/okta";

// A SAML 2.0 response whose role attribute holds `values`; `prefix` is the namespace prefix.
std::string saml_response(const std::vector<std::string>& values, const std::string& prefix = "saml2",
                          const std::string& attribute = AWS_ROLE_ATTRIBUTE) {
  // The assertion's elements all use `prefix`, bound here to the SAML assertion namespace, so a
  // reader has to go by namespace and not by the literal prefix. A RoleSessionName attribute comes
  // before the role attribute, so taking the first attribute found would give an email address in
  // place of the roles.
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<saml2p:Response xmlns:saml2p="urn:oasis:names:tc:SAML:2.0:protocol" ID="id1" Version="2.0">
  <)" + prefix + ":Assertion xmlns:" + prefix + R"(="urn:oasis:names:tc:SAML:2.0:assertion" ID="a1" Version="2.0">
    <)" + prefix + ":AttributeStatement>\n      <" + prefix +
                    R"(:Attribute Name="https://aws.amazon.com/SAML/Attributes/RoleSessionName">
        <)" + prefix + ":AttributeValue>jane.doe@example.com</" + prefix + ":AttributeValue>\n      </" + prefix +
                    ":Attribute>\n      <" + prefix + ":Attribute Name=\"" + attribute + "\">\n";
  // Values go in without XML escaping, so callers must pass text free of `<` and `&`.
  for (const auto& v : values) xml += "        <" + prefix + ":AttributeValue>" + v + "</" + prefix + ":AttributeValue>\n";
  xml += "      </" + prefix + ":Attribute>\n    </" + prefix + ":AttributeStatement>\n  </" + prefix +
         ":Assertion>\n</saml2p:Response>\n";
  return xml;
}

// The parts a role value is expected to split into. The tests fill it by position, and all fields
// are strings, so reordering them would compile and compare the wrong parts.
struct Expected {
  std::string account, provider, full_name, env, role;
};

// Checks a parsed role field by field. The account belongs on the role itself: the run
// environment's own account and the profile must stay empty. The ASSERT leaves only this helper,
// so the calling test carries on after it.
void expect_role(const AssumableRole& r, const Expected& e) {
  EXPECT_EQ(r.account_id, e.account);
  EXPECT_EQ(r.provider_name, e.provider);
  ASSERT_TRUE(r.role.has_value());
  EXPECT_EQ(r.role->full_name, e.full_name);
  EXPECT_EQ(r.role->role, e.role);
  EXPECT_EQ(r.run_env.env, e.env);
  EXPECT_FALSE(r.run_env.account_id.has_value());
  EXPECT_FALSE(r.profile.has_value());
}

TEST(RoleValue, EachLayoutReadsItsOwnOrderAndNotTheOther) {
  // "zelko-dev-devops" splits at its dashes: the second part is the environment "dev", the third
  // the role "devops", and all three together are the full name.
  const Expected devops{"123456789012", "okta", "zelko-dev-devops", "dev", "devops"};
  auto okta = read_role_value(OKTA_ORDER, RoleValueLayout::ProviderThenRole);
  ASSERT_TRUE(okta);
  expect_role(*okta, devops);
  // A value in the other order gives no role at all, not one with its parts mixed up, so the
  // caller must know which layout its identity provider writes.
  EXPECT_FALSE(read_role_value(OKTA_ORDER, RoleValueLayout::RoleThenProvider));

  auto google = read_role_value(GOOGLE_ORDER, RoleValueLayout::RoleThenProvider);
  ASSERT_TRUE(google);
  expect_role(*google, devops);
  EXPECT_FALSE(read_role_value(GOOGLE_ORDER, RoleValueLayout::ProviderThenRole));
}

TEST(RoleValue, EdgesOfThePatterns) {
  struct Case {
    const char* value;
    RoleValueLayout layout;
    std::optional<Expected> expected;
  };
  const Case cases[] = {
      // Only the first three dash-separated parts make the full name.
      {"arn:aws:iam::222233334444:saml-provider/okta,arn:aws:iam::222233334444:role/zelko-qa-dba-readonly",
       RoleValueLayout::ProviderThenRole, Expected{"222233334444", "okta", "zelko-qa-dba", "qa", "dba"}},
      // In Google's order the role name must end at the comma, so a fourth part fails the match.
      {"arn:aws:iam::222233334444:role/zelko-qa-dba-readonly,arn:aws:iam::222233334444:saml-provider/google",
       RoleValueLayout::RoleThenProvider, std::nullopt},
      // A provider name must be word characters only.
      {"arn:aws:iam::222233334444:saml-provider/okta-prod,arn:aws:iam::222233334444:role/zelko-qa-dba",
       RoleValueLayout::ProviderThenRole, std::nullopt},
      // A role name of two parts names no environment.
      {"arn:aws:iam::222233334444:saml-provider/okta,arn:aws:iam::222233334444:role/admin-all",
       RoleValueLayout::ProviderThenRole, std::nullopt},
      // Anchored at the start: leading text is not skipped.
      {" arn:aws:iam::222233334444:saml-provider/okta,arn:aws:iam::222233334444:role/zelko-qa-dba",
       RoleValueLayout::ProviderThenRole, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto role = read_role_value(c.value, c.layout);
    // Fatal, so that below a parsed role guarantees an expected one to dereference.
    ASSERT_EQ(role.has_value(), c.expected.has_value());
    if (role) expect_role(*role, *c.expected);
  }
}

TEST(RoleAttribute, RolesInDocumentOrderSkippingTheDefaultRoleAndReportingStrangers) {
  // Written role first, so it doesn't fit the provider-first layout used here and has to be handed
  // to the callback.
  const std::string stranger = "arn:aws:iam::999988887777:role/Admin,arn:aws:iam::999988887777:saml-provider/okta";
  const std::string xml = saml_response({
      "arn:aws:iam::333344445555:saml-provider/okta,arn:aws:iam::333344445555:role/zelko-qa-dev",
      "arn:aws:iam::222233334444:saml-provider/okta,arn:aws:iam::222233334444:role/zelko-default",
      stranger,
      "arn:aws:iam::222233334444:saml-provider/okta,arn:aws:iam::222233334444:role/zelko-dev-devops",
  });
  // The values are first read out of the "saml2" document and then wrapped again under each
  // prefix, so one loop exercises both the attribute reader and the role reader.
  for (const std::string prefix : {"saml2", "saml", "a"}) {
    SCOPED_TRACE(prefix);
    std::vector<std::string> reported;
    const auto roles = read_assumable_roles(saml_response(role_attribute_values(xml), prefix),
                                            RoleValueLayout::ProviderThenRole,
                                            [&](const std::string& v) { reported.push_back(v); });
    // Four values go in and two roles come out, in the order they were written. "zelko-default" is
    // dropped silently, and only the stranger is reported.
    ASSERT_EQ(roles.size(), 2u);
    expect_role(roles[0], {"333344445555", "okta", "zelko-qa-dev", "qa", "dev"});
    expect_role(roles[1], {"222233334444", "okta", "zelko-dev-devops", "dev", "devops"});
    EXPECT_EQ(reported, std::vector<std::string>{stranger});
  }
}

TEST(RoleAttribute, TheOktaWarningNamesTheValueAndThePattern) {
  // The pattern shown to the user has five groups: account, provider, full name, environment and
  // role, the last two nested in the full name. It is anchored only at the start, which is why a
  // fourth part of a role name is tolerated in this layout.
  EXPECT_EQ(okta_role_mismatch_warning("arn:x"),
            "arn:x is of an invalid pattern, it must match: "
            R"(^arn:aws:iam::([0-9]+):saml-provider/(\w+),arn:aws:iam::.*role/(\w+-(\w+)-(\w+)))"
            " for zelko to dynamically map account_id -> run_env -> role for OKTA users. If this is not a zelko "
            "role, ignore this message.");
}

TEST(RoleAttribute, AnAssertionWithoutTheRoleAttributeIsAnError) {
  // This name is the AWS role attribute with one more letter, so a prefix match would wrongly
  // accept it.
  const std::string other = saml_response({OKTA_ORDER}, "saml2", "https://aws.amazon.com/SAML/Attributes/Roles");
  EXPECT_THROW(role_attribute_values(other), std::runtime_error);
  // The right name in another namespace is not the AWS role attribute either.
  std::string foreign = saml_response({OKTA_ORDER});
  // The first occurrence is the namespace declaration, and 37 is the length of that URN. Replacing
  // it leaves the prefix and attribute name as they were but binds them to another namespace.
  foreign.replace(foreign.find("urn:oasis:names:tc:SAML:2.0:assertion"), 37, "urn:example:not-saml:assertion:2.0:xx");
  EXPECT_THROW(role_attribute_values(foreign), std::runtime_error);
  // Text that doesn't parse gives the same exception type as a missing attribute, so a caller
  // needs only one handler.
  EXPECT_THROW(role_attribute_values("not xml at all"), std::runtime_error);
}

// ---- the cached assertion ----

// Answers every STS call the provider makes while proving sessions (GetCallerIdentity).
class IdentityTransport final : public aws::HttpTransport {
 public:
  // Ignores the request and gives one fixed identity, so proving a session succeeds without a
  // network. The identity names the dev role whichever role was assumed, so no test can use it to
  // tell roles apart.
  aws::HttpResponse send(const aws::HttpRequest&) override {
    return {200, {}, R"(<GetCallerIdentityResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
<GetCallerIdentityResult><Arn>arn:aws:sts::222233334444:assumed-role/zelko-dev-devops/jane</Arn>
<UserId>AROA:jane</UserId><Account>222233334444</Account></GetCallerIdentityResult></GetCallerIdentityResponse>)"};
  }
};

// Sign-ins and exchanges are scripted and counted; the clock is the test's.
class ScriptedSso final : public SSOSessionProvider {
 public:
  // The clock reads through the pointer on each call, so a test can move time after the provider
  // is built; the offset must outlive the provider. Only the millisecond clock is shifted. The
  // clock in seconds stays real.
  explicit ScriptedSso(const std::int64_t* offset_ms)
      : SSOSessionProvider(defaults(), SignInFrom::Terminal, system_now_seconds(),
                           [offset_ms] { return Utils::millis_since_epoch() + *offset_ms; }) {}

  static CLIDefaults defaults() {
    CLIDefaults d = CLIDefaults::unconfigured();
    // The tests that open the cache files themselves use `ZelkoVault(false)` to match this
    // setting; both sides need the same key to read each other's entries.
    d.extras["disable-keyring"] = true;
    return d;
  }

  std::string get_saml_assertion(bool, const std::optional<std::string>&) override {
    ++sign_ins;
    // Each sign-in returns a different, numbered assertion, so a test can tell from an exchange
    // which sign-in it relied on.
    return "<assertion n=\"" + std::to_string(sign_ins) + "\"/>";
  }
  std::vector<AssumableRole> get_assumable_roles() override { return {}; }
  void cleanup_session_cache() override {}

  using SSOSessionProvider::assertion_cache;

  int sign_ins = 0;
  std::vector<aws::AssumeRoleWithSamlRequest> exchanges;
  // Errors thrown by the next exchanges, in order.
  std::vector<aws::AwsServiceError> refusals;

 protected:
  aws::AssumeRoleWithSamlResult assume_role_with_saml(const aws::AssumeRoleWithSamlRequest& request) override {
    // Recorded before any refusal is thrown, so `exchanges` counts the refused attempts too.
    exchanges.push_back(request);
    if (!refusals.empty()) {
      // Copied out first, because erasing the element destroys it.
      const aws::AwsServiceError e = refusals.front();
      refusals.erase(refusals.begin());
      throw e;
    }
    aws::AssumeRoleWithSamlResult r;
    r.credentials.access_key_id = "ASIA" + std::to_string(exchanges.size());
    r.credentials.secret_access_key = "secret";
    r.credentials.session_token = "token-" + std::to_string(exchanges.size());
    // Counted from the real clock, so the role session itself remains valid for the whole test
    // while the offset ages only the assertion.
    r.credentials.expiration = aws::Timestamp(std::chrono::seconds(system_now_seconds()() + 3500));
    return r;
  }
  aws::Session make_session(const aws::Credentials& credentials, const std::string& region) const override {
    aws::SessionOptions options;
    options.credentials = credentials;
    options.region = region;
    // Sends the session's own calls to the canned identity instead of to AWS.
    options.transport = std::make_shared<IdentityTransport>();
    return aws::Session(std::move(options));
  }
};

// Builds the target of a sign-in. `role_env("qa", ...)` gives the role "zelko-qa-devops", the key
// under which its session is later looked up in the session cache, so different environments never
// share a cached session.
GlobalEnvironment role_env(const std::string& env, const std::string& account) {
  return GlobalEnvironment{AssumableRole{account, RunEnv(env), Role("devops", "zelko-" + env + "-devops"),
                                         std::string("okta"), std::nullopt},
                           "us-east-1"};
}

class AssertionCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ZELKO_VAULT_KEY");
    // Memos live in the process, not in the home directory, so without this a test could be served
    // values that an earlier test had cached.
    CacheManager::forget_memos();
  }
  void TearDown() override {
    CacheManager::forget_memos();
  }

  // Moves the last write of the cached assertion `ms` into the past, as if written then.
  void age_assertion(std::int64_t ms) {
    // Rewrites the encrypted cache file in place: decrypt, move the time stamp back, encrypt
    // again. The entry must already exist, so a test has to sign in before calling this.
    const fs::path file = home_ / ".zelko/lockbox/sso/saml";
    const ZelkoVault vault(false);
    std::ifstream in(file, std::ios::binary);
    const std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json map = nlohmann::json::parse(vault.decrypt(token));
    map[SAML_ASSERTION_CACHE_KEY]["last_write"] = map[SAML_ASSERTION_CACHE_KEY]["last_write"].get<std::int64_t>() - ms;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // Only then are the memos dropped, which makes the next read take the edited file and not the
    // remembered entry.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << vault.encrypt(map.dump());
    CacheManager::forget_memos();
  }

  // The request carries the assertion in base64; decoding it lets the tests compare the plain
  // numbered text.
  static std::string sent_assertion(const aws::AssumeRoleWithSamlRequest& r) {
    return aws::base64_decode(r.saml_assertion);
  }

  // Declared first and so destroyed last: the variables are put back after the temporary home is
  // gone. `home_` in turn must follow `home`, from which it is initialised.
  test::EnvScope env_{{"HOME", "ZELKO_VAULT_KEY"}};
  test::TempHome home{"zelko-sso-"};
  const fs::path home_ = home.dir();
  std::int64_t offset_ = 0;
};

// In milliseconds, the unit of both `offset_` and the cache's time stamps.
constexpr std::int64_t MINUTE = 60'000;

TEST_F(AssertionCache, OneSignInServesExchangesThatFollowEachOtherWithinFiveMinutes) {
  ScriptedSso sso(&offset_);
  // The cache is empty, so this signs in once and exchanges once. Every later call in this test
  // names another role, so no cached role session can answer it and each one has to make an
  // exchange.
  sso.get_session(role_env("dev", "222233334444"), false);
  ASSERT_EQ(sso.sign_ins, 1);
  EXPECT_EQ(sso.exchanges.at(0).role_arn, "arn:aws:iam::222233334444:role/zelko-dev-devops");
  EXPECT_EQ(sso.exchanges.at(0).principal_arn, "arn:aws:iam::222233334444:saml-provider/okta");
  EXPECT_EQ(sso.exchanges.at(0).duration_seconds, 3500);
  EXPECT_EQ(sent_assertion(sso.exchanges.at(0)), "<assertion n=\"1\"/>");

  // Four minutes later another role: the same assertion, and the exchange renews its age.
  age_assertion(4 * MINUTE);
  sso.get_session(role_env("qa", "333344445555"), false);
  EXPECT_EQ(sso.sign_ins, 1);
  ASSERT_EQ(sso.exchanges.size(), 2u);
  EXPECT_EQ(sent_assertion(sso.exchanges[1]), "<assertion n=\"1\"/>");

  // Two minutes after that exchange (six after the sign-in) it is still young.
  offset_ = 2 * MINUTE;
  sso.get_session(role_env("prod", "444455556666"), false);
  EXPECT_EQ(sso.sign_ins, 1);
  ASSERT_EQ(sso.exchanges.size(), 3u);

  // Six minutes after the last exchange it is too old: a new sign-in.
  offset_ = 6 * MINUTE;
  sso.get_session(role_env("uat", "555566667777"), false);
  // This holds because entries are stamped with the real time and the offset counts only when an
  // age is judged. The age is therefore the full six minutes, not the four between the two
  // offsets.
  EXPECT_EQ(sso.sign_ins, 2);
  ASSERT_EQ(sso.exchanges.size(), 4u);
  EXPECT_EQ(sent_assertion(sso.exchanges[3]), "<assertion n=\"2\"/>");
}

TEST_F(AssertionCache, FiveMinutesIsStillYoungAndOneMillisecondMoreIsNot) {
  ScriptedSso sso(&offset_);
  sso.get_session(role_env("dev", "222233334444"), false);
  // The exchange renewed the entry; with the clock at exactly five minutes after that write it
  // is used, one millisecond later it is not. The write time is read back to pin the clock.
  const std::int64_t written = sso.assertion_cache().get(SAML_ASSERTION_CACHE_KEY).first;
  // Solves for the offset that makes the shifted clock read `written` plus the maximum age:
  // shifted time is real time plus offset, so the real time is subtracted here.
  offset_ = written + SAML_ASSERTION_MAX_AGE - Utils::millis_since_epoch();
  // The real clock moves on while the call runs; allow for it by aiming a little below.
  offset_ -= 50;
  sso.get_session(role_env("qa", "333344445555"), true);
  EXPECT_EQ(sso.sign_ins, 1);
  // The exchange just made wrote the entry again at the real time, so an offset of the maximum age
  // plus one is enough on its own. Real time that passes in between only makes the entry older, so
  // no allowance is needed on this side.
  offset_ = SAML_ASSERTION_MAX_AGE + 1;
  sso.get_session(role_env("prod", "444455556666"), true);
  EXPECT_EQ(sso.sign_ins, 2);
}

TEST_F(AssertionCache, PromptSkipsTheCachedRoleSessionButNotAYoungAssertion) {
  ScriptedSso sso(&offset_);
  const auto dev = role_env("dev", "222233334444");
  sso.get_session(dev, false);
  // The same role again, without a prompt: answered from the session cache, with no second
  // exchange.
  sso.get_session(dev, false);
  EXPECT_EQ(sso.exchanges.size(), 1u) << "the cached role session serves the second request";
  offset_ = 1 * MINUTE;
  // With prompt set, the cached role session is passed over and a new exchange made. The assertion
  // is one minute old, well under five, so the user is still not asked to sign in.
  sso.get_session(dev, true);
  EXPECT_EQ(sso.exchanges.size(), 2u);
  EXPECT_EQ(sso.sign_ins, 1);
}

TEST_F(AssertionCache, ARefusedAssertionLeadsToExactlyOneFreshSignIn) {
  ScriptedSso sso(&offset_);
  sso.get_session(role_env("dev", "222233334444"), false);
  // A single refusal is queued, so only the next exchange fails and the retry succeeds.
  sso.refusals.emplace_back("ExpiredTokenException", "Token must be redeemed within 5 minutes of issuance", 400,
                            "r1", "AssumeRoleWithSAML");
  sso.get_session(role_env("qa", "333344445555"), false);
  EXPECT_EQ(sso.sign_ins, 2);
  // The dev exchange, the refused one with the old assertion, and the retry with the fresh one.
  ASSERT_EQ(sso.exchanges.size(), 3u);
  EXPECT_EQ(sent_assertion(sso.exchanges[1]), "<assertion n=\"1\"/>");
  EXPECT_EQ(sent_assertion(sso.exchanges[2]), "<assertion n=\"2\"/>");
  // The fresh assertion is the one kept.
  EXPECT_EQ(sso.assertion_cache().get_val(SAML_ASSERTION_CACHE_KEY), "<assertion n=\"2\"/>");
}

TEST_F(AssertionCache, AccessDeniedWithoutExitIsRaisedAndNothingIsCached) {
  ScriptedSso sso(&offset_);
  sso.get_session(role_env("dev", "222233334444"), false);
  const auto last_write = sso.assertion_cache().get(SAML_ASSERTION_CACHE_KEY).first;
  offset_ = 1 * MINUTE;
  // Two refusals, because the first is answered by a fresh sign-in and a second try. With only one
  // queued the retry would succeed and nothing would be raised.
  for (int i = 0; i < 2; ++i) {
    sso.refusals.emplace_back("AccessDenied", "Not authorized to perform sts:AssumeRoleWithSAML", 403, "r",
                              "AssumeRoleWithSAML");
  }
  // The last argument turns off ending the run: the AWS error itself reaches the caller instead of
  // being turned into a sign-in error.
  EXPECT_THROW(sso.get_session(role_env("qa", "333344445555"), false, false), aws::AwsServiceError);
  EXPECT_EQ(sso.assertion_cache().get(SAML_ASSERTION_CACHE_KEY).first, last_write);
  // The retry signed in again and got assertion 2, but that one was refused as well, so it must
  // not replace the entry that last worked.
  EXPECT_EQ(sso.assertion_cache().get_val(SAML_ASSERTION_CACHE_KEY), "<assertion n=\"1\"/>");
  // Opens the provider's session cache directly, with the same kind of vault, to see what was
  // really stored.
  CacheManager sessions("check", home_ / ".zelko/lockbox/sts/sessions", std::make_shared<ZelkoVault>(false));
  EXPECT_TRUE(sessions.get_val("zelko-qa-devops").is_null());
  // The earlier dev session is still readable, which also proves that the null above means a
  // missing entry and not a wrong path or key.
  EXPECT_FALSE(sessions.get_val("zelko-dev-devops").is_null());
}

TEST_F(AssertionCache, RefusalsEndTheRunWithTheirMessages) {
  struct Case {
    const char* code;
    std::string message;
  };
  const Case cases[] = {
      {"AccessDenied",
       "Error authenticating with AWS from SAML Assertion: "},
      {"InvalidIdentityToken",
       "Error getting session for role: arn:aws:iam::333344445555:role/zelko-qa-devops -- Are you sure you have "
       "permissions?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Each row must start with no assertion, and the memos have to go with the files, since they
    // could still answer for what was deleted. A leftover assertion would lower the number of
    // sign-ins counted below.
    fs::remove_all(home_ / ".zelko");
    CacheManager::forget_memos();
    ScriptedSso sso(&offset_);
    // One refusal for the first assertion and one for its replacement.
    for (int i = 0; i < 2; ++i) sso.refusals.emplace_back(c.code, "refused", 400, "r", "AssumeRoleWithSAML");
    testing::internal::CaptureStdout();
    try {
      sso.get_session(role_env("qa", "333344445555"), false);
      // Not FAIL, which would leave the test with stdout still captured.
      ADD_FAILURE() << "expected the sign-in to fail";
    } catch (const SignInError& e) {
      EXPECT_EQ(e.kind(), SignInFailure::Refused);
      EXPECT_EQ(e.status(), 1);
      // `rfind` from position 0 tests for a prefix. The AccessDenied message goes on after the
      // colon, and that remainder is not pinned.
      EXPECT_EQ(e.message().rfind(c.message, 0), 0u) << e.message();
    }
    testing::internal::GetCapturedStdout();
    // Even an assertion obtained moments ago is replaced once when refused. The second refusal is
    // final, so the user is never caught in a loop of sign-ins.
    EXPECT_EQ(sso.sign_ins, 2);
  }
}

}  // namespace
}  // namespace zelko
