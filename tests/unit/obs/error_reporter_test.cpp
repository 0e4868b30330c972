#include "obs/error_reporter.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "unit/obs/support.hpp"
#include "util/validation_error.hpp"
#include "util/value_error.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using test::ObsHome;

template <typename E>
std::exception_ptr error_of(E e) {
  return std::make_exception_ptr(std::move(e));
}

const char* const PASS_WIPE = "Stacktrace wiped because matcher: .*[pP][aA][sS][sS].* matched it. ";
const char* const KEY_WIPE = "Stacktrace wiped because matcher: .*AKIA.* matched it. ";

TEST(Sanitize, WipesDescriptionsThatLookLikeTheyHoldASecret) {
  struct Case {
    std::string description;
    std::string expected;
  } cases[] = {
      {"std::runtime_error: the table is missing", "std::runtime_error: the table is missing"},
      {"ValueError: bad\n  at one\n  at two\n  where PassWord=hunter2 was used", PASS_WIPE},
      {"first\nsecond\nkey AKIAIOSFODNN7EXAMPLE leaked", KEY_WIPE},
      // Both match: the access-key pattern is tested first.
      {"password\nAKIAIOSFODNN7EXAMPLE", KEY_WIPE},
      {"bypASS", PASS_WIPE},
      {"akia in lower case is not a key id", "akia in lower case is not a key id"},
      // Temporary credentials, which every role session carries.
      {"token for ASIAY34FZKBOKMUTVV7A expired", "Stacktrace wiped because matcher: .*ASIA.* matched it. "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZelkoErrorReporter::sanitize(c.description), c.expected) << c.description;
  }
}

TEST(Sanitize, ReportsOfAnySizeAreScannedWithoutCrashing) {
  // A matcher that backtracks overflowed the stack on lines of some tens of thousands of
  // characters, killing the process just as the user agreed to send the report.
  const std::string long_line(1'000'000, 'x');
  struct Case {
    std::string description;
    std::string expected;
  } cases[] = {
      {long_line, long_line},
      {"std::runtime_error: " + long_line + "\nnext line", "std::runtime_error: " + long_line + "\nnext line"},
      {long_line + "AKIAIOSFODNN7EXAMPLE", KEY_WIPE},
      {"first\n" + long_line + "PaSs" + long_line, PASS_WIPE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZelkoErrorReporter::sanitize(c.description), c.expected) << c.description.size();
  }
}

TEST(Sanitize, WorksOnTheErrorsDescription) {
  EXPECT_EQ(ZelkoErrorReporter::sanitize(error_of(std::runtime_error("wrong password for db"))), PASS_WIPE);
  const auto plain = error_of(std::runtime_error("no such table"));
  EXPECT_EQ(ZelkoErrorReporter::sanitize(plain), describe_error(plain));
}

TEST(DescribeError, NamesKindAndMessageAndWhatItWasRaisedFrom) {
  EXPECT_EQ(describe_error(error_of(std::invalid_argument("bad input"))), "std::invalid_argument: bad input");
  EXPECT_EQ(describe_error(error_of(ZelkoValidationError("Zel Name is required"))),
            "zelko::ZelkoValidationError: Zel Name is required");
  EXPECT_EQ(describe_error(error_of(42)), "int");

  std::exception_ptr nested;
  try {
    try {
      throw std::runtime_error("socket closed");
    } catch (...) {
      std::throw_with_nested(ValueError("could not load"));
    }
  } catch (...) {
    nested = std::current_exception();
  }
  const std::string text = describe_error(nested);
  EXPECT_EQ(text, "zelko::ValueError: could not load\nRaised from:\nstd::runtime_error: socket closed");
}

TEST(LogFile, NameIsTheZeroPaddedLocalTime) {
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 4;
  t.tm_min = 7;
  t.tm_sec = 9;
  EXPECT_EQ(ZelkoErrorReporter::log_file_name(t), "2024-03-05-04-07-09.log");
  EXPECT_EQ(ZelkoErrorReporter::log_content("zelko config get", "E: m"), "Command: zelko config get\n\n\nE: m");
}

