// The parts of the login and iam commands that need no AWS: reading the sandbox's answer,
// the address of its request, and what export writes for the sessions it is handed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "commands/iam/export.hpp"
#include "commands/iam/restore.hpp"
#include "commands/help/login.hpp"
#include "settings/config_manager.hpp"
#include "support/test_support.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;

// The extra members are a number and a text, and neither kind may make the parse fail.
TEST(SandboxLoginResponse, TakesTheThreeTextsAndIgnoresTheRest) {
  const auto r = SandboxLoginResponse::parse(
      R"({"AWS_ACCESS_KEY_ID": "ASIAK", "AWS_SECRET_ACCESS_KEY": "sek", "AWS_SESSION_TOKEN": "tok",
          "Expiration": 1700000000, "account": "210987654321"})");
  EXPECT_EQ(r.AWS_ACCESS_KEY_ID, "ASIAK");
  EXPECT_EQ(r.AWS_SECRET_ACCESS_KEY, "sek");
  EXPECT_EQ(r.AWS_SESSION_TOKEN, "tok");
}

// The bodies are, in order, one without the token, one with a number as token, one cut off before
// its closing brace, an array instead of an object, and nothing at all. Each must throw a
// std::runtime_error. The message is searched for the secret because an error that quoted its
// input would carry it to the terminal.
TEST(SandboxLoginResponse, BadAnswersFailWithoutRepeatingTheSecrets) {
  const std::vector<std::string> bodies{
      R"({"AWS_ACCESS_KEY_ID": "ASIAK", "AWS_SECRET_ACCESS_KEY": "TOPSECRET"})",
      R"({"AWS_ACCESS_KEY_ID": "ASIAK", "AWS_SECRET_ACCESS_KEY": "TOPSECRET", "AWS_SESSION_TOKEN": 12})",
      R"({"AWS_ACCESS_KEY_ID": "ASIAK", "AWS_SECRET_ACCESS_KEY": "TOPSECRET", "AWS_SESSION_TOKEN": "x")",
      R"(["ASIAK", "TOPSECRET"])",
      "",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    try {
      SandboxLoginResponse::parse(body);
      ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).find("TOPSECRET"), std::string::npos) << e.what();
    }
  }
}

