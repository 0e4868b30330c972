// The parts of the credential chain that need no service: what an assumed-role profile
// sends to STS and keeps between runs, how temporary credentials are renewed, and how a
// credential_process command line is split.

#include <gtest/gtest.h>

#include "aws/credential_chain.hpp"
#include "aws/credential_process.hpp"
#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "aws/metadata_credentials.hpp"
#include "aws/session.hpp"
#include "support.hpp"

namespace zelko::aws {
namespace {

using test::ScriptedTransport;
using test::TempDir;

// Turns a form-encoded request body into a map so that tests can look fields up by name. The body
// is cut at each '&' and each pair at its first '=', and only then are both halves decoded, so an
// encoded '&' or '=' inside a value can't split it. A pair without '=' is dropped, and a repeated
// name keeps its last value.
std::map<std::string, std::string> form_of(const std::string& body) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  // The bound includes body.size() because pos may stand just past a final '&'; substr accepts
  // that position and gives an empty pair, which is skipped. An empty body also makes one pass and
  // returns an empty map.
  while (pos <= body.size()) {
    const auto amp = body.find('&', pos);
    const std::string pair = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    const auto eq = pair.find('=');
    if (eq != std::string::npos) out[uri_decode(pair.substr(0, eq))] = uri_decode(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

// Builds the STS reply with only the key id and the expiration variable, the two values the tests
// tell sessions apart by. Both are pasted in without XML escaping, so callers must pass plain
// text.
std::string assume_role_answer(const std::string& key, const std::string& expiration) {
  return R"(<AssumeRoleResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/"><AssumeRoleResult>
    <AssumedRoleUser><Arn>arn:aws:sts::1:assumed-role/r/s</Arn><AssumedRoleId>AROA:s</AssumedRoleId></AssumedRoleUser>
    <Credentials><AccessKeyId>)" + key + R"(</AccessKeyId><SecretAccessKey>secret</SecretAccessKey>
    <SessionToken>token</SessionToken><Expiration>)" + expiration + R"(</Expiration></Credentials>
    </AssumeRoleResult></AssumeRoleResponse>)";
}

// One home directory and one transport outlive the sessions made from them. Two calls of session()
// thus stand for two runs on the same machine, with the requests of both gathered in one list.
struct RoleMachine {
  TempDir home;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();

  // The role settings and the long-lived keys are in different files and profiles: app names base
  // as its source, so both files must be read before a request can be signed.
  RoleMachine() {
    home.write(".aws/config",
               "[profile app]\nrole_arn = arn:aws:iam::111122223333:role/app\nsource_profile = base\n"
               "external_id = ext-1\nrole_session_name = me\nduration_seconds = 900\n"
               "mfa_serial = arn:aws:iam::444455556666:mfa/me\nregion = eu-west-1\n");
    home.write(".aws/credentials", "[base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = base-secret\n");
  }
  // Each call makes a new Session, so credentials held in memory by an earlier one can't explain a
  // later result. The transport is shared rather than copied, which lets a test script answers
  // before the call and inspect requests after it.
  Session session(MfaCodeSource mfa) const {
    SessionOptions o;
    o.profile = "app";
    o.env = test::env_of({}, home.path());
    o.transport = transport;
    o.mfa_code = std::move(mfa);
    return Session(std::move(o));
  }
};

TEST(AssumedRoleProfile, SendsTheProfileSettingsSignedWithTheSourceKeysAndCachesTheSession) {
  RoleMachine m;
  // The expiration is counted from the real clock because session() sets no clock of its own. It
  // is cut to whole seconds before formatting, and an hour leaves the entry fresh enough for the
  // second session below.
  const std::string expiration =
      format_iso8601(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now() +
                                                                        std::chrono::hours(1)));
  m.transport->answer(200, assume_role_answer("ASIAROLE", expiration));
  int asked = 0;
  // The blank and the newline imitate typed input; the TokenCode check below expects them to be
  // trimmed off. The counter shows how often the user would have been prompted.
  const auto code = [&asked](const std::string&) {
    ++asked;
    return std::string(" 123456\n");
  };
  // Making the session sends nothing; the first use does.
  const Session s = m.session(code);
  EXPECT_TRUE(m.transport->requests.empty());
  ASSERT_EQ(s.credentials()->access_key_id, "ASIAROLE");
  EXPECT_EQ(s.credentials()->source, "assume-role");
  // Credentials were read twice above, yet one request is expected: the second read must reuse the
  // first result. This is an ASSERT because the next line indexes the list.
  ASSERT_EQ(m.transport->requests.size(), 1u);
  const auto& r = m.transport->requests[0];
  const auto form = form_of(r.body);
  EXPECT_EQ(form.at("Action"), "AssumeRole");
  EXPECT_EQ(form.at("RoleArn"), "arn:aws:iam::111122223333:role/app");
  EXPECT_EQ(form.at("RoleSessionName"), "me");
  EXPECT_EQ(form.at("ExternalId"), "ext-1");
  EXPECT_EQ(form.at("DurationSeconds"), "900");
  EXPECT_EQ(form.at("SerialNumber"), "arn:aws:iam::444455556666:mfa/me");
  EXPECT_EQ(form.at("TokenCode"), "123456");
  EXPECT_EQ(asked, 1);
  // Signed with the source profile's keys, for STS in the profile's region.
  const std::string auth = test::header_value(r, "Authorization");
  EXPECT_NE(auth.find("Credential=AKIDBASE/"), std::string::npos) << auth;
  EXPECT_NE(auth.find("/eu-west-1/sts/"), std::string::npos) << auth;
  EXPECT_EQ(r.url, "https://sts.eu-west-1.amazonaws.com/");

  // The next run's session reads the cache: no request (none is scripted), no code.
  EXPECT_EQ(m.session(code).credentials()->access_key_id, "ASIAROLE");
  EXPECT_EQ(asked, 1);
}

// Two answers are scripted and two sessions made. The second must not take ASIAOLD from the cache,
// and the final check that no answer remains shows that both requests were really sent.
TEST(AssumedRoleProfile, AnExpiredCacheEntryIsReplaced) {
  RoleMachine m;
  // Valid when handed out, but too close to its end for a later run to take from the cache.
  const auto soon = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now() +
                                                                       std::chrono::minutes(1));
  m.transport->answer(200, assume_role_answer("ASIAOLD", format_iso8601(soon)));
  m.transport->answer(200, assume_role_answer("ASIANEW", "2200-01-01T00:00:00Z"));
  const auto code = [](const std::string&) { return std::string("123456"); };
  EXPECT_EQ(m.session(code).credentials()->access_key_id, "ASIAOLD");
  EXPECT_EQ(m.session(code).credentials()->access_key_id, "ASIANEW");
  EXPECT_EQ(m.transport->remaining(), 0u);
}

// Drives the provider with a clock the test moves by hand. Counting from the start, AK1 runs to
// minute 10 and is replaced at minute 6 by AK2, which runs to minute 16. The failed renewal at
// minute 13 leaves AK2 in use, and at minute 17 nothing valid is held, so the source's error comes
// through.
TEST(CredentialProviderRefresh, RenewsBeforeExpiryAndKeepsValidCredentialsWhenRenewalFails) {
  auto now = std::chrono::system_clock::now();
  int fetches = 0;
  bool fail = false;
  CredentialProvider p(
      [&]() -> std::optional<Credentials> {
        // The count becomes part of the key id, so the id a caller sees tells which fetch produced
        // it. It rises before the throw, so failed fetches count too.
        ++fetches;
        if (fail) throw AwsConfigError("source down");
        return Credentials{"AK" + std::to_string(fetches), "s", "t", now + std::chrono::minutes(10), "test"};
      },
      [&now] { return now; });
  EXPECT_EQ(p.get()->access_key_id, "AK1");
  // Still AK1 with ten minutes left: outside the refresh window, the held credentials are returned
  // without another fetch.
  EXPECT_EQ(p.get()->access_key_id, "AK1");
  now += std::chrono::minutes(6);  // 4 minutes left: inside the refresh window
  EXPECT_EQ(p.get()->access_key_id, "AK2");
  now += std::chrono::minutes(7);  // 3 minutes left of AK2
  fail = true;
  EXPECT_EQ(p.get()->access_key_id, "AK2");  // still valid, so still used
  now += std::chrono::minutes(4);           // lapsed
  EXPECT_THROW(p.get(), AwsConfigError);
}

TEST(CredentialProviderRefresh, CredentialsHandedOutAlreadyExpiredAreRefusedLikeTheSdksRefuseThem) {
  auto now = std::chrono::system_clock::now();
  // Captured by reference, like the clock, so the test can change between calls what expiry the
  // source hands out.
  Timestamp expires = now - std::chrono::hours(1);
  int fetches = 0;
  CredentialProvider p(
      [&]() -> std::optional<Credentials> {
        ++fetches;
        return Credentials{"AK" + std::to_string(fetches), "s", "", expires, "credential-process"};
      },
      [&now] { return now; });
  try {
    (void)p.get();
    FAIL() << "expired credentials were handed on";
  } catch (const AwsConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("Credentials were refreshed, but the refreshed credentials are still expired"),
              std::string::npos)
        << e.what();
  }
  // Held ones that are still valid outlast a source that has begun to hand out stale ones.
  expires = now + std::chrono::minutes(10);
  // AK2 rather than a higher number shows that the refused call above fetched just once and that
  // its failure doesn't block a later attempt.
  EXPECT_EQ(p.get()->access_key_id, "AK2");
  now += std::chrono::minutes(6);
  expires = now - std::chrono::seconds(1);
  // With four minutes left a renewal is tried, but the source's answer ended a second ago, so AK2
  // stays. Five minutes later AK2 is a minute past its end and the source is still stale, hence
  // the throw.
  EXPECT_EQ(p.get()->access_key_id, "AK2");
  now += std::chrono::minutes(5);
  EXPECT_THROW(p.get(), AwsConfigError);

