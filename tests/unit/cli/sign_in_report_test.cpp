// What the command line writes for a failed sign-in, and the status the run ends with: each
// form must read exactly as the sign-in's own words did when it ended the run itself.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/sign_in_report.hpp"
#include "io/colour_output.hpp"

namespace zelko {
namespace {

TEST(SignInReport, EachFormWritesItsLinesAndTheRunEndsWithTheFailuresStatus) {
  struct Case {
    SignInReport report;
    int status;
    std::string out;
    std::string err;
  };
  // AlreadySaid is listed with 1 and with 130, both silent, so a function that always returned 1
  // would fail here. The status has to come from the error itself.
  const std::vector<Case> cases = {
      {SignInReport::ErrorLine, 1, "\nERROR: >> The role was refused.\n", ""},
      {SignInReport::UncolouredErrorLine, 1, "\nERROR: >> The role was refused.\n", ""},
      {SignInReport::BareErrorLine, 1, "ERROR: >> The role was refused.\n", ""},
      {SignInReport::Line, 1, "The role was refused.\n", ""},
      {SignInReport::ErrorStream, 1, "", "The role was refused.\n"},
      {SignInReport::AlreadySaid, 1, "", ""},
      {SignInReport::AlreadySaid, 130, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.report));
    // Google Test allows one capture per stream at a time, so both captures must be ended within
    // this pass, before the next case starts them again.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status =
        report_sign_in_failure(SignInError(SignInFailure::Refused, "The role was refused.", c.report, c.status));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(status, c.status);
  }
}

TEST(SignInReport, ColoursFollowThePersonsChoiceAndControlCharactersOfTheMessageAreNotWritten) {
  // The two colour switches outlive this test. They are saved here and put back before the first
  // ASSERT, since a failing ASSERT leaves the function at once and would skip a later restore.
  const bool was_allowed = colour_output_allowed();
  const bool was_chosen = colour_output_chosen();
  allow_colour_output(true);
  choose_colour_output(true);
  testing::internal::CaptureStdout();
  report_sign_in_failure(SignInError(SignInFailure::Refused, "bad\x1b[2Jrole", SignInReport::ErrorLine));
  const std::string coloured = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  // Colours are still allowed and chosen at this call, so output without any escape shows that the
  // form itself leaves them out.
  report_sign_in_failure(SignInError(SignInFailure::Refused, "bad\x1b[2Jrole", SignInReport::UncolouredErrorLine));
  const std::string plain = testing::internal::GetCapturedStdout();
  allow_colour_output(was_allowed);
  choose_colour_output(was_chosen);
  ASSERT_NE(coloured.find("ERROR: >> bad"), std::string::npos) << coloured;
  // An escape before the text proves that colour was written, while the message's own clear-screen
  // sequence must lose its escape character.
  EXPECT_LT(coloured.find('\x1b'), coloured.find("ERROR: >> bad")) << coloured;
  EXPECT_EQ(coloured.find("\x1b[2J"), std::string::npos) << coloured;
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  EXPECT_NE(plain.find("ERROR: >> bad"), std::string::npos) << plain;
}

}  // namespace
}  // namespace zelko
