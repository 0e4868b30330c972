// Every credential source of a session, against the emulator's STS and the loopback fakes of
// the metadata, container and SSO services; each profile shape is cross-checked with the
// AWS CLI, which must report the same identity as our session.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "aws/credential_chain.hpp"
#include "aws/errors.hpp"
#include "aws/sts.hpp"
#include "credential_fakes.hpp"
#include "moto.hpp"
#include "unit/aws/fault_server.hpp"
#include "unit/aws/support.hpp"

namespace zelko::itest {
namespace {

using namespace zelko::aws;
namespace fs = std::filesystem;

// Both ARN helpers below build on this id. The MFA serial and the sso_account_id settings further
// down spell the same number out again, so changing it here alone would make the profiles and the
// expected ARNs disagree.
constexpr const char* ACCOUNT = "123456789012";

std::string role_arn(const std::string& name) { return "arn:aws:iam::" + std::string(ACCOUNT) + ":role/" + name; }

// Credentials of an emulator role session, as a service would hand them out.
Credentials moto_role_session(const std::string& role, const std::string& session_name) {
  // The session name ends up in the ARN that get-caller-identity reports, which lets a test
  // recognise these credentials by the ARN alone: role "task" with name "task-session" comes back
  // as assumed("task", "task-session"). A test should pick a name that nothing else in it uses.
  AssumeRoleRequest r;
  r.role_arn = role_arn(role);
  r.role_session_name = session_name;
  return StsClient(session()).assume_role(r).credentials;
}

// The form STS reports for a role session, which is not the ARN of the role: the service is sts,
// the kind is assumed-role, and the session name is appended. For ("app", "app-session") it gives
// arn:aws:sts::123456789012:assumed-role/app/app-session.
std::string assumed(const std::string& role, const std::string& session_name) {
  return "arn:aws:sts::" + std::string(ACCOUNT) + ":assumed-role/" + role + "/" + session_name;
}

// Between single quotes a POSIX shell takes each character literally, except the single quote
// itself. That one is written by closing the quotes, adding an escaped quote and opening them
// again, so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What one run of the AWS CLI gave. The status is the raw wait status of pclose(), not the exit
// code, so it is only good for a comparison with 0; it stays -1 if the command could not be
// started. The arn is empty unless the output was a JSON object with an "Arn".
struct CliResult {
  int status = -1;
  std::string arn;
  std::string output;
};

// A machine of its own: a HOME with the AWS files, an environment that holds only what the
// test sets (no keys of the test process), the emulator as every AWS endpoint.
struct Machine {
  test::TempDir home;
  // Open for tests to change between calls. Each call of env() or cli() takes the values of that
  // moment, so a variable has to be set or erased before the session that should see it is made.
  std::map<std::string, std::string> vars;

  Machine() {
    vars["HOME"] = home.path().string();
    // Covers STS for our session and for the CLI alike. A service that a fake plays gets its own,
    // more specific variable on top, as SsoMachine does.
    vars["AWS_ENDPOINT_URL"] = moto_url();
    vars["AWS_REGION"] = "us-east-1";
    vars["AWS_DEFAULT_REGION"] = "us-east-1";  // the AWS CLI v1 reads only this one
    // Off by default, so that a chain which finds nothing else does not go looking for a metadata
    // service on the machine that runs the tests. The InstanceMetadata tests erase this variable
    // first.
    vars["AWS_EC2_METADATA_DISABLED"] = "true";
  }
  void config(const std::string& text) const { home.write(".aws/config", text); }
  void credentials(const std::string& text) const { home.write(".aws/credentials", text); }

  EnvLookup env() const {
    // The map is copied into the lambda, so a session keeps the environment it was built with even
    // when the test changes vars afterwards. An empty value counts as not set.
    return [vars = vars](const std::string& name) -> std::optional<std::string> {
      const auto it = vars.find(name);
      if (it == vars.end() || it->second.empty()) return std::nullopt;
      return it->second;
    };
  }

  // Builds a new Session on each call, so a second call plays the part of a later run of the
  // program that shares only the files in home with the first. Without a profile the choice is
  // left to the session, and without an MfaCodeSource there is nobody to ask for a code.
  Session session(const std::optional<std::string>& profile, MfaCodeSource mfa = {}) const {
    SessionOptions o;
    o.env = env();
    o.profile = profile;
    o.mfa_code = std::move(mfa);
    return Session(std::move(o));
  }

  // Asks STS who signed the request, so the result shows which credentials were really used and
  // not merely which settings were read.
  std::string identity(const std::optional<std::string>& profile, MfaCodeSource mfa = {}) const {
    return StsClient(session(profile, std::move(mfa))).get_caller_identity().arn;
  }

