// Ending the run and the reporting checks of the application utilities.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "support/test_support.hpp"
#include "io/utils.hpp"

namespace zelko {
namespace {

using test::CoutCapture;
using test::exit_status_of;

// One call that ends the run, with the exact text and status it must leave. The call is a
// std::function so that lambdas holding an instance and plain static calls fit in one table.
struct ExitCase {
  const char* label;
  std::function<void()> run;
  std::string expected_output;
  int expected_status;
};

// The leading newline is part of the contract: error_exit and both validate forms print it,
// stc_error_exit does not.
TEST(UtilsExit, PrintsExactTextAndRequestsStatus) {
  const Utils plain;
  const std::vector<ExitCase> cases = {
      {"error_exit", [&] { plain.error_exit("bad env"); }, "\nERROR: >> bad env\n", 1},
      {"stc_error_exit", [] { Utils::stc_error_exit("bad env"); }, "ERROR: >> bad env\n", 1},
      {"validate false", [&] { plain.validate(false, "x"); }, "\nERROR: >> x\n", 1},
      {"stc_validate false", [] { Utils::stc_validate(false, "x"); }, "\nERROR: >> x\n", 1},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the text of one call out of the next comparison.
    CoutCapture cap;
    const auto status = exit_status_of(c.run);
    EXPECT_EQ(status, c.expected_status) << c.label;
    EXPECT_EQ(cap.str(), c.expected_output) << c.label;
  }
}

// A true condition must let the call return normally, so these calls run directly instead of
// through exit_status_of.
TEST(UtilsExit, ValidateTrueNeitherPrintsNorEnds) {
  const Utils colored(colors_for(true));
  CoutCapture cap;
  EXPECT_NO_THROW(colored.validate(true, "x"));
  EXPECT_NO_THROW(Utils::stc_validate(true, "x"));
  EXPECT_EQ(cap.str(), "");
}

TEST(UtilsExit, ErrorExitIsRedOnlyWithColours) {
  const Utils colored(colors_for(true));
  const std::string& red = colored.c().fg_rd;
  // With an empty red, the comparisons below would also accept uncoloured text.
  ASSERT_FALSE(red.empty());
  {
    CoutCapture cap;
    EXPECT_EQ(exit_status_of([&] { colored.error_exit("boom"); }), 1);
    // The colour starts after the leading newline and is reset before the closing one, so both
    // newlines stay outside the coloured span.
    EXPECT_EQ(cap.str(), "\n" + red + "ERROR: >> boom" + colored.c().rs + "\n");
  }
  {
    CoutCapture cap;
    EXPECT_EQ(exit_status_of([&] { colored.validate(false, "boom"); }), 1);
    EXPECT_NE(cap.str().find(red + "ERROR: >> boom"), std::string::npos);
  }
  {
    // The static forms never colour, whatever the instance colours are.
    CoutCapture cap;
    EXPECT_EQ(exit_status_of([] { Utils::stc_validate(false, "boom"); }), 1);
    EXPECT_EQ(cap.str().find('\x1b'), std::string::npos);
  }
}

TEST(UtilsExit, WarnExitPrintsWarningHeadingAndEndsWithZero) {
  for (bool colors : {false, true}) {
    std::ostringstream expected;
    // The expected text comes from Output itself, so this test ties warn_exit to the warn_h2
    // layout without spelling that layout out.
    Output(colors_for(colors), expected).warn_h2("Nothing to do");
    const Utils u(colors_for(colors));
    CoutCapture cap;
    EXPECT_EQ(exit_status_of([&] { u.warn_exit("Nothing to do"); }), 0);
    EXPECT_EQ(cap.str(), expected.str()) << "colors=" << colors;
    // Guards against both sides being equal only because neither holds the message.
    EXPECT_NE(cap.str().find("Nothing to do"), std::string::npos);
  }
}

// The answer must be exactly one of four letters: it is not trimmed, so " y" is refused, and
// neither "yes" nor an absent value passes.
TEST(UtilsChecks, IsValidSelection) {
  const Utils u;
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"y", true}, {"Y", true}, {"n", true}, {"N", true},
      {"yes", false}, {"", false}, {" y", false}, {std::nullopt, false},
  };
  for (const auto& [sel, ok] : cases) {
    CoutCapture cap;
    EXPECT_EQ(u.is_valid_selection(sel), ok) << sel.value_or("<none>");
    EXPECT_EQ(cap.str(), ok ? "" : "You must input a selection of 'Y' or 'N'\n") << sel.value_or("<none>");
  }
  CoutCapture quiet;
  EXPECT_FALSE(u.is_valid_selection("maybe", /*notify=*/false));
  EXPECT_EQ(quiet.str(), "");
}

TEST(UtilsChecks, IsValidInputMessages) {
  const Utils colored(colors_for(true));
  {
    CoutCapture cap;
    EXPECT_FALSE(colored.is_valid_input("", "Name"));
    // An empty value leaves two spaces between the arrows, while an absent one is shown as None in
    // the next block.
    EXPECT_EQ(cap.str(), colored.c().fg_rd +
                             "ERROR: Your input of >>  << is not valid for Name. You cannot input an empty string or "
                             "None" +
                             colored.c().rs + "\n");
  }
  {
    CoutCapture cap;
    EXPECT_FALSE(Utils::stc_is_valid_input(std::nullopt, "Value"));
    EXPECT_EQ(cap.str(),
              "ERROR: Your input of >> None << is not valid for Value. You cannot input an empty string or None\n");
  }
  {
    CoutCapture cap;
    EXPECT_TRUE(colored.is_valid_input("x", "Name"));
    // A single blank counts as input, since only an empty or absent value is refused.
    EXPECT_TRUE(Utils::stc_is_valid_input(" ", "Name"));
    EXPECT_FALSE(Utils::stc_is_valid_input("", "Name", /*notify=*/false));
    EXPECT_EQ(cap.str(), "");
  }
}

TEST(UtilsPrinting, NotifyWarnAndStaticForms) {
  const Utils colored(colors_for(true));
  CoutCapture cap;
  colored.notify("hello");
  Utils::stc_notify("plain");
  Utils::stc_warn("careful");
  // One capture over three calls also checks their order. Only the instance form adds colour.
  EXPECT_EQ(cap.str(), colored.c().fg_bl + "hello" + colored.c().rs + "\nplain\nWARNING: careful\n");
}

}  // namespace
}  // namespace zelko
