// Where a session's profile, region, credentials, endpoints and retry settings come from:
// explicit options, environment variables and the shared config and credentials files.

#include <gtest/gtest.h>

#include "aws/config_files.hpp"
#include "aws/endpoints.hpp"
#include "aws/session.hpp"
#include "aws/ssm.hpp"
#include "support.hpp"

namespace zelko::aws {
namespace {

using test::EnvMap;
using test::TempDir;

// Writes the files into a fresh HOME; "{home}" in environment values is replaced by it.
struct Machine {
  // The directory stands in for the user's home. It lives as long as the Machine, so a test can go
  // on adding files to it until it builds the session.
  TempDir home;
  // What the session sees in place of the process environment, with "{home}" already replaced.
  EnvMap env;

  // An empty config or credentials string leaves that file out altogether, so the rows with ""
  // cover a missing file, not an empty one. The variables are taken by value because their
  // placeholders are rewritten in place.
  Machine(const std::string& config, const std::string& credentials, EnvMap vars) {
    if (!config.empty()) home.write(".aws/config", config);
    if (!credentials.empty()) home.write(".aws/credentials", credentials);
    for (auto& [k, v] : vars) {
      // The 6 below is the length of "{home}". One occurrence per value is replaced, which is
      // enough for a path that starts with it.
      const auto at = v.find("{home}");
      if (at != std::string::npos) v.replace(at, 6, home.path().string());
    }
    env = std::move(vars);
  }

