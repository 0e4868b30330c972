/*
 * Exercises the session cache and profile sign-in against the AWS emulator. A small provider hands
 * its cache and a callback to cached_session, which decides when to reuse stored credentials, when
 * to prove them with STS and when to call back for new ones; a fixed clock and two counters make
 * those decisions visible. The cache and the AWS CLI files outlive a single test, so the tests
 * wipe or rewrite what they depend on before asking for a session. The rest covers the provider
 * factory, profiles with and without MFA, and the time limits of the two cached record types.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "auth/sessions/session_provider.hpp"
#include "aws/http.hpp"
#include "aws/sts.hpp"
#include "integration/aws/moto.hpp"
#include "io/input.hpp"
#include "unit/io/scripted_source.hpp"
#include "util/exit_request.hpp"
#include "util/not_implemented_error.hpp"
#include "util/paths.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;

// Counts the STS identity checks that reach the emulator.
class CountingTransport final : public aws::HttpTransport {
 public:
  // Matches on the form-encoded STS action in the body, so other requests pass through uncounted.
  // The count goes up before the request is sent, which means a check that fails is counted too.
  aws::HttpResponse send(const aws::HttpRequest& request) override {
    if (request.body.find("Action=GetCallerIdentity") != std::string::npos) ++identity_checks;
    return aws::CurlTransport::shared({})->send(request);
  }
  std::atomic<int> identity_checks{0};
};

// A provider whose new credentials come from STS AssumeRole against the emulator.
class AssumingProvider final : public SessionProvider {
 public:
  // The clock goes to the base class, and the callback below reads the same one through now_, so
  // expiry times and the checks against them agree. The lifetime is in seconds.
  AssumingProvider(NowSeconds now, std::shared_ptr<CountingTransport> transport, std::int64_t lifetime)
      : SessionProvider(CLIDefaults::unconfigured(), SignInFrom::Terminal, std::move(now)),
        transport_(std::move(transport)),
        lifetime_(lifetime) {}

  // The last two parameters are unnamed and ignored: this provider never uses an MFA code, and the
  // flag before it changes nothing here.
  aws::Session get_session(const GlobalEnvironment& env, bool prompt, bool = true,
                           const std::optional<std::string>& = std::nullopt) override {
    // The callback runs only when cached_session wants new credentials, so the assumed counter
    // tells a cache hit from a miss. Its AssumeRole call uses the emulator's ordinary session and
    // therefore bypasses the counting transport.
    return cached_session(env, prompt, cache_, [&] {
      ++assumed;
      aws::AssumeRoleRequest req;
      req.role_arn = env.role.role_arn();
      req.role_session_name = "zelko-test";
      auto creds = aws::StsClient(itest::session()).assume_role(req).credentials;
      auto stored = ZelkoAWSSession::from_credentials(creds);
      // The emulator's own expiration is replaced because the test clock stands at a fixed time.
      // With a lifetime of 3600 and the clock at 1'800'000'000, the record expires at
      // 1'800'003'600.
      stored.expiration = now_() + lifetime_;  // lifetimes relative to the test's clock
      return stored;
    });
  }
  void cleanup_session_cache() override { cache_.wipe_cache(); }

  int assumed = 0;

 protected:
  // Overridden to put the counting transport into the sessions built from credentials; without it
  // the identity checks would go out unseen and the counter would stay at zero.
  aws::Session make_session(const aws::Credentials& credentials, const std::string& region) const override {
    aws::SessionOptions options;
    options.credentials = credentials;
    options.region = region;
    options.transport = transport_;
    return aws::Session(std::move(options));
  }

 private:
  std::shared_ptr<CountingTransport> transport_;
  std::int64_t lifetime_;
  // The name is shared by every provider in these tests, and the expiry test opens a second
  // manager under it to plant a record. That is why each test wipes the cache first.
  CacheManager cache_{"test-sessions"};
};

GlobalEnvironment dev_env() {
  AssumableRole role{"222233334444", RunEnv("dev"), Role("devops", std::string("zelko-dev-devops")),
                     std::string("bastion"), std::nullopt};
  return GlobalEnvironment{role, "us-east-1"};
}

// The returned function holds a pointer to this object, so a Clock must outlive the provider and
// must not be moved. The tests declare it before the provider, which destroys it afterwards, and
// adding to now is seen by the provider at once.
struct Clock {
  std::int64_t now = 1'800'000'000;
  NowSeconds fn() {
    return [this] { return now; };
  }
};

TEST(CachedSessions, FreshCredentialsAreStoredThenReadBackAndProven) {
  Clock clock;
  auto transport = std::make_shared<CountingTransport>();
  AssumingProvider provider(clock.fn(), transport, 3600);
  provider.cleanup_session_cache();
  auto session = provider.get_session(dev_env(), false);
  EXPECT_EQ(provider.assumed, 1);
  EXPECT_EQ(transport->identity_checks.load(), 1);
  // Asked through a separate emulator session rather than the returned one, so this check does not
  // raise the counter, which is still expected to be 1 below.
  EXPECT_EQ(aws::StsClient(itest::session(session.credentials())).get_caller_identity().account, "222233334444");

  // Within ten minutes the proof is not repeated; the cached session is used as it is.
  clock.now += 599;
  provider.get_session(dev_env(), false);
  EXPECT_EQ(provider.assumed, 1);
  EXPECT_EQ(transport->identity_checks.load(), 1);

  // After ten minutes the same token is not proven again: new credentials are obtained.
  clock.now += 2;
  provider.get_session(dev_env(), false);
  EXPECT_EQ(provider.assumed, 2);
}

TEST(CachedSessions, ExpiryWindowDecidesWhetherTheCacheIsUsed) {
  // The two cases sit one second either side of the 600-second margin: 599 seconds left forces a
  // new role session, 601 lets the stored one be used. One identity check is expected in both, so
  // the record that is too close to expiry is dropped without being proven.
  struct Case {
    std::int64_t remaining;
    int expected_assumes;
  };
  for (const Case c : {Case{599, 1}, Case{601, 0}}) {
    SCOPED_TRACE(c.remaining);
    Clock clock;
    auto transport = std::make_shared<CountingTransport>();
    AssumingProvider provider(clock.fn(), transport, 3600);
    provider.cleanup_session_cache();
    // A session an earlier run cached, with `remaining` seconds left.
    aws::AssumeRoleRequest req;
    req.role_arn = dev_env().role.role_arn();
    req.role_session_name = "earlier-run";
    // Real emulator credentials are needed because the 601 case still has to pass the STS check;
    // only the expiration is made up.
    auto stored = ZelkoAWSSession::from_credentials(aws::StsClient(itest::session()).assume_role(req).credentials);
    stored.expiration = clock.now + c.remaining;
    CacheManager("test-sessions").write(dev_env().role.cache_key(), nlohmann::json(stored));

    provider.get_session(dev_env(), false);
    EXPECT_EQ(provider.assumed, c.expected_assumes);
    EXPECT_EQ(transport->identity_checks.load(), 1);
  }
}

// The second call must add exactly one AssumeRole. If the prompt flag still bypassed the cache
// when the new credentials are read back, the count would go past 2.
TEST(CachedSessions, PromptSkipsTheCacheExactlyOnce) {
  Clock clock;
  auto transport = std::make_shared<CountingTransport>();
  AssumingProvider provider(clock.fn(), transport, 3600);
  provider.cleanup_session_cache();
  provider.get_session(dev_env(), false);
  ASSERT_EQ(provider.assumed, 1);
  provider.get_session(dev_env(), true);
  EXPECT_EQ(provider.assumed, 2);
}

TEST(CachedSessions, GivesUpAfterFiveRefusedProofs) {
  Clock clock;
  auto transport = std::make_shared<CountingTransport>();
  // Credentials that are always about to expire are never handed out.
  AssumingProvider provider(clock.fn(), transport, 10);
  provider.cleanup_session_cache();
  try {
    provider.get_session(dev_env(), false);
    ADD_FAILURE() << "expected the sign-in to fail";
  } catch (const SignInError& e) {
    EXPECT_EQ(e.kind(), SignInFailure::Refused);
    EXPECT_EQ(e.status(), 1);
    EXPECT_EQ(e.message(), "Failed to authenticate with AWS after 5 attempts. Exiting.");
  }
  // Ten seconds is always inside the 600-second margin, so each new record is rejected. The
  // callback runs six times, once more than the five attempts named in the message.
  EXPECT_EQ(provider.assumed, 6);
}

TEST(Providers, FactoryMemoisesPerKind) {
  CLIDefaults profile = CLIDefaults::from_profile("p");
  SessionProviderFactory factory(profile, SignInFrom::Terminal);
  // Both results are alive within the one expression, so comparing addresses really compares
  // objects: the same one for a profile, two different ones when no provider is selected.
  EXPECT_EQ(factory.instance().get(), factory.instance().get());
  SessionProviderFactory unselected(CLIDefaults::unconfigured(), SignInFrom::Terminal);
  EXPECT_NE(unselected.instance().get(), unselected.instance().get());
  try {
    unselected.instance()->get_session(dev_env(), false);
    ADD_FAILURE();
  } catch (const NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "You have not selected a provider, please run `zelko --configure` first.");
  }
}

TEST(Providers, ProfileSessionsComeFromTheAwsCliFiles) {
  const fs::path home = home_dir();
  fs::create_directories(home / ".aws");
  // Opened without append, so this replaces the credentials file and any profiles earlier tests
  // left there. The temporary stream closes at the end of the statement, before the provider reads
  // the file.
  std::ofstream(home / ".aws/credentials") << "[ci]\naws_access_key_id = AKIAEXAMPLE\naws_secret_access_key = x\n";
  std::ofstream(home / ".aws/config") << "[profile ci]\nregion = eu-west-1\n";
  // The profile's own region counts only when the environment names none.
  const std::string region = std::getenv("AWS_REGION") ? std::getenv("AWS_REGION") : "";
  // Copied into a string before the variables are unset, since the pointer from getenv may not
  // stay valid after that.
  const std::string default_region = std::getenv("AWS_DEFAULT_REGION") ? std::getenv("AWS_DEFAULT_REGION") : "";
  ::unsetenv("AWS_REGION");
  ::unsetenv("AWS_DEFAULT_REGION");
  // Puts the region variables back however the test ends, so later tests see the environment they
  // expect. An empty string stands for a variable that was not set, and it is left unset.
  struct Restore {
    std::string r, d;
    ~Restore() {
      if (!r.empty()) ::setenv("AWS_REGION", r.c_str(), 1);
      if (!d.empty()) ::setenv("AWS_DEFAULT_REGION", d.c_str(), 1);
    }
  } restore{region, default_region};
  ProfileSessionProvider provider(CLIDefaults::from_profile("ci"), SignInFrom::Terminal);
  auto env = GlobalEnvironment{AssumableRole::from_profile("ci"), "us-east-1"};
  for (bool prompt : {false, true}) {
    auto session = provider.get_session(env, prompt);
    EXPECT_EQ(session.region(), "eu-west-1");  // the profile's region, not the environment's
    EXPECT_EQ(session.credentials()->access_key_id, "AKIAEXAMPLE");
  }
  try {
    provider.get_session(GlobalEnvironment{AssumableRole::from_profile("nope"), "us-east-1"}, false);
    ADD_FAILURE();
  } catch (const SignInError& e) {
    EXPECT_EQ(e.kind(), SignInFailure::NotConfigured);
    EXPECT_EQ(e.status(), 1);
    EXPECT_EQ(e.message(),
              "The provided profile override of nope is invalid. Are you sure this profile is set in your "
              "~/.aws/credentials and ~/.aws/config files?");
  }
}

TEST(Providers, AProfileWithMfaAsksForTheCodeHiddenOnceAndNeverInTheWebInterface) {
  const fs::path home = home_dir();
  fs::create_directories(home / ".aws");
  // A role session cached by an earlier run could be used without a code, and then neither the
  // exception nor the prompt checked below would occur.
  fs::remove_all(home / ".aws" / "cli" / "cache");
  std::ofstream(home / ".aws/credentials") << "[base]\naws_access_key_id = AKIAEXAMPLE\naws_secret_access_key = x\n";
  std::ofstream(home / ".aws/config") << "[profile guarded]\nrole_arn = arn:aws:iam::123456789012:role/guarded\n"
                                          "source_profile = base\nmfa_serial = arn:aws:iam::123456789012:mfa/me\n"
                                          "role_session_name = provider-test\n";
  const auto env = GlobalEnvironment{AssumableRole::from_profile("guarded"), "us-east-1"};

  // The web interface cannot ask at the terminal.
  ProfileSessionProvider ui(CLIDefaults::from_profile("guarded"), SignInFrom::WebInterface);
  EXPECT_THROW(ui.get_session(env, false), CannotRetrieveMFAException);

  ProfileSessionProvider cli(CLIDefaults::from_profile("guarded"), SignInFrom::Terminal);
  test::ScriptedSource answers({"123456"});
  Input::ScopedSource scripted(answers);
  const auto session = cli.get_session(env, false);
  ASSERT_EQ(answers.asked.size(), 1u);
  EXPECT_EQ(answers.asked[0].kind, test::Asked::Hidden);
  EXPECT_EQ(answers.asked[0].prompt, "Enter MFA code for arn:aws:iam::123456789012:mfa/me: ");
  EXPECT_EQ(aws::StsClient(session).get_caller_identity().arn,
            "arn:aws:sts::123456789012:assumed-role/guarded/provider-test");
  // The role session is cached: the next session asks nothing.
  (void)cli.get_session(env, false);
  EXPECT_EQ(answers.asked.size(), 1u);
  // A code handed in (as the web interface does) is used instead of asking.
  fs::remove_all(home / ".aws" / "cli" / "cache");
  // The cache was emptied again just before this, otherwise the session signed in at the terminal
  // could answer and the supplied code would prove nothing. The unchanged prompt count shows that
  // nobody was asked.
  EXPECT_EQ(aws::StsClient(ui.get_session(env, false, true, std::string("654321"))).get_caller_identity().arn,
            "arn:aws:sts::123456789012:assumed-role/guarded/provider-test");
  EXPECT_EQ(answers.asked.size(), 1u);
}

// Pins the limits without an emulator. The session expires at 1'800'000'600, so 599 seconds before
// that counts as soon and 601 does not. The token entry proven at 100 holds at 699, which is 599
// seconds later, and lapses at exactly 600.
TEST(Records, SessionRecordsRoundTrip) {
  ZelkoAWSSession s{"AKIA", "secret", "token", 1'800'000'600};
  EXPECT_EQ(nlohmann::json(s).get<ZelkoAWSSession>().expiration, s.expiration);
  EXPECT_TRUE(s.expires_soon(1'800'000'001));
  EXPECT_FALSE(s.expires_soon(1'799'999'999));
  SessionTokenCache entry{"t", 100};
  EXPECT_TRUE(entry.is_valid(699));
  EXPECT_FALSE(entry.is_valid(700));
}

}  // namespace
}  // namespace zelko