  // `aws sts get-caller-identity` on this machine, with no terminal to ask anything on.
  CliResult cli(const std::optional<std::string>& profile) const {
    // env -i drops the environment of the test process, so keys or profiles of whoever runs the
    // tests cannot leak in. PATH is the one value carried over, to find the aws program.
    std::string cmd = "env -i PATH=" + shell_quote(std::getenv("PATH"));
    // Only the values are quoted. The names go into the command as they are and have to be plain
    // variable names.
    for (const auto& [k, v] : vars) cmd += " " + k + "=" + shell_quote(v);
    cmd += " aws sts get-caller-identity --output json";
    if (profile) cmd += " --profile " + shell_quote(*profile);
    // A prompt, such as the one for an MFA code, reads end of file at once and does not hang the
    // test. Standard error is joined in so that a failed expectation can show it; as a result arn
    // is filled only if the JSON document is all that was printed.
    cmd += " </dev/null 2>&1";
    CliResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) r.output += buf.data();
    r.status = ::pclose(p);
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object, so an error message of the CLI simply leaves arn empty.
    const auto doc = nlohmann::json::parse(r.output, nullptr, false);
    if (doc.is_object()) r.arn = doc.value("Arn", "");
    return r;
  }

  // Our session and the AWS CLI agree on who the profile is.
  void expect_identity(const std::optional<std::string>& profile, const std::string& expected) const {
    // Our session goes first and the CLI follows in the same HOME, so the CLI also sees any file
    // the session left there. Both are compared with the expected ARN, not with each other, since
    // two equal but wrong answers would otherwise pass.
    EXPECT_EQ(identity(profile), expected);
    const CliResult cli_result = cli(profile);
    EXPECT_EQ(cli_result.arn, expected) << "aws cli said: " << cli_result.output;
  }
};

// Runs f and returns the text of its AwsConfigError. When nothing is thrown it returns a
// placeholder that matches none of the expected messages, so the caller's check fails and prints
// it. Exceptions of other types pass through and fail the test by themselves.
template <typename F>
std::string config_error(F&& f) {
  try {
    f();
  } catch (const AwsConfigError& e) {
    return e.what();
  }
  return "(no AwsConfigError)";
}

// ---------------------------------------------------------------- assumed-role profiles

struct RoleShape {
  // Becomes part of the test name through the lambda at the end of the instantiation, so it must
  // be unique in its suite and hold only letters, digits and underscores.
  std::string label;
  std::string config;
  std::string credentials;
  // Added on top of the variables Machine sets, replacing one of the same name.
  std::map<std::string, std::string> env;
  std::string profile;
  std::string expected;  // the assumed-role ARN both report
};

class AssumedRoleProfiles : public ::testing::TestWithParam<RoleShape> {};

TEST_P(AssumedRoleProfiles, ReachTheRoleLikeTheAwsCli) {
  const auto& c = GetParam();
  Machine m;
  m.config(c.config);
  m.credentials(c.credentials);
  // Has to come before expect_identity(), which copies the variables into the session and into the
  // command line of the CLI.
  for (const auto& [k, v] : c.env) m.vars[k] = v;
  m.expect_identity(c.profile, c.expected);
}

// In the credentials file a section is the bare profile name, while the config file writes
// "profile" before it. The role profiles reach these keys with source_profile = base.
const std::string BASE_KEYS = "[base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = base-secret\n";

// The expected ARN names only the last role of a chain. In chain_of_two_roles the base keys assume
// "middle", the credentials of that session assume "top", and "top" is reported. A profile may
// name itself as its source if it has keys of its own, which then sign the request. The
// environment case leaves the credentials file empty, so the two variables are the only keys there
// are.
INSTANTIATE_TEST_SUITE_P(
    Shapes, AssumedRoleProfiles,
    ::testing::Values(
        RoleShape{"source_profile_with_every_setting",
                  "[profile app]\nrole_arn = " + role_arn("app") +
                      "\nsource_profile = base\nrole_session_name = app-session\nexternal_id = ext-1234\n"
                      "duration_seconds = 1800\n",
                  BASE_KEYS, {}, "app", assumed("app", "app-session")},
        RoleShape{"chain_of_two_roles",
                  "[profile top]\nrole_arn = " + role_arn("top") +
                      "\nsource_profile = middle\nrole_session_name = top-session\n"
                      "[profile middle]\nrole_arn = " + role_arn("middle") +
                      "\nsource_profile = base\nrole_session_name = middle-session\n",
                  BASE_KEYS, {}, "top", assumed("top", "top-session")},
        RoleShape{"profile_sourcing_its_own_keys",
                  "[profile self]\nrole_arn = " + role_arn("self") +
                      "\nsource_profile = self\nrole_session_name = self-session\n",
                  "[self]\naws_access_key_id = AKIDSELF\naws_secret_access_key = self-secret\n", {}, "self",
                  assumed("self", "self-session")},
        RoleShape{"credential_source_environment",
                  "[profile envrole]\nrole_arn = " + role_arn("envrole") +
                      "\ncredential_source = Environment\nrole_session_name = env-session\n",
                  "", {{"AWS_ACCESS_KEY_ID", "AKIDENV"}, {"AWS_SECRET_ACCESS_KEY", "env-secret"}}, "envrole",
                  assumed("envrole", "env-session")},
        // Section names as hands write them: the AWS CLI splits "profile" from the name as a
        // shell splits words, so runs of blanks and quotes around the name do not count.
        RoleShape{"section_names_with_blanks_and_quotes",
                  "[profile   spaced]\nrole_arn = " + role_arn("spaced") +
                      "\nsource_profile = quoted\nrole_session_name = spaced-session\n"
                      "[profile\t\"quoted\"]\nrole_arn = " + role_arn("quoted") +
                      "\nsource_profile = base\nrole_session_name = quoted-session\n",
                  BASE_KEYS, {}, "spaced", assumed("spaced", "spaced-session")}),
    [](const auto& p) { return p.param.label; });

struct BrokenShape {
  std::string label;
  std::string config;
  std::string profile;
  // A part of the error text that must occur in it, not the whole message.
  std::string message;
};

class BrokenRoleProfiles : public ::testing::TestWithParam<BrokenShape> {};

TEST_P(BrokenRoleProfiles, AreRefusedWithWhatIsWrong) {
  const auto& c = GetParam();
  Machine m;
  m.config(c.config);
  m.credentials(BASE_KEYS);
  // Building the session and fetching its credentials both happen inside the lambda, because a
  // broken profile may be refused at either step.
  const std::string message = config_error([&] { (void)m.session(c.profile).credentials(); });
  EXPECT_NE(message.find(c.message), std::string::npos) << message;
  // The AWS CLI refuses them too.
  EXPECT_NE(m.cli(c.profile).status, 0);
}

// Several cases differ from a working shape by one detail. A profile that sources itself without
// keys is a loop, whereas profile_sourcing_its_own_keys above is accepted. The source profile
// "empty" exists but holds just a region, which has to be told apart from "nope", which does not
// exist. The last case relies on Machine setting no access keys.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BrokenRoleProfiles,
    ::testing::Values(
        BrokenShape{"missing_source_profile", "[profile app]\nrole_arn = " + role_arn("app") + "\nsource_profile = nope\n",
                    "app", "The source_profile \"nope\" referenced in the profile \"app\" does not exist."},
        BrokenShape{"cycle",
                    "[profile a]\nrole_arn = " + role_arn("a") + "\nsource_profile = b\n[profile b]\nrole_arn = " +
                        role_arn("b") + "\nsource_profile = a\n",
                    "a", "Infinite loop in credential configuration detected"},
        BrokenShape{"self_reference_without_keys",
                    "[profile a]\nrole_arn = " + role_arn("a") + "\nsource_profile = a\n", "a", "Infinite loop"},
        BrokenShape{"both_sources",
                    "[profile a]\nrole_arn = " + role_arn("a") + "\nsource_profile = base\ncredential_source = Environment\n",
                    "a", "contains both source_profile and credential_source"},
        BrokenShape{"unknown_credential_source",
                    "[profile a]\nrole_arn = " + role_arn("a") + "\ncredential_source = Laptop\n", "a",
                    "The credential source \"Laptop\" referenced in profile \"a\" is not valid"},
        BrokenShape{"source_profile_without_credentials",
                    "[profile a]\nrole_arn = " + role_arn("a") + "\nsource_profile = empty\n[profile empty]\nregion = us-east-1\n",
                    "a", "The source profile \"empty\" must have credentials."},
        BrokenShape{"environment_source_without_keys",
                    "[profile a]\nrole_arn = " + role_arn("a") + "\ncredential_source = Environment\n", "a",
                    "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set"}),
    [](const auto& p) { return p.param.label; });