TEST(ReportBody, CarriesTheSanitisedErrorInTheApisKeyOrder) {
  const auto body = ZelkoErrorReporter::report_body("zelko config get --env dev", "E: my password is x");
  EXPECT_EQ(body.dump(), std::string(R"({"command":"zelko config get --env dev","os":"Linux","stacktrace":")") +
                             PASS_WIPE + R"(","version":"1.2.10"})");
  // The command line leaves the machine under the same rule.
  EXPECT_EQ(ZelkoErrorReporter::report_body("zelko --from /tmp/passwords.json", "E")["command"],
            "Command wiped because matcher: .*[pP][aA][sS][sS].* matched it. ");
}

class LogErrorTest : public ::testing::Test {
 protected:
  ObsHome home_;
};

TEST_F(LogErrorTest, WithReportingOffTheErrorIsLoggedPrivatelyAndShownWithoutAQuestion) {
  CLIDefaults defaults;
  defaults.report_errors = false;
  std::ostringstream out;
  ZelkoErrorReporter reporter(defaults, out);
  // A secret in the log stays there: the log is the user's own, readable only by them.
  reporter.log_error("zelko config get", error_of(std::runtime_error("password rejected")));

  const fs::path dir = home_.dir() / ".zelko/errors";
  std::vector<fs::path> logs(fs::directory_iterator(dir), fs::directory_iterator{});
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].extension(), ".log");
  std::ifstream in(logs[0]);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "Command: zelko config get\n\n\nstd::runtime_error: password rejected");
  struct stat st {};
  ASSERT_EQ(::stat(logs[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string shown = out.str();
  EXPECT_NE(shown.find("---------------------ERROR ENCOUNTERED --------------------"), std::string::npos);
  EXPECT_NE(shown.find("Zelko experienced the following irrecoverable error. Please consider reporting this error."),
            std::string::npos);
  EXPECT_NE(shown.find("std::runtime_error: password rejected\n"), std::string::npos);
  EXPECT_NE(shown.find(std::string(59, '-')), std::string::npos);
  EXPECT_TRUE(reporter.shown());
}

TEST_F(LogErrorTest, ErrorsOfTheSameSecondKeepTheirOwnLogs) {
  const fs::path dir = home_.dir() / "logs";
  fs::create_directories(dir);
  const std::string name = "2024-03-05-14-07-09.log";
  EXPECT_EQ(ZelkoErrorReporter::claim_log_name(dir, name), name);
  EXPECT_EQ(ZelkoErrorReporter::claim_log_name(dir, name), "2024-03-05-14-07-09-2.log");
  EXPECT_EQ(ZelkoErrorReporter::claim_log_name(dir, name), "2024-03-05-14-07-09-3.log");

  // Through the reporter: three errors in a row, three logs, each with its own error.
  CLIDefaults defaults;
  defaults.report_errors = false;
  std::ostringstream out;
  ZelkoErrorReporter reporter(defaults, out);
  for (const char* what : {"first", "second", "third"}) reporter.log_error("zelko", error_of(std::runtime_error(what)));
  std::set<std::string> contents;
  for (const auto& entry : fs::directory_iterator(home_.dir() / ".zelko/errors")) {
    std::ifstream in(entry.path());
    contents.insert(std::string((std::istreambuf_iterator<char>(in)), {}));
  }
  EXPECT_EQ(contents, (std::set<std::string>{"Command: zelko\n\n\nstd::runtime_error: first",
                                             "Command: zelko\n\n\nstd::runtime_error: second",
                                             "Command: zelko\n\n\nstd::runtime_error: third"}));
}

TEST_F(LogErrorTest, ReportingOffMeansNothingIsEverSent) {
  CLIDefaults defaults;  // report_errors absent counts as off
  defaults.report_errors.reset();
  std::ostringstream out;
  ZelkoErrorReporter reporter(defaults, out);
  EXPECT_FALSE(reporter.reporting_enabled());
  // The API refuses connections; a send attempt would throw.
  EXPECT_NO_THROW(reporter.report_error("zelko", error_of(std::runtime_error("x"))));
  EXPECT_TRUE(out.str().empty());
}

TEST_F(LogErrorTest, AReportThatCannotBeSentFails) {
  CLIDefaults defaults;
  defaults.report_errors = true;
  std::ostringstream out;
  ZelkoErrorReporter reporter(defaults, out);
  EXPECT_THROW(reporter.report_error("zelko", error_of(std::runtime_error("x"))), std::exception);
}

}  // namespace
}  // namespace zelko