// The result is an optional, empty when the base is refused. In the last accepted address &
// becomes %26, = becomes %3D and the space %20, so the typed text cannot add a second role
// parameter.
TEST(SandboxCredentialsUrl, QueryIsEncodedAndTheBaseMustBeHttp) {
  EXPECT_EQ(sandbox_credentials_url("https://sandbox.example.org", "devops", "ada"),
            "https://sandbox.example.org/sandbox-bastion/v1/get-credentials?role=devops&user=ada");
  // A base with a path of its own keeps it; a trailing slash does not double.
  EXPECT_EQ(sandbox_credentials_url("http://127.0.0.1:8080/api/", "dev", "ada"),
            "http://127.0.0.1:8080/api/sandbox-bastion/v1/get-credentials?role=dev&user=ada");
  // Whatever the user types stays inside the user parameter.
  EXPECT_EQ(sandbox_credentials_url("https://s.example.org", "dev", "a&role=admin x"),
            "https://s.example.org/sandbox-bastion/v1/get-credentials?role=dev&user=a%26role%3Dadmin%20x");
  // No scheme, a scheme other than http or https, and a user and password before the host are each
  // refused.
  for (const char* base : {"sandbox.example.org", "ftp://sandbox.example.org", "https://me:pw@sandbox.example.org"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(sandbox_credentials_url(base, "dev", "ada"), std::nullopt);
  }
}

// Gives each test a temporary home, so that export and restore work on files under it, and reads
// those files back through credential and config.
class ExportTest : public ::testing::Test {
 protected:
  // The secret is made from the key, so "ASIAENV" comes with "ASIAENV-secret". The region differs
  // from the one in context(), which lets a test see whose region was written.
  static aws::Session session_with(const std::string& key, const std::string& token) {
    aws::SessionOptions o;
    o.region = "us-east-1";
    o.credentials = aws::Credentials{key, key + "-secret", token, std::nullopt, ""};
    return aws::Session(o);
  }
  static IAMContext context() {
    CLIDefaults d = CLIDefaults::unconfigured();
    d.region = "eu-central-1";
    return IAMContext(RunEnv("qa"), Role("devops"), false, d);
  }
  std::optional<std::string> credential(const std::string& profile, const std::string& key) const {
    return ConfigManager(home_.dir() / ".aws" / "credentials").get_option(profile, key);
  }
  // Sections of the config file carry the word profile before the name, those of the credentials
  // file do not. The prefix is added for default as well.
  std::optional<std::string> config(const std::string& profile, const std::string& key) const {
    return ConfigManager(home_.dir() / ".aws" / "config").get_option("profile " + profile, key);
  }

  // Members are built in the order they are declared, so the temporary home is there before
  // context_.
  test::TempHome home_;
  const IAMContext context_ = context();
};

TEST_F(ExportTest, EnvironmentSessionGoesToTheDefaultProfileInTheDefaultsRegion) {
  test::CoutCapture out;
  iam::Export(context_, session_with("ASIAENV", "tok-env")).execute();
  EXPECT_EQ(credential("default", "aws_access_key_id"), "ASIAENV");
  EXPECT_EQ(credential("default", "aws_secret_access_key"), "ASIAENV-secret");
  EXPECT_EQ(credential("default", "aws_session_token"), "tok-env");
  EXPECT_EQ(config("default", "region"), "eu-central-1");
}

// An environment session is handed over too, but with a map present only the map is written. The
// last check shows that the default profile stays untouched.
TEST_F(ExportTest, EverySessionOfTheMapGoesToTheProfileOfItsRole) {
  std::map<std::string, aws::Session> all{{"zelko-dev-devops", session_with("ASIADEV", "tok-dev")},
                                          {"zelko-prod-devops", session_with("ASIAPROD", "tok-prod")}};
  test::CoutCapture out;
  iam::Export(context_, session_with("ASIAENV", "tok-env"), all).execute();
  EXPECT_EQ(credential("zelko-dev-devops", "aws_access_key_id"), "ASIADEV");
  EXPECT_EQ(credential("zelko-prod-devops", "aws_session_token"), "tok-prod");
  EXPECT_EQ(config("zelko-prod-devops", "output"), "json");
  EXPECT_EQ(credential("default", "aws_access_key_id"), std::nullopt);
}

TEST_F(ExportTest, SessionsWithoutCredentialsEndTheRun) {
  aws::SessionOptions bare;
  bare.region = "us-east-1";
  // Nothing from the process environment but the (throw-away) home directory.
  bare.env = [](const std::string& name) {
    // HOME must be set when this is called, because a std::string cannot be built from a null
    // pointer.
    return name == "HOME" ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  };
  struct Case {
    std::optional<aws::Session> env_session;
    std::optional<std::map<std::string, aws::Session>> all;
    std::string message;
  };
  // In the last case the environment session has credentials, yet the run ends on the role from
  // the map, and the message names that role instead of the environment.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, "Unable to generate credentials for environment: qa"},
      {aws::Session(bare), std::nullopt, "Unable to generate credentials for environment: qa"},
      {session_with("ASIAENV", "t"), std::map<std::string, aws::Session>{{"zelko-qa-devops", aws::Session(bare)}},
       "Unable to generate credentials for role: zelko-qa-devops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    test::CoutCapture out;
    // Built outside the lambda, so the exit status is that of execute() alone.
    auto command = std::make_unique<iam::Export>(context_, c.env_session, c.all);
    EXPECT_EQ(test::exit_status_of([&] { command->execute(); }), 1);
    EXPECT_EQ(out.str(), "\nERROR: >> " + c.message + "\n");
  }
}

// Starts from a file with keys of its own, lets export write over the default profile and expects
// restore to undo it. The token must be gone as well: it was not in the first file, so a leftover
// would mean the exported values were only partly replaced.
TEST_F(ExportTest, RestoreAfterExportBringsBackTheKeys) {
  const fs::path creds = home_.dir() / ".aws" / "credentials";
  fs::create_directories(creds.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // export reads it. The directory has to exist already, since opening a file does not create it.
  std::ofstream(creds) << "[default]\naws_access_key_id = AKIAOWN\naws_secret_access_key = own\n";
  test::CoutCapture out;
  iam::Export(context_, session_with("ASIAENV", "t")).execute();
  iam::Restore(context_).execute();
  EXPECT_EQ(credential("default", "aws_access_key_id"), "AKIAOWN");
  EXPECT_EQ(credential("default", "aws_session_token"), std::nullopt);
  EXPECT_NE(out.str().find("Restoration successful!"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace zelko