// ---------------------------------------------------------------- MFA and the role cache

const std::string MFA_PROFILE = "[profile mfa]\nrole_arn = " + role_arn("guarded") +
                                "\nsource_profile = base\nmfa_serial = arn:aws:iam::123456789012:mfa/dev\n"
                                "duration_seconds = 3600\n";

TEST(RoleCache, AnMfaCodeIsAskedOncePerRoleSessionAndTheAwsCliSharesIt) {
  Machine m;
  m.config(MFA_PROFILE);
  m.credentials(BASE_KEYS);
  int asked = 0;
  // Stands in for the user at the prompt. It counts how often it is asked and checks that the
  // serial of the profile is handed over, since a user with several devices needs to know which
  // one is meant.
  const auto code = [&asked](const std::string& serial) {
    EXPECT_EQ(serial, "arn:aws:iam::123456789012:mfa/dev");
    ++asked;
    return std::string("123456");
  };
  const std::string first = m.identity("mfa", code);
  EXPECT_EQ(asked, 1);
  // MFA_PROFILE sets no role_session_name, so the session makes one up with this prefix. The
  // prefix also matters further down: the CLI would give a session of its own a different name, so
  // an equal ARN there means it took ours.
  EXPECT_NE(first.find(":assumed-role/guarded/zelko-session-"), std::string::npos) << first;

  // A later run takes the role session from the cache, without a code.
  EXPECT_EQ(m.identity("mfa", code), first);
  EXPECT_EQ(asked, 1);

  // One owner-only file under the AWS CLI's cache directory, named as the CLI names it...
  const fs::path dir = m.home.path() / ".aws" / "cli" / "cache";
  std::vector<fs::path> files;
  // If the cache directory was never made, the iterator throws and the test fails here. The count
  // of exactly one also rules out a temporary file left behind by the write.
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  struct stat st{};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // The mask leaves out the file type bits that st_mode carries besides the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The name is the SHA-1 of the request settings as Python's json.dumps prints them with sorted
  // keys, including the blanks after commas and colons. One different byte gives another hash, and
  // the CLI would not find the file. Neither the MFA code nor the made-up session name goes into
  // it, so a later run can work out the same name without them.
  EXPECT_EQ(files[0].filename().string(),
            sha1_hex(R"({"DurationSeconds": 3600, "RoleArn": ")" + role_arn("guarded") +
                     R"(", "SerialNumber": "arn:aws:iam::123456789012:mfa/dev"})") +
                ".json");
  // ...so the AWS CLI, which has no terminal to ask a code on, uses the same role session.
  const CliResult cli = m.cli("mfa");
  EXPECT_EQ(cli.arn, first) << cli.output;

  // Once the cached session is about to end, a new code is asked.
  auto doc = nlohmann::json::parse(std::ifstream(files[0]));
  // The file is edited because Machine::session() sets no clock that could be moved. Five minutes
  // left must already count as too little, although the session is still valid.
  doc["Credentials"]["Expiration"] = format_iso8601(std::chrono::system_clock::now() + std::chrono::minutes(5));
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // next session reads it.
  std::ofstream(files[0]) << doc.dump();
  m.identity("mfa", code);
  EXPECT_EQ(asked, 2);
}