  // Given ones go out as they are: the service's ExpiredToken answer is what callers holding
  // such a session act on (the web interface then makes new sessions).
  const auto given = CredentialProvider::fixed(Credentials{"AKGIVEN", "s", "t", now - std::chrono::hours(1), "x"});
  EXPECT_EQ(given->get()->access_key_id, "AKGIVEN");
}

struct SplitCase {
  std::string command;
  std::vector<std::string> words;
};

class CommandSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandSplitting, FollowsShellQuotingWithoutAShell) {
  EXPECT_EQ(split_command_line(GetParam().command), GetParam().words);
}

// The doubled blank in the first case must not yield an empty word. Single quotes keep everything
// literal, including $HOME. Inside double quotes \" becomes a quote while \n stays a backslash and
// an n, and quoted and bare pieces that touch form one word. In the last case $(, ; and | are
// ordinary text, so nothing is substituted, chained or piped.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandSplitting,
    ::testing::Values(SplitCase{"aws-vault  export --format=json prod", {"aws-vault", "export", "--format=json", "prod"}},
                      SplitCase{R"(cat "/my dir/creds.json")", {"cat", "/my dir/creds.json"}},
                      SplitCase{R"(helper 'a "b" $HOME' x\ y)", {"helper", R"(a "b" $HOME)", "x y"}},
                      SplitCase{R"(echo "say \"hi\" \n" ab'cd'ef)", {"echo", R"(say "hi" \n)", "abcdef"}},
                      SplitCase{"tool $(rm -rf x) ; other | pipe", {"tool", "$(rm", "-rf", "x)", ";", "other", "|", "pipe"}}));