  // Overwrites env and transport in the options it is given, whatever the caller put there. A test
  // that wants to look at the requests sent has to build its Session itself with a transport it
  // keeps, as CallWithoutCredentialsFailsBeforeSending does.
  Session session(SessionOptions o = {}) const {
    o.env = test::env_of(env, home.path());
    o.transport = std::make_shared<test::ScriptedTransport>();
    return Session(std::move(o));
  }
};

// One row of the table: the inputs come first, then what the session must report. Rows are filled
// by position, so a new field in the middle shifts every row after it. With error set, the other
// expected fields are not looked at.
struct ResolveCase {
  std::string label;
  std::string config;
  std::string credentials;
  EnvMap env;
  std::optional<std::string> profile_option;
  std::optional<std::string> region_option;
  std::string profile;
  std::string region;
  std::string key;  // empty: no credentials
  std::string token;
  std::string source;
  std::string error;  // part of the AwsConfigError message; empty: resolves
};

// The table's cases run under the suite name Cases/Resolution, so the plain TEST(Resolution, ...)
// tests further down form a suite of their own and the two fixture classes do not clash.
class Resolution : public ::testing::TestWithParam<ResolveCase> {};

// Builds the row's home and environment, then compares either the error or the resolved session. A
// row that expects an error, or no credentials, returns early, since there is nothing further to
// compare.
TEST_P(Resolution, ResolvesLikeTheSdks) {
  const auto& c = GetParam();
  Machine m(c.config, c.credentials, c.env);
  SessionOptions o;
  o.profile = c.profile_option;
  o.region = c.region_option;
  if (!c.error.empty()) {
    try {
      // Building the session is what must throw: a bad setting shows up here and not at the first
      // call. FAIL() records and returns without throwing an AwsConfigError, so the handler below
      // does not take it for the expected error.
      m.session(o);
      FAIL() << "expected AwsConfigError containing " << c.error;
    } catch (const AwsConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    return;
  }
  const Session s = m.session(o);
  EXPECT_EQ(s.profile(), c.profile);
  EXPECT_EQ(s.region(), c.region);
  if (c.key.empty()) {
    EXPECT_FALSE(s.credentials().has_value());
    return;
  }
  // Stops the test here when there are no credentials, because the lines below dereference the
  // optional.
  ASSERT_TRUE(s.credentials().has_value());
  EXPECT_EQ(s.credentials()->access_key_id, c.key);
  // In the tables each secret is "S-" followed by its own key id, for instance AKDEV with S-AKDEV.
  // A session that took the key from one source and the secret from another would fail here.
  EXPECT_EQ(s.credentials()->secret_access_key, "S-" + c.key);
  EXPECT_EQ(s.credentials()->session_token, c.token);
  EXPECT_EQ(s.credentials()->source, c.source);
}

// Mixes the spellings the parser has to accept: upper-case names, ":" for "=", blank lines and a
// comment. The profile "both" also has keys in CONFIG, with other values, so the key tells which
// file won; "half" has an id without a secret.
const std::string CREDS =
    "[default]\naws_access_key_id = AKDEF\naws_secret_access_key = S-AKDEF\n"
    "\n# a comment\n[dev]\nAWS_ACCESS_KEY_ID=AKDEV\naws_secret_access_key: S-AKDEV\naws_session_token = devtok\n"
    "[both]\naws_access_key_id = AKBOTHCRED\naws_secret_access_key = S-AKBOTHCRED\n"
    "[half]\naws_access_key_id = AKHALF\n";
// The dev section has Windows line ends, so its region comes out right only if the carriage return
// is dropped. The profile "both" sets no region, which is why its row expects an empty one. The
// last section lacks the "profile" prefix and must not count as a profile.
const std::string CONFIG =
    "[default]\nregion = ap-south-1\n"
    "[profile dev]\r\nregion = eu-central-1\r\n"
    "[profile cfg]\nregion=sa-east-1\naws_access_key_id = AKCFG\naws_secret_access_key = S-AKCFG\n"
    "[profile both]\naws_access_key_id = AKBOTHCFG\naws_secret_access_key = S-AKBOTHCFG\n"
    "[profile assumer]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = default\n"
    "[profile bad-region]\nregion = eu west 1\n"
    "[cfgonly-without-prefix]\nregion = us-west-1\n";
// Holds no session token, so rows that use these keys alone expect an empty token.
const EnvMap ENV_KEYS{{"AWS_ACCESS_KEY_ID", "AKENV"}, {"AWS_SECRET_ACCESS_KEY", "S-AKENV"}};

// Returns a changed copy, so shared constants such as ENV_KEYS stay as they are. On a duplicate
// name the value from `more` wins.
EnvMap with(EnvMap base, const EnvMap& more) {
  for (const auto& [k, v] : more) base[k] = v;
  return base;
}

// Two rows differ only in how dev is chosen. Through AWS_PROFILE, dev gives the region
// (eu-central-1) but the keys stay those of the environment (AKENV); through the profile option,
// the keys come from dev as well (AKDEV). Other rows fix AWS_REGION before AWS_DEFAULT_REGION and
// the credentials file before the config file. Labels become test names, so they must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resolution,
    ::testing::Values(
        ResolveCase{"env_keys_and_region", "", "",
                    with(ENV_KEYS, {{"AWS_SESSION_TOKEN", "envtok"}, {"AWS_REGION", "eu-west-1"},
                                    {"AWS_DEFAULT_REGION", "us-west-2"}}),
                    {}, {}, "default", "eu-west-1", "AKENV", "envtok", "environment", ""},
        ResolveCase{"default_region_variable", "", "", with(ENV_KEYS, {{"AWS_DEFAULT_REGION", "us-west-2"}}), {}, {},
                    "default", "us-west-2", "AKENV", "", "environment", ""},
        ResolveCase{"default_profile_from_files", CONFIG, CREDS, {}, {}, {}, "default", "ap-south-1", "AKDEF", "",
                    "shared-credentials-file", ""},
        ResolveCase{"aws_profile_keeps_env_keys", CONFIG, CREDS, with(ENV_KEYS, {{"AWS_PROFILE", "dev"}}), {}, {},
                    "dev", "eu-central-1", "AKENV", "", "environment", ""},
        ResolveCase{"profile_option_outranks_env_keys", CONFIG, CREDS, ENV_KEYS, "dev", {}, "dev", "eu-central-1",
                    "AKDEV", "devtok", "shared-credentials-file", ""},
        ResolveCase{"default_profile_variable", CONFIG, CREDS, {{"AWS_DEFAULT_PROFILE", "dev"}}, {}, {}, "dev",
                    "eu-central-1", "AKDEV", "devtok", "shared-credentials-file", ""},
        ResolveCase{"keys_in_config_file", CONFIG, CREDS, {{"AWS_PROFILE", "cfg"}}, {}, {}, "cfg", "sa-east-1",
                    "AKCFG", "", "config-file", ""},
        ResolveCase{"credentials_file_outranks_config_file", CONFIG, CREDS, {{"AWS_PROFILE", "both"}}, {}, {}, "both",
                    "", "AKBOTHCRED", "", "shared-credentials-file", ""},
        ResolveCase{"region_option_outranks_env", CONFIG, CREDS, {{"AWS_REGION", "eu-west-1"}}, {}, "us-east-2",
                    "default", "us-east-2", "AKDEF", "", "shared-credentials-file", ""},
        ResolveCase{"no_credentials_anywhere", "[default]\nregion = eu-north-1\n", "", {}, {}, {}, "default",
                    "eu-north-1", "", "", "", ""},
        ResolveCase{"unknown_named_profile", CONFIG, CREDS, {{"AWS_PROFILE", "nope"}}, {}, {}, "", "", "", "", "",
                    "The config profile (nope) could not be found"},
        ResolveCase{"section_without_profile_prefix_is_not_a_profile", CONFIG, "", {}, "cfgonly-without-prefix", {},
                    "", "", "", "", "", "could not be found"},
        ResolveCase{"partial_env_keys", "", "", {{"AWS_ACCESS_KEY_ID", "AKENV"}}, {}, {}, "", "", "", "", "",
                    "missing: AWS_SECRET_ACCESS_KEY"},
        ResolveCase{"partial_file_keys", CONFIG, CREDS, {{"AWS_PROFILE", "half"}}, {}, {}, "", "", "", "", "",
                    "missing: aws_secret_access_key"},
        ResolveCase{"role_profile_without_a_source", "[profile lone]\nrole_arn = arn:aws:iam::1:role/r\n", CREDS, {},
                    "lone", {}, "", "", "", "", "", "neither source_profile nor credential_source"},
        ResolveCase{"malformed_region", CONFIG, CREDS, {{"AWS_PROFILE", "bad-region"}}, {}, {}, "", "", "", "", "",
                    "doesn't match a supported format"}),
    [](const auto& p) { return p.param.label; });

// One path is given in full and the other starts with "~", so both the plain path and the
// expansion of the home directory are covered.
TEST(Resolution, FilesNamedByVariablesAreRead) {
  Machine m("", "", {{"AWS_CONFIG_FILE", "{home}/elsewhere/cfg"}, {"AWS_SHARED_CREDENTIALS_FILE", "~/elsewhere/creds"}});
  m.home.write("elsewhere/cfg", "[profile x]\nregion = me-south-1\n");
  m.home.write("elsewhere/creds", "[x]\naws_access_key_id = AKX\naws_secret_access_key = S\n");
  // A decoy at the usual place: if the variable were ignored, the key would come back as NOT-THIS.
  m.home.write(".aws/credentials", "[x]\naws_access_key_id = NOT-THIS\naws_secret_access_key = S\n");
  SessionOptions o;
  o.profile = "x";
  const Session s = m.session(o);
  EXPECT_EQ(s.region(), "me-south-1");
  EXPECT_EQ(s.credentials()->access_key_id, "AKX");
}

// Without an injected lookup the session reads the process environment.
TEST(Resolution, ReadsTheProcessEnvironmentByDefault) {
  TempDir home;
  home.write(".aws/config", "[profile procenv]\nregion = af-south-1\n");
  home.write(".aws/credentials", "[procenv]\naws_access_key_id = AKPROC\naws_secret_access_key = S\n");
  // A value of nullopt means the variable is removed. Those that could outrank the files, such as
  // AWS_REGION or AWS_ACCESS_KEY_ID, have to go, or the result would depend on the machine running
  // the tests.
  const std::vector<std::pair<const char*, std::optional<std::string>>> vars = {
      {"HOME", home.path().string()}, {"AWS_PROFILE", "procenv"}, {"AWS_CONFIG_FILE", std::nullopt},
      {"AWS_SHARED_CREDENTIALS_FILE", std::nullopt}, {"AWS_REGION", std::nullopt},
      {"AWS_DEFAULT_REGION", std::nullopt}, {"AWS_ACCESS_KEY_ID", std::nullopt},
      {"AWS_SECRET_ACCESS_KEY", std::nullopt}, {"AWS_ENDPOINT_URL", std::nullopt},
      {"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:1"}};
  // Previous values, with nullopt for a variable that was not set, so that it is removed again
  // afterwards and not left behind as an empty string.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const auto& [name, value] : vars) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid after the variable changes.
    const char* old = std::getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
  }
  SessionOptions o;
  o.transport = std::make_shared<test::ScriptedTransport>();
  const Session s(o);
  // The environment is put back before anything is checked. The expectations below, the endpoint
  // included, therefore also require that the session took its settings when it was built and does
  // not read the variables again later.
  for (const auto& [name, value] : saved) {
    if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
  }
  EXPECT_EQ(s.profile(), "procenv");
  EXPECT_EQ(s.region(), "af-south-1");
  EXPECT_EQ(s.credentials()->access_key_id, "AKPROC");
  EXPECT_EQ(s.endpoint(Service::Ssm).url, "http://127.0.0.1:1");
}

// The config file, the credentials file and the environment all offer keys here, and the ones in
// the options must still win.
TEST(Resolution, ExplicitCredentialsOutrankEverything) {
  Machine m(CONFIG, CREDS, ENV_KEYS);
  SessionOptions o;
  // The source is left empty on purpose of the check below: the session itself has to label these
  // credentials "explicit".
  o.credentials = Credentials{"AKEXP", "S-AKEXP", "exptok", std::nullopt, ""};
  const Session s = m.session(o);
  EXPECT_EQ(s.credentials()->access_key_id, "AKEXP");
  EXPECT_EQ(s.credentials()->source, "explicit");
  // with_credentials gives a new session and leaves the first one untouched, so both must keep
  // their own key while sharing the region.
  const Session other = s.with_credentials({"AKNEW", "S", "t", std::nullopt, ""});
  EXPECT_EQ(other.credentials()->access_key_id, "AKNEW");
  EXPECT_EQ(s.credentials()->access_key_id, "AKEXP");
  EXPECT_EQ(other.region(), s.region());
}

// The region is set because SSM without one is an AwsConfigError too. With it in place, the
// missing credentials are what the call fails on.
TEST(Resolution, CallWithoutCredentialsFailsBeforeSending) {
  Machine m("", "", {{"AWS_REGION", "eu-west-1"}});
  // Kept outside the session so that its list of requests can be inspected after the call.
  auto transport = std::make_shared<test::ScriptedTransport>();
  SessionOptions o;
  o.env = test::env_of(m.env, m.home.path());
  o.transport = transport;
  const SsmClient ssm{Session(o)};
  EXPECT_THROW(ssm.get_parameter({"/a"}), AwsConfigError);
  EXPECT_TRUE(transport->requests.empty());
}

// The rows go from nothing set (3 attempts, no bundle), through the environment beating the
// profile (7 over 2), to the profile alone, where "~" in the bundle path becomes the home
// directory.
TEST(Resolution, MaxAttemptsAndCaBundle) {
  struct Case {
    EnvMap env;
    std::string config;
    int attempts;
    // May contain "{home}", which is filled in below, as the temporary directory is known only
    // once the Machine exists.
    std::string bundle;
  };
  const std::vector<Case> cases = {
      {{}, "", 3, ""},
      {{{"AWS_MAX_ATTEMPTS", "7"}, {"AWS_CA_BUNDLE", "/etc/ca.pem"}}, "[default]\nmax_attempts = 2\n", 7,
       "/etc/ca.pem"},
      {{}, "[default]\nmax_attempts = 2\nca_bundle = ~/ca.pem\n", 2, "{home}/ca.pem"},
  };
  for (const auto& c : cases) {
    Machine m(c.config, "", c.env);
    const Session s = m.session();
    EXPECT_EQ(s.max_attempts(), c.attempts);
    std::string bundle = c.bundle;
    if (const auto at = bundle.find("{home}"); at != std::string::npos) bundle.replace(at, 6, m.home.path().string());
    EXPECT_EQ(s.http_options().ca_bundle, bundle);
  }
  // "2x" checks that the whole value must be a number: a parser that stopped at the first odd
  // character would read it as 2. Zero is refused as well.
  for (const std::string bad : {"0", "three", "2x"}) {
    Machine m("", "", {{"AWS_MAX_ATTEMPTS", bad}});
    EXPECT_THROW(m.session(), AwsConfigError) << bad;
  }
}

// The rows fix the order in which the mode is chosen: the option, then AWS_RETRY_MODE, then the
// profile's retry_mode, and last the default in the options.
TEST(Resolution, RetryMode) {
  struct Case {
    EnvMap env;
    std::string config;
    std::optional<RetryMode> option;
    // Goes into default_retry_mode, which counts only when no option, variable or profile names a
    // mode. In the third row it is Adaptive, yet the profile's legacy wins.
    RetryMode fallback;
    RetryMode mode;
  };
  const std::vector<Case> cases = {
      {{}, "", std::nullopt, RetryMode::Standard, RetryMode::Standard},
      {{}, "", std::nullopt, RetryMode::Adaptive, RetryMode::Adaptive},
      {{}, "[default]\nretry_mode = legacy\n", std::nullopt, RetryMode::Adaptive, RetryMode::Legacy},
      {{{"AWS_RETRY_MODE", "standard"}}, "[default]\nretry_mode = adaptive\n", std::nullopt, RetryMode::Adaptive,
       RetryMode::Standard},
      {{{"AWS_RETRY_MODE", "standard"}}, "", RetryMode::Adaptive, RetryMode::Standard, RetryMode::Adaptive},
  };
  for (const auto& c : cases) {
    Machine m(c.config, "", c.env);
    SessionOptions o;
    o.retry_mode = c.option;
    o.default_retry_mode = c.fallback;
    // client_config also carries the endpoint, and SSM has no standard endpoint without a region.
    o.region = "us-east-1";
    const Session s = m.session(o);
    EXPECT_EQ(s.retry_mode(), c.mode) << c.config;
    // Only the adaptive mode limits the rate, with one limiter per service.
    const auto ssm = s.client_config(Service::Ssm).rate_limiter;
    EXPECT_EQ(ssm != nullptr, c.mode == RetryMode::Adaptive);
    // Asking twice must give the same object. A fresh limiter on each call would forget the
    // throttling that earlier clients had met.
    EXPECT_EQ(ssm, s.client_config(Service::Ssm).rate_limiter);
    if (ssm) {
      EXPECT_NE(ssm, s.client_config(Service::Kms).rate_limiter);
      // Another identity or region has a quota of its own.
      EXPECT_NE(ssm, s.with_region("eu-west-1").client_config(Service::Ssm).rate_limiter);
      // The new key id alone is enough to get a separate limiter, although region and service are
      // the same.
      EXPECT_NE(ssm, s.with_credentials(Credentials{"AKID2", "s", "", std::nullopt, ""})
                         .client_config(Service::Ssm)
                         .rate_limiter);
    }
  }
  // Mode names are matched exactly, so "Adaptive" with a capital is refused just like an unknown
  // word, whether it comes from the environment or from the file.
  for (const auto& [env, config] : std::vector<std::pair<EnvMap, std::string>>{
           {{{"AWS_RETRY_MODE", "fast"}}, ""}, {{}, "[default]\nretry_mode = Adaptive\n"}}) {
    Machine m(config, "", env);
    EXPECT_THROW(m.session(), AwsConfigError) << config;
  }
}

// --- endpoints -------------------------------------------------------------------------

struct StandardCase {
  Service service;
  std::string region;
  std::string url;
  // Can differ from the region asked for: a service with one endpoint for a whole partition signs
  // for that endpoint's region.
  std::string signing_region;
};

// IAM has one endpoint per partition, so eu-west-1 is signed as us-east-1 and cn-northwest-1 as
// cn-north-1. STS follows the region when there is one and falls back to its global address,
// signed as us-east-1, when there is none.
TEST(Endpoints, StandardEndpointsPerPartition) {
  const std::vector<StandardCase> cases = {
      {Service::Ssm, "us-east-1", "https://ssm.us-east-1.amazonaws.com", "us-east-1"},
      {Service::Kms, "cn-north-1", "https://kms.cn-north-1.amazonaws.com.cn", "cn-north-1"},
      {Service::DynamoDb, "us-gov-west-1", "https://dynamodb.us-gov-west-1.amazonaws.com", "us-gov-west-1"},
      {Service::Sts, "ap-southeast-2", "https://sts.ap-southeast-2.amazonaws.com", "ap-southeast-2"},
      {Service::Sts, "cn-northwest-1", "https://sts.cn-northwest-1.amazonaws.com.cn", "cn-northwest-1"},
      {Service::Sts, "", "https://sts.amazonaws.com", "us-east-1"},
      {Service::Ssm, "us-iso-east-1", "https://ssm.us-iso-east-1.c2s.ic.gov", "us-iso-east-1"},
      {Service::Iam, "eu-west-1", "https://iam.amazonaws.com", "us-east-1"},
      {Service::Iam, "", "https://iam.amazonaws.com", "us-east-1"},
      {Service::Iam, "cn-northwest-1", "https://iam.cn-north-1.amazonaws.com.cn", "cn-north-1"},
      {Service::Iam, "us-gov-east-1", "https://iam.us-gov.amazonaws.com", "us-gov-west-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(service_info(c.service).name) + " " + c.region);
    const Endpoint e = standard_endpoint(c.service, c.region);
    EXPECT_EQ(e.url, c.url);
    EXPECT_EQ(e.signing_region, c.signing_region);
    EXPECT_EQ(e.signing_name, service_info(c.service).signing_name);
    EXPECT_FALSE(e.configured);
  }
  // Unlike STS and IAM, SSM has no global address to fall back on. The two lines below cover
  // malformed names: the region becomes part of the host name, so a dot, a slash or a leading
  // hyphen must not get through.
  EXPECT_THROW(standard_endpoint(Service::Ssm, ""), AwsConfigError);
  EXPECT_THROW(standard_endpoint(Service::Kms, "evil.com/x"), AwsConfigError);
  EXPECT_THROW(standard_endpoint(Service::Kms, "-us-east-1"), AwsConfigError);
}

// SSM and IAM are checked side by side because SSM has settings of its own in several rows while
// IAM mostly falls back to the general ones.
struct EndpointCase {
  std::string label;
  std::string config;
  EnvMap env;
  std::optional<std::string> endpoint_option;
  std::string ssm;  // expected URLs
  std::string iam;
  // When this is set, resolving the endpoint must throw; the text itself is not compared.
  std::string error;
};

class EndpointResolution : public ::testing::TestWithParam<EndpointCase> {};

// The region is added last and so replaces an AWS_REGION that a row might set: the signing checks
// below count on eu-west-1.
TEST_P(EndpointResolution, ServiceSpecificSettingsWin) {
  const auto& c = GetParam();
  Machine m(c.config, "", with(c.env, {{"AWS_REGION", "eu-west-1"}}));
  SessionOptions o;
  o.endpoint_url = c.endpoint_option;
  o.credentials = Credentials{"AK", "S", "", std::nullopt, ""};
  if (!c.error.empty()) {
    // Session and endpoint are made in one expression, so the row holds whether the bad address is
    // refused on building the session or on asking for the endpoint.
    EXPECT_THROW(m.session(o).endpoint(Service::Ssm), AwsConfigError);
    return;
  }
  const Session s = m.session(o);
  const Endpoint ssm = s.endpoint(Service::Ssm);
  const Endpoint iam = s.endpoint(Service::Iam);
  EXPECT_EQ(ssm.url, c.ssm);
  EXPECT_EQ(iam.url, c.iam);
  // A configured address keeps the session's region for signing.
  EXPECT_EQ(ssm.signing_region, "eu-west-1");
  EXPECT_EQ(iam.signing_region, iam.configured ? "eu-west-1" : "us-east-1");
  // Clients get their address through client_config, which must agree with what endpoint()
  // reports.
  EXPECT_EQ(s.client_config(Service::Ssm).endpoint.url, c.ssm);
}

// The default profile points to the section [services local], where the indented lines belong to
// the service named above them. IAM has no entry there, so it falls back to the profile's own
// endpoint_url on port 3000.
const std::string SERVICES_CONFIG =
    "[default]\nendpoint_url = http://profile.local:3000\nservices = local\n"
    "[services local]\nssm =\n  endpoint_url = http://ssm.services.local:4000\n  other = 1\n"
    "dynamodb =\n  endpoint_url = http://ddb.services.local:5000\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointResolution,
    ::testing::Values(
        EndpointCase{"standard", "", {}, {}, "https://ssm.eu-west-1.amazonaws.com", "https://iam.amazonaws.com", ""},
        EndpointCase{"global_variable", "", {{"AWS_ENDPOINT_URL", "http://127.0.0.1:4566/"}}, {},
                     "http://127.0.0.1:4566", "http://127.0.0.1:4566", ""},
        EndpointCase{"service_variable_wins",
                     "",
                     {{"AWS_ENDPOINT_URL", "http://all.local:2"}, {"AWS_ENDPOINT_URL_SSM", "http://ssm.local:1"}},
                     {},
                     "http://ssm.local:1",
                     "http://all.local:2",
                     ""},
        EndpointCase{"iam_variable", "", {{"AWS_ENDPOINT_URL_IAM", "https://iam.local"}}, {},
                     "https://ssm.eu-west-1.amazonaws.com", "https://iam.local", ""},
        EndpointCase{"profile_services_section", SERVICES_CONFIG, {}, {}, "http://ssm.services.local:4000",
                     "http://profile.local:3000", ""},
        EndpointCase{"variables_outrank_profile", SERVICES_CONFIG, {{"AWS_ENDPOINT_URL", "http://env.local"}}, {},
                     "http://env.local", "http://env.local", ""},
        EndpointCase{"option_outranks_everything", SERVICES_CONFIG, {{"AWS_ENDPOINT_URL_SSM", "http://env.local"}},
                     "http://option.local:9", "http://option.local:9", "http://option.local:9", ""},
        EndpointCase{"ignore_configured", SERVICES_CONFIG,
                     {{"AWS_ENDPOINT_URL", "http://env.local"}, {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}}, {},
                     "https://ssm.eu-west-1.amazonaws.com", "https://iam.amazonaws.com", ""},
        EndpointCase{"malformed_url", "", {{"AWS_ENDPOINT_URL", "localhost:4566"}}, {}, "", "", "Invalid endpoint"}),
    [](const auto& p) { return p.param.label; });

// --- the files themselves ----------------------------------------------------------------

TEST(IniFiles, ParsesTheSharedFileDialect) {
  const IniFile f = parse_ini(
      "; leading comment\n"
      "[profile a]\n"
      "Region = eu-west-1\n"
      "output: json\n"
      "  # indented comment\n"
      "s3 =\n"
      "    max_concurrent_requests = 20\n"
      "    addressing_style=path\n"
      "value_with_hash = abc # not a comment\n"
      "[ spaced ]\r\n"
      "key=\r\n"
      "empty =\n");
  // A missing section ends the test here with a clear message, where at() would throw
  // std::out_of_range.
  ASSERT_EQ(f.count("profile a"), 1U);
  const auto& a = f.at("profile a");
  EXPECT_EQ(a.at("region"), "eu-west-1");
  EXPECT_EQ(a.at("output"), "json");
  // Settings indented under a key with no value are stored flat, as "s3." plus their name, next to
  // the ordinary keys.
  EXPECT_EQ(a.at("s3.max_concurrent_requests"), "20");
  EXPECT_EQ(a.at("s3.addressing_style"), "path");
  EXPECT_EQ(a.at("value_with_hash"), "abc # not a comment");
  ASSERT_EQ(f.count("spaced"), 1U);
  // The carriage return must not become the value. The next line is not indented, so it starts a
  // new key and is not taken as a setting nested under this one.
  EXPECT_EQ(f.at("spaced").at("key"), "");
  EXPECT_THROW(parse_ini("[broken\nkey = v\n"), AwsConfigError);
}

// A damaged file is refused as the AWS CLI refuses it, naming the file and the first line it
// could not read (by number only: in a credentials file the line may hold a key); read
// leniently, it would pass for a file with fewer profiles, or none.
TEST(IniFiles, ADamagedFileIsRefusedAtItsFirstBadLine) {
  struct Case {
    const char* label;
    std::string text;
    const char* says;  // nullptr: the file is read
  };
  // Line numbers start at 1. An indented line is a continuation only when a setting precedes it: "
  // more" after "k = v" is read, while the same indentation on the first line is refused. In the
  // random bytes, the "g" of "garbage" is no hex digit and so ends the \x80 escape.
  const std::vector<Case> cases = {
      {"text before any section", "garbage\n[default]\nregion = a-1\n", "line 1 comes before the first [section] header"},
      {"a JSON document", "{\"profile\": \"a\"}\n", "line 1 comes before the first [section] header"},
      {"an indented first line", "  region = a-1\n[default]\n", "line 1 comes before the first [section] header"},
      {"a line without =", "[default]\nregion = a-1\naws_secret_acc\n",
       "line 3 is neither a [section] header nor a key = value setting"},
      {"a header cut short", "[default]\nregion = a-1\n[prof", "line 3 is a [section] header without its ']'"},
      {"an empty header", "[]\nregion = a-1\n", "line 1 is a [section] header without a name"},
      {"random bytes", std::string("[default]\n\xff\xfe\x01\x80garbage\n"), "is not text (it is not UTF-8)"},
      {"empty", "", nullptr},
      {"a continued value", "[default]\nk = v\n  more\n", nullptr},
      {"comments and blanks only", "# nothing\n\n; yet\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir home;
    home.write(".aws/config", c.text);
    const auto path = (home.path() / ".aws/config").string();
    if (c.says == nullptr) {
      EXPECT_NO_THROW(read_ini(path));
      continue;
    }
    try {
      static_cast<void>(read_ini(path));
      // ADD_FAILURE and not FAIL, so that the loop goes on to the remaining cases.
      ADD_FAILURE() << "the damaged file was read";
    } catch (const AwsConfigError& e) {
      // rfind with position 0 asks whether the text starts with "line ". Errors tied to a line
      // advise correcting it; the UTF-8 error names no line, so its advice is to move the whole
      // file aside.
      const std::string fix = std::string(c.says).rfind("line ", 0) == 0
                                  ? ". Correct or remove that line, or write the file again (`aws configure`)."
                                  : ". Move it aside and write the file again (`aws configure`).";
      // The whole message is compared, so added text, such as the contents of the bad line, would
      // fail the test.
      EXPECT_EQ(std::string(e.what()), "Unable to parse config file: " + path + ": " + c.says + fix);
    }
  }
}

TEST(IniFiles, AByteOrderMarkIsNotPartOfTheFirstSection) {
  // Windows editors start files with one; the first profile must not vanish behind it.
  TempDir home;
  home.write(".aws/credentials", "\xEF\xBB\xBF[default]\naws_access_key_id = AKBOM\naws_secret_access_key = S\n");
  home.write(".aws/config", "\xEF\xBB\xBF[default]\nregion = eu-west-3\n");
  SessionOptions o;
  o.env = test::env_of({}, home.path());
  const Session s(o);
  // If the mark stuck to the header, the section would not be [default] and no credentials would
  // be found.
  ASSERT_TRUE(s.credentials().has_value());
  EXPECT_EQ(s.credentials()->access_key_id, "AKBOM");
  EXPECT_EQ(s.region(), "eu-west-3");
}

TEST(IniFiles, ADirectoryInPlaceOfAFileIsNamed) {
  for (const std::string name : {".aws/config", ".aws/credentials"}) {
    SCOPED_TRACE(name);
    TempDir home;
    // The other file does not exist, and a missing file is no error, so the exception can come
    // only from this directory.
    std::filesystem::create_directories(home.path() / name);
    SessionOptions o;
    o.env = test::env_of({}, home.path());
    try {
      // The cast is needed: a bare `Session(o);` would be parsed as the declaration of a new
      // variable o, not as a session built from these options.
      static_cast<void>(Session(o));
      FAIL() << "expected the directory to be refused";
    } catch (const AwsConfigError& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to read the AWS configuration file " + (home.path() / name).string() +
                                           ": it is a directory, not a file. Move it aside and write the file "
                                           "again (`aws configure`).");
    }
  }
}

// Blanks or tabs, in whatever number, separate kind from name, and quotes around the name are
// dropped. The kind must match as a whole word: "profiles" is not "profile", so x is not a
// profile.
TEST(IniFiles, SectionHeadersAreSplitIntoKindAndNameAsTheAwsCliSplitsThem) {
  const SharedConfigFiles files(parse_ini("[profile   blanks]\nregion = a-1\n"
                                          "[profile\ttab]\nregion = b-2\n"
                                          "[profile \"double\"]\nregion = c-3\n"
                                          "[profile 'single']\nregion = d-4\n"
                                          "[sso-session  corp]\nsso_region = e-5\n"
                                          "[services \t 'local']\nssm =\n  endpoint_url = http://f.local\n"
                                          "[profiles x]\nregion = h-8\n"),
                                {});
  EXPECT_EQ(files.config_value("blanks", "region"), "a-1");
  EXPECT_EQ(files.config_value("tab", "region"), "b-2");
  EXPECT_EQ(files.config_value("double", "region"), "c-3");
  EXPECT_EQ(files.config_value("single", "region"), "d-4");
  EXPECT_EQ(setting(files.sso_session_section("corp"), "sso_region"), "e-5");
  // The nested name "ssm.endpoint_url" works in a services section just as "s3." names do in a
  // profile.
  EXPECT_EQ(setting(files.services_section("local"), "ssm.endpoint_url"), "http://f.local");
  // Another kind of section is no profile.
  EXPECT_FALSE(files.has_profile("x"));
}

// When both headers are present, the two sections are merged and [profile default] wins on a
// clash: region becomes b-2, while output, which only [default] sets, is still found.
TEST(IniFiles, DefaultProfileMayBeWrittenEitherWay) {
  const SharedConfigFiles files(parse_ini("[default]\nregion = a-1\noutput = text\n[profile default]\nregion = b-2\n"),
                                {});
  EXPECT_EQ(files.config_value("default", "region"), "b-2");
  EXPECT_EQ(files.config_value("default", "output"), "text");
  EXPECT_TRUE(files.has_profile("default"));
  EXPECT_FALSE(files.has_profile("b"));
}

}  // namespace
}  // namespace zelko::aws