TEST(RoleCache, TheFoldersItMakesAreTheUsersAloneWhateverTheUmask) {
  // With ~/.aws/cli open to others, another user could put a cache folder of theirs in its
  // place, holding role sessions of their own account that every later run would use.
  for (const bool aws_folder_exists : {true, false}) {
    SCOPED_TRACE(aws_folder_exists ? "~/.aws there before" : "config file elsewhere, no ~/.aws");
    Machine m;
    if (aws_folder_exists) {
      m.config(MFA_PROFILE);
    } else {
      // Writing to another folder keeps home without a .aws directory, so the session has to
      // create that one as well.
      m.home.write("elsewhere/config", MFA_PROFILE);
      m.vars["AWS_CONFIG_FILE"] = (m.home.path() / "elsewhere" / "config").string();
    }
    // Kept outside ~/.aws in both rounds, as m.credentials() would create the folder and spoil the
    // round that needs it absent.
    m.home.write("elsewhere/credentials", BASE_KEYS);
    m.vars["AWS_SHARED_CREDENTIALS_FILE"] = (m.home.path() / "elsewhere" / "credentials").string();
    // With a umask of 0 the mode asked for at creation is the mode that lands on disk. A strict
    // umask would hide a mistake: folders made with 0777 under 077 come out as 0700 and would
    // pass. The umask belongs to the whole process, so the destructor puts the old one back even
    // if identity() throws.
    struct NoUmask {
      mode_t old = ::umask(0);
      ~NoUmask() { ::umask(old); }
    };
    std::string arn;
    {
      // Lives just for this one call. The files of the test are written before it, so what is
      // created under the open umask is the session's work.
      NoUmask scope;
      arn = m.identity("mfa", [](const std::string&) { return std::string("123456"); });
    }
    EXPECT_NE(arn.find(":assumed-role/guarded/"), std::string::npos) << arn;
    std::vector<fs::path> made{m.home.path() / ".aws" / "cli", m.home.path() / ".aws" / "cli" / "cache"};
    // ~/.aws is checked only when the session had to make it. In the first round the test's own
    // write created it, and its mode says nothing about the session.
    if (!aws_folder_exists) made.insert(made.begin(), m.home.path() / ".aws");
    for (const auto& dir : made) {
      struct stat st {};
      ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
  }
}

// "2026-01-02T03:04:05UTC", as Python's strftime("%Y-%m-%dT%H:%M:%S%Z") writes a UTC time.
std::string cli_time(Timestamp t) {
  // Cut to whole seconds, since the CLI's format has no fraction.
  std::string text = format_iso8601(std::chrono::time_point_cast<std::chrono::seconds>(t));
  text.pop_back();  // the 'Z'
  return text + "UTC";
}

TEST(RoleCache, TheAwsClisOwnCacheEntryIsUsed) {
  Machine m;
  m.config(MFA_PROFILE);
  m.credentials(BASE_KEYS);
  // The CLI's entry, as it writes it (Python's "%Z" time).
  const Credentials c = moto_role_session("guarded", "cli-session");
  // The nested lists of pairs become JSON objects. Reading the expiration without a check relies
  // on STS giving one with each role session.
  const nlohmann::json entry{{"Credentials",
                              {{"AccessKeyId", c.access_key_id},
                               {"SecretAccessKey", c.secret_access_key},
                               {"SessionToken", c.session_token},
                               {"Expiration", cli_time(*c.expiration)}}},
                             {"ResponseMetadata", {{"HTTPStatusCode", 200}}}};
  // The hashed text has to match what the session computes from MFA_PROFILE, so the 3600, the role
  // and the serial must follow that profile when it changes.
  m.home.write(".aws/cli/cache/" +
                   sha1_hex(R"({"DurationSeconds": 3600, "RoleArn": ")" + role_arn("guarded") +
                            R"(", "SerialNumber": "arn:aws:iam::123456789012:mfa/dev"})") +
                   ".json",
               entry.dump());
  // The name "cli-session" was given to the planted entry alone, so this ARN can only come from
  // the cache. The callback marks the test as failed when called and returns a code just to
  // satisfy its type.
  EXPECT_EQ(m.identity("mfa", [](const std::string&) -> std::string {
    ADD_FAILURE() << "asked for a code although the AWS CLI cached a role session";
    return "000000";
  }),
            assumed("guarded", "cli-session"));
}