TEST(CommandSplitting, UnclosedQuotesAndEmptyCommandsAreRefused) {
  EXPECT_THROW(split_command_line("cat 'open"), AwsConfigError);
  EXPECT_THROW(split_command_line("cat \"open"), AwsConfigError);
  // Blanks alone produce no words, so there would be no program to run; that is an error rather
  // than an empty list.
  EXPECT_THROW(split_command_line("   "), AwsConfigError);
}

}  // namespace
}  // namespace zelko::aws

namespace zelko::aws {
namespace {

// Shared by the container and instance tests, which both parse this shape. The distant expiration
// keeps it valid whenever the tests run.
const std::string METADATA_DOCUMENT =
    R"({"Code": "Success", "AccessKeyId": "ASIAMETA", "SecretAccessKey": "s", "Token": "t",
        "Expiration": "2200-01-01T00:00:00Z"})";

// Both token variables are set, with different values, to pin the order: the file wins over the
// variable. Its trailing newline must be gone from the Authorization header.
TEST(MetadataServices, TheContainerRelativeUriGoesToTheEcsAgentWithTheTokenOfTheFile) {
  TempDir dir;
  ScriptedTransport t;
  t.answer(200, METADATA_DOCUMENT);
  const auto env = test::env_of({{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/task-1"},
                                 {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "from-variable"},
                                 {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", dir.write("token", "from-file\n").string()}},
                                dir.path());
  const Credentials c = container_credentials(env, t);
  EXPECT_EQ(c.access_key_id, "ASIAMETA");
  EXPECT_EQ(c.session_token, "t");
  ASSERT_EQ(t.requests.size(), 1u);
  EXPECT_EQ(t.requests[0].method, "GET");
  EXPECT_EQ(t.requests[0].url, "http://169.254.170.2/v2/credentials/task-1");
  EXPECT_EQ(test::header_value(t.requests[0], "Authorization"), "from-file");
  EXPECT_EQ(t.requests[0].timeout, METADATA_TIMEOUT);
}

TEST(MetadataServices, InstanceMetadataAsksForASessionTokenFirstAndGivesUpAfterOneAttempt) {
  TempDir dir;
  // The variable is present but says "false", which must leave the lookup switched on.
  const auto env = test::env_of({{"AWS_EC2_METADATA_DISABLED", "false"}}, dir.path());
  ScriptedTransport t;
  t.answer(200, "imds-token");
  // The role name becomes the last part of the next URL, so its newline has to be trimmed before
  // it is appended.
  t.answer(200, "web-role\n");
  t.answer(200, METADATA_DOCUMENT);
  EXPECT_EQ(instance_credentials(env, nullptr, t)->access_key_id, "ASIAMETA");
  ASSERT_EQ(t.requests.size(), 3u);
  EXPECT_EQ(t.requests[0].method, "PUT");
  EXPECT_EQ(t.requests[0].url, "http://169.254.169.254/latest/api/token");
  EXPECT_EQ(test::header_value(t.requests[0], "X-aws-ec2-metadata-token-ttl-seconds"), "21600");
  EXPECT_EQ(t.requests[1].url, "http://169.254.169.254/latest/meta-data/iam/security-credentials/");
  EXPECT_EQ(t.requests[2].url, "http://169.254.169.254/latest/meta-data/iam/security-credentials/web-role");
  // Starts at 1 because request 0 is the one that obtained the token; the two reads after it must
  // carry it.
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(test::header_value(t.requests[i], "X-aws-ec2-metadata-token"), "imds-token");

  // A service without session tokens (IMDSv1) refuses the token request; the role is then
  // read without one, from the endpoint the profile names.
  const IniSection profile{{"ec2_metadata_service_endpoint", "http://[fd00:ec2::254]/"}};
  ScriptedTransport v1;
  v1.answer(405, "");
  v1.answer(200, "web-role");
  v1.answer(200, METADATA_DOCUMENT);
  EXPECT_EQ(instance_credentials(env, &profile, v1)->access_key_id, "ASIAMETA");
  ASSERT_EQ(v1.requests.size(), 3u);
  EXPECT_EQ(v1.requests[2].url, "http://[fd00:ec2::254]/latest/meta-data/iam/security-credentials/web-role");
  EXPECT_EQ(test::header_value(v1.requests[2], "X-aws-ec2-metadata-token"), "");

  // A laptop: the address does not answer; one attempt, then no credentials.
  ScriptedTransport none;
  none.fail_to_connect(true);
  // An unreachable service gives an empty result instead of an exception.
  EXPECT_FALSE(instance_credentials(env, nullptr, none).has_value());
  EXPECT_EQ(none.requests.size(), 1u);
  EXPECT_EQ(none.requests[0].connect_timeout, METADATA_TIMEOUT);
}

}  // namespace
}  // namespace zelko::aws