TEST(RoleCache, WithoutAWayToAskTheMfaProfileSaysSo) {
  Machine m;
  m.config(MFA_PROFILE);
  m.credentials(BASE_KEYS);
  // No MfaCodeSource is passed, and this home holds no cached role session that would make a code
  // unnecessary.
  EXPECT_NE(config_error([&] { (void)m.session("mfa").credentials(); })
                .find("needs a code of the MFA device arn:aws:iam::123456789012:mfa/dev"),
            std::string::npos);
}

// ---------------------------------------------------------------- credential_process

TEST(CredentialProcess, CredentialsOfTheCommandAreUsedLikeTheAwsCliUsesThem) {
  Machine m;
  const Credentials c = moto_role_session("proc", "proc-session");
  const nlohmann::json out{{"Version", 1},
                           {"AccessKeyId", c.access_key_id},
                           {"SecretAccessKey", c.secret_access_key},
                           {"SessionToken", c.session_token},
                           {"Expiration", format_iso8601(*c.expiration)}};
  // A path with a space, quoted as in a shell: the command is split, never given to a shell.
  const fs::path file = m.home.write("my creds/out.json", out.dump());
  // Without the quotes the blank in "my creds" would split the path into two arguments for cat.
  // The command can run any number of times with the same result, so our session and the CLI each
  // run it for themselves.
  m.config("[profile proc]\ncredential_process = cat \"" + file.string() + "\"\n");
  m.expect_identity("proc", assumed("proc", "proc-session"));
}

struct ProcessFailure {
  std::string label;
  std::string command;
  std::string message;
};

class CredentialProcessFailures : public ::testing::TestWithParam<ProcessFailure> {};

TEST_P(CredentialProcessFailures, EndWithWhatWentWrong) {
  Machine m;
  m.config("[profile proc]\ncredential_process = " + GetParam().command + "\n");
  // Built by hand because Machine::session() has no way to pass a timeout. Half a second keeps the
  // too_slow case short, while its command would sleep for 30 seconds.
  SessionOptions o;
  o.env = m.env();
  o.profile = "proc";
  o.credential_process_timeout = std::chrono::milliseconds(500);
  const std::string message = config_error([&] { (void)Session(o).credentials(); });
  // Each failure must name the profile besides the cause, whatever went wrong.
  EXPECT_NE(message.find("credential_process of profile (proc)"), std::string::npos) << message;
  EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
}

// The first case starts sh itself because the command is not given to a shell, and a redirection
// or an exit needs one. The JSON cases have one flaw each: wrong_version carries both keys, so
// nothing but the version can be the reason it is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialProcessFailures,
    ::testing::Values(
        ProcessFailure{"non_zero_exit", "sh -c 'echo denied >&2; exit 3'", "exited with status 3"},
        ProcessFailure{"not_json", "echo not-json", "did not print a JSON document"},
        ProcessFailure{"wrong_version", R"(echo '{"Version": 2, "AccessKeyId": "a", "SecretAccessKey": "b"}')",
                       "unsupported Version 2"},
        ProcessFailure{"missing_secret", R"(echo '{"Version": 1, "AccessKeyId": "a"}')",
                       "missing required key in response: SecretAccessKey"},
        ProcessFailure{"bad_expiration",
                       R"(echo '{"Version": 1, "AccessKeyId": "a", "SecretAccessKey": "b", "Expiration": "soon"}')",
                       "Expiration is not an ISO 8601 time"},
        ProcessFailure{"missing_program", "/nonexistent/credential-helper", "cannot run /nonexistent/credential-helper"},
        ProcessFailure{"too_slow", "sleep 30", "did not finish within"}),
    [](const auto& p) { return p.param.label; });

TEST(CredentialProcess, ItsExpirationIsHonouredInALongRun) {
  Machine m;
  // Prints a new key on every run, valid until the time in the file "expiry".
  const fs::path counter = m.home.write("counter", "0");
  auto now = std::chrono::system_clock::now();
  // Rewrites the file that the helper script prints its Expiration from, and returns its path,
  // which goes into the command line below.
  const auto valid_until = [&m](Timestamp t) {
    return m.home.write("expiry", format_iso8601(std::chrono::time_point_cast<std::chrono::seconds>(t)));
  };
  const fs::path expiry = valid_until(now + std::chrono::minutes(10));
  // The script takes the counter file as its first argument and the expiry file as its second. It
  // adds one to the counter before printing, so the first run gives AKIDRUN1 and the number in the
  // key tells how many times the command has run.
  const fs::path script = m.home.write(
      "helper.sh",
      "#!/bin/sh\nn=$(cat \"$1\"); n=$((n+1)); echo $n > \"$1\"\n"
      "printf '{\"Version\": 1, \"AccessKeyId\": \"AKIDRUN%s\", \"SecretAccessKey\": \"s\", \"SessionToken\": "
      "\"t\", \"Expiration\": \"%s\"}' $n \"$(cat \"$2\")\"\n");
  ::chmod(script.c_str(), 0700);
  m.config("[profile proc]\ncredential_process = " + script.string() + " " + counter.string() + " " +
           expiry.string() + "\n");
  SessionOptions o;
  o.env = m.env();
  o.profile = "proc";
  // Captured by reference, so moving now forward moves the time the session sees without any
  // waiting.
  o.clock = [&now] { return now; };
  // One session is kept for the whole test, unlike with Machine::identity(), because the point is
  // what it holds in memory between calls.
  const Session s(o);
  EXPECT_EQ(s.credentials()->access_key_id, "AKIDRUN1");
  EXPECT_EQ(s.credentials()->access_key_id, "AKIDRUN1");  // still valid: not run again
  now += std::chrono::minutes(6);                          // four minutes left: renewed
  // Must be written before the next call. Otherwise the second run would hand out a key with the
  // old expiry, four minutes away, which is again due for renewal, and the check through the
  // client would see AKIDRUN3.
  valid_until(now + std::chrono::minutes(10));
  EXPECT_EQ(s.credentials()->access_key_id, "AKIDRUN2");
  // Every client of the session signs with the renewed credentials, which last.
  EXPECT_EQ(s.client_config(Service::Ssm).credential_provider->get()->access_key_id, "AKIDRUN2");
}

// ---------------------------------------------------------------- web identity

TEST(WebIdentity, FromTheEnvironmentAndFromAProfile) {
  Machine m;
  // This token file ends with a newline and the one of the second machine does not. Both forms
  // have to work.
  const fs::path token = m.home.write("token.jwt", "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjaSJ9.c2ln\n");
  m.vars["AWS_WEB_IDENTITY_TOKEN_FILE"] = token.string();
  m.vars["AWS_ROLE_ARN"] = role_arn("ci");
  m.vars["AWS_ROLE_SESSION_NAME"] = "pipeline-42";
  m.expect_identity(std::nullopt, assumed("ci", "pipeline-42"));

  // A machine of its own, so the web identity variables set above cannot answer in place of the
  // profile.
  Machine p;
  const fs::path ptoken = p.home.write("token.jwt", "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjaSJ9.c2ln");
  p.config("[profile oidc]\nrole_arn = " + role_arn("deploy") + "\nweb_identity_token_file = " + ptoken.string() +
           "\nrole_session_name = deploy-7\n");
  p.expect_identity("oidc", assumed("deploy", "deploy-7"));
}

TEST(WebIdentity, AMissingTokenFileIsNamed) {
  Machine m;
  m.config("[profile oidc]\nrole_arn = " + role_arn("deploy") + "\nweb_identity_token_file = /nonexistent/token\n");
  EXPECT_NE(config_error([&] { (void)m.session("oidc").credentials(); })
                .find("Unable to read the web identity token file /nonexistent/token"),
            std::string::npos);
}

TEST(WebIdentity, ADirectoryInPlaceOfTheTokenFileIsNamedAndNoTokenIsSent) {
  // Read as a file, a directory gives no bytes: STS would be asked with an empty token.
  Machine m;
  const fs::path folder = m.home.path() / "token";
  fs::create_directories(folder);
  m.config("[profile oidc]\nrole_arn = " + role_arn("deploy") + "\nweb_identity_token_file = " + folder.string() +
           "\n");
  // Compared in full, so the message has to give both the path and the reason.
  EXPECT_EQ(config_error([&] { (void)m.session("oidc").credentials(); }),
            "Unable to read the web identity token file " + folder.string() + ": it is a directory");
  // The AWS CLI refuses it as well.
  EXPECT_NE(m.cli("oidc").status, 0);
}

// ---------------------------------------------------------------- SSO

struct SsoMachine : Machine {
  CredentialFakes fakes;

  SsoMachine() {
    // The fakes give out a real session of the emulator, so the credentials that come back from
    // the SSO portal are known to STS and get-caller-identity can name them.
    fakes.hand_out(moto_role_session("Developer", "sso-user"));
    // More specific than AWS_ENDPOINT_URL, so these two services go to the fakes while STS stays
    // with the emulator.
    vars["AWS_ENDPOINT_URL_SSO"] = fakes.url();
    vars["AWS_ENDPOINT_URL_SSO_OIDC"] = fakes.url();
    // Two ways to write an SSO profile: "sso" refers to a named sso-session section, and "legacy"
    // carries the start URL itself. They also look up their cached token under different keys, the
    // session name for the first and the start URL for the second.
    config(
        "[profile sso]\nsso_session = corp\nsso_account_id = 123456789012\nsso_role_name = Developer\n"
        "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n"
        "[profile legacy]\nsso_start_url = https://legacy.awsapps.com/start\nsso_region = us-east-1\n"
        "sso_account_id = 123456789012\nsso_role_name = Developer\n");
  }

  // The token file `aws sso login` leaves behind.
  fs::path token(const std::string& key, std::chrono::system_clock::duration valid_for, bool refreshable) {
    // A negative valid_for writes a token that has already expired. The access token is the one
    // the fakes accept at this moment, so a test that changes it in the fakes afterwards leaves a
    // token on disk that the portal refuses.
    nlohmann::json doc{{"startUrl", "https://corp.awsapps.com/start"},
                       {"region", "us-east-1"},
                       {"accessToken", fakes.sso_access_token},
                       {"expiresAt", format_iso8601(std::chrono::time_point_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now() + valid_for))}};
    // A renewal needs the client registration as well as the refresh token. The registration is
    // given 30 more days so that it is never the reason a renewal fails.
    if (refreshable) {
      doc["clientId"] = "client-id";
      doc["clientSecret"] = "client-secret";
      doc["registrationExpiresAt"] = format_iso8601(std::chrono::time_point_cast<std::chrono::seconds>(
          std::chrono::system_clock::now() + std::chrono::hours(24 * 30)));
      doc["refreshToken"] = fakes.sso_refresh_token;
    }
    // The file name is the SHA-1 of the key, so a wrong key makes the token invisible to the
    // session and to the CLI.
    return home.write(".aws/sso/cache/" + sha1_hex(key) + ".json", doc.dump());
  }
};

TEST(Sso, ProfilesWithACachedSignInGetTheirRoleLikeTheAwsCli) {
  SsoMachine m;
  m.token("corp", std::chrono::hours(8), true);
  m.token("https://legacy.awsapps.com/start", std::chrono::hours(8), false);
  m.expect_identity("sso", assumed("Developer", "sso-user"));
  m.expect_identity("legacy", assumed("Developer", "sso-user"));
  // Both tokens are good for eight hours, so the refresh token in the first file must stay unused.
  EXPECT_EQ(m.fakes.calls("sso-create-token"), 0);
}

TEST(Sso, AnExpiredTokenIsRenewedWithItsRefreshTokenAndSavedForTheCli) {
  SsoMachine m;
  const fs::path file = m.token("corp", -std::chrono::minutes(1), true);
  EXPECT_EQ(m.identity("sso"), assumed("Developer", "sso-user"));
  EXPECT_EQ(m.fakes.calls("sso-create-token"), 1);
  const auto saved = nlohmann::json::parse(std::ifstream(file));
  EXPECT_EQ(saved.value("accessToken", ""), m.fakes.sso_access_token);
  EXPECT_EQ(saved.value("refreshToken", ""), m.fakes.sso_refresh_token);
  // Saving must keep the registration fields next to the new tokens, or the following renewal
  // could not be made.
  EXPECT_EQ(saved.value("clientId", ""), "client-id");
  EXPECT_GT(parse_iso8601(saved.value("expiresAt", "")).value(), std::chrono::system_clock::now());
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The renewed token serves the AWS CLI without another renewal.
  EXPECT_EQ(m.cli("sso").arn, assumed("Developer", "sso-user"));
  // Still one: the CLI found the saved token valid and did not spend the refresh token again.
  EXPECT_EQ(m.fakes.calls("sso-create-token"), 1);
}

struct SsoFailure {
  std::string label;
  std::string profile;
  std::string token_key;  // empty: no token file
  bool expired;
  bool refreshable;
  // The token on disk looks valid, but the portal no longer knows it.
  bool portal_forgot_token;
};

class SsoFailures : public ::testing::TestWithParam<SsoFailure> {};

TEST_P(SsoFailures, TellTheUserToSignInAgain) {
  const auto& c = GetParam();
  SsoMachine m;
  if (!c.token_key.empty()) {
    m.token(c.token_key, c.expired ? -std::chrono::minutes(1) : std::chrono::hours(1), c.refreshable);
  }
  // Changed only after the token file was written, so the file keeps the old value and no longer
  // matches the fakes. Done in the other order, the two would agree and nothing would be refused.
  if (c.refreshable) m.fakes.sso_refresh_token = "revoked";  // the renewal is refused
  if (c.portal_forgot_token) m.fakes.sso_access_token = "another";
  const std::string message = config_error([&] { (void)m.session(c.profile).credentials(); });
  EXPECT_NE(message.find("Run `aws sso login --profile " + c.profile + "` to sign in again."), std::string::npos)
      << message;
}

// Without a token key no file is written, so the expired flag has no effect in no_sign_in. In
// token_refused_by_the_portal the file is good for another hour, so the refusal comes from the
// portal and not from the expiry check.
INSTANTIATE_TEST_SUITE_P(
    Cases, SsoFailures,
    ::testing::Values(SsoFailure{"no_sign_in", "sso", "", false, false, false},
                      SsoFailure{"expired_without_refresh_token", "sso", "corp", true, false, false},
                      SsoFailure{"expired_and_renewal_refused", "sso", "corp", true, true, false},
                      SsoFailure{"legacy_expired", "legacy", "https://legacy.awsapps.com/start", true, false, false},
                      SsoFailure{"token_refused_by_the_portal", "sso", "corp", false, false, true}),
    [](const auto& p) { return p.param.label; });

TEST(Sso, IncompleteSettingsAreNamed) {
  Machine m;
  // Profile "a" lacks one setting in each section: sso_start_url in the sso-session and
  // sso_role_name in the profile. Both must be listed in one message. Profile "b" is complete but
  // points to a section that is not there.
  m.config("[profile a]\nsso_session = corp\nsso_account_id = 1\n[sso-session corp]\nsso_region = us-east-1\n"
           "[profile b]\nsso_session = gone\nsso_account_id = 1\nsso_role_name = r\n");
  // The session is only built and no credentials are fetched, so incomplete settings have to be
  // refused at construction, before any service is asked.
  EXPECT_NE(config_error([&] { m.session("a"); }).find("missing required configuration: sso_start_url, sso_role_name"),
            std::string::npos);
  EXPECT_NE(config_error([&] { m.session("b"); }).find("has no [sso-session gone] section"), std::string::npos);
}

// ---------------------------------------------------------------- container and instance

TEST(Container, FullUriOnLoopbackWithATokenFile) {
  Machine m;
  CredentialFakes fakes;
  fakes.hand_out(moto_role_session("task", "task-session"));
  // The token the fake endpoint demands. The file written below has to hold the same text.
  fakes.container_token = "container-secret";
  m.vars["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = fakes.url() + "/v2/credentials/abc";
  m.vars["AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"] = m.home.write("token", "container-secret").string();
  m.expect_identity(std::nullopt, assumed("task", "task-session"));

  // A profile may take the container's credentials to assume another role.
  m.config("[profile fromtask]\nrole_arn = " + role_arn("next") +
           "\ncredential_source = EcsContainer\nrole_session_name = next-session\n");
  // The container variables are still set, and the profile draws on them: the credentials of
  // "task" sign the request for "next", so the ARN names "next".
  m.expect_identity("fromtask", assumed("next", "next-session"));

  // A wrong token is refused by the endpoint and the user told so.
  m.vars.erase("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE");
  // With the token file variable gone, this wrong value is the only token left to send.
  m.vars["AWS_CONTAINER_AUTHORIZATION_TOKEN"] = "wrong";
  EXPECT_NE(config_error([&] { (void)m.session(std::nullopt).credentials(); }).find("answered with HTTP 401"),
            std::string::npos);
}

TEST(Container, OnlyTheAddressesTheSdksAllowAreAsked) {
  Machine m;
  // A private address, a public name and the link-local address of the instance metadata service.
  // The last one shows that being link-local is not enough to be allowed. The error must speak of
  // the host, not of a failed connection.
  for (const std::string uri : {"http://10.1.2.3/creds", "http://example.com/creds", "http://169.254.169.254/x"}) {
    m.vars["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = uri;
    EXPECT_NE(config_error([&] { (void)m.session(std::nullopt).credentials(); }).find("Unsupported host"),
              std::string::npos)
        << uri;
  }
}

TEST(InstanceMetadata, TheRoleOfTheInstanceWithASessionToken) {
  Machine m;
  CredentialFakes fakes;
  fakes.hand_out(moto_role_session("instance", "i-0abc"));
  m.vars.erase("AWS_EC2_METADATA_DISABLED");
  // The extra slash at the end must do no harm when the paths of the service are appended.
  m.vars["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = fakes.url() + "/";
  m.expect_identity(std::nullopt, assumed("instance", "i-0abc"));
  // Only a lower bound, because the CLI asks the same fake for tokens too and how often it does so
  // is not ours to fix.
  EXPECT_GE(fakes.calls("imds-token"), 1);

  m.config("[profile fromec2]\nrole_arn = " + role_arn("next") +
           "\ncredential_source = Ec2InstanceMetadata\nrole_session_name = ec2-next\n");
  m.expect_identity("fromec2", assumed("next", "ec2-next"));

  // Turned off, the service is not asked and there are no credentials.
  const int asked = fakes.calls("imds-token");
  m.vars["AWS_EC2_METADATA_DISABLED"] = "true";
  // No profile is named and the config file has no default one, so with the service off the chain
  // ends empty. That is an empty result and not an error.
  EXPECT_FALSE(m.session(std::nullopt).credentials().has_value());
  EXPECT_EQ(fakes.calls("imds-token"), asked);
}

TEST(InstanceMetadata, AServiceThatDoesNotAnswerIsGivenUpOnWithinItsTimeLimit) {
  Machine m;
  test::FaultServer silent(test::FaultServer::Fault::Hang);
  m.vars.erase("AWS_EC2_METADATA_DISABLED");
  m.vars["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = silent.url();
  // In the chain a laptop without the service simply has no credentials...
  EXPECT_FALSE(m.session(std::nullopt).credentials().has_value());
  // Counted before the next session is made, since that one contacts the server again. A retry
  // would double the wait of each run on a machine without the service.
  EXPECT_EQ(silent.requests(), 1);  // one attempt only
  // ...while a profile that relies on it says why it got none.
  m.config("[profile fromec2]\nrole_arn = " + role_arn("next") + "\ncredential_source = Ec2InstanceMetadata\n");
  // Here the profile names the service as its source, so an empty result would hide the cause and
  // an AwsConfigError is expected instead.
  const std::string message = config_error([&] { (void)m.session("fromec2").credentials(); });
  EXPECT_NE(message.find("No credentials from the instance metadata service: it did not answer"), std::string::npos)
      << message;
  EXPECT_NE(message.find("within 1000 ms"), std::string::npos) << message;
}

}  // namespace
}  // namespace zelko::itest
