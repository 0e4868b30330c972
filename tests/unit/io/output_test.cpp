/*
 * Checks how messages are wrapped, highlighted, coloured and framed before they reach a stream.
 * The first tests call to_lines and highlight directly, with exact expectations for each edge
 * case. The later ones give Output a colour set and a string stream, call one of its role methods,
 * and compare all the bytes written. Paragraph roles print the message unwrapped, while heading
 * roles send it through line wrapping and put a dash rule above and below. Tests that expect exact
 * colours set the terminal environment first, because the expected sequences are true-colour ones.
 */
#include "io/output.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "env_guard.hpp"

namespace zelko {
namespace {

using test::EnvGuard;

// The true-colour profile, so expectations are exact escape sequences.
const std::string BL = "\x1b[38;2;7;200;239m";
const std::string GR = "\x1b[38;2;51;222;136m";
const std::string RD = "\x1b[38;2;240;70;87m";
const std::string YL = "\x1b[38;2;249;149;72m";
// Resets the foreground colour alone, and closes each coloured run in the expectations below.
const std::string RS = "\x1b[39m";

// getline drops the line ends, and a final newline adds no empty entry. A leading newline does
// give an empty first entry, which the heading tests count on.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sizes are in bytes, which equal characters only for the ASCII texts used with it.
std::vector<std::size_t> lengths(const std::vector<std::string>& lines) {
  std::vector<std::size_t> out;
  for (const auto& l : lines) out.push_back(l.size());
  return out;
}

struct LinesCase {
  std::string label;
  std::string text;
  std::size_t max_length;
  std::vector<std::string> expected;
};

// A text longer than the limit breaks at the last space whose index is at most max_length, and
// that space is dropped. In "aa bb cc dd" with 7, the spaces are at 2, 5 and 8, so the break is at
// 5. The index may equal the limit: after 52 x's the space at 52 is used up, so "tail" starts
// without a blank. If the space ends the text, no empty line follows.
TEST(ToLines, BreaksAtLastSpaceOrCutsHard) {
  const std::string a30(30, 'a'), b29(29, 'b'), x52(52, 'x');
  const LinesCase cases[] = {
      {"empty", "", 52, {}},
      {"fits exactly", x52, 52, {x52}},
      {"one space at 30", a30 + " " + b29, 52, {a30, b29}},
      {"word of 120", std::string(52, 'a') + std::string(52, 'b') + std::string(16, 'c'), 52,
       {std::string(52, 'a'), std::string(52, 'b'), std::string(16, 'c')}},
      {"space right after a full line", x52 + " tail", 52, {x52, "tail"}},
      {"space at position 0", std::string(" ").append(60, 'y'), 52, {"", std::string(52, 'y'), std::string(8, 'y')}},
      {"last space wins", "aa bb cc dd", 7, {"aa bb", "cc dd"}},
      {"two spaces: the later one breaks", "abcd  efgh", 5, {"abcd ", "efgh"}},
      {"space that ends the text", "abcdef ", 6, {"abcdef"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(to_lines(c.text, c.max_length), c.expected);
  }
}

TEST(ToLines, SixtyCharactersWithOneSpaceAtThirty) {
  std::string text(60, 'm');
  text[30] = ' ';
  // The space at index 30 leaves 30 characters before it and 60 - 31 = 29 after it.
  EXPECT_EQ(lengths(to_lines(text)), (std::vector<std::size_t>{30, 29}));
}

TEST(ToLines, HardCutDropsNoCharacter) {
  std::string word;
  // The cycling alphabet makes a lost or repeated character show up when the pieces are joined
  // again. The width is left to its default: 120 = 52 + 52 + 16.
  for (int i = 0; i < 120; ++i) word += static_cast<char>('a' + i % 26);
  const auto lines = to_lines(word);
  EXPECT_EQ(lengths(lines), (std::vector<std::size_t>{52, 52, 16}));
  EXPECT_EQ(lines[0] + lines[1] + lines[2], word);
}

TEST(ToLines, HardCutNeverSplitsACharacter) {
  // A description in Japanese has no spaces to break at; every line must still be whole text.
  std::string japanese;
  // 40 characters of three bytes make 120 bytes. A cut at 52 would fall inside the 18th character,
  // so it moves back to 51, giving 51 + 51 + 18.
  for (int i = 0; i < 40; ++i) japanese += "\xE8\xA8\xAD";  // 設
  // The literals are split because a hex escape takes in all hex digits that follow, and b and c
  // are hex digits. With 4 bytes a line, the four-byte character fills a line alone. When the
  // limit is smaller than one character, that character is still put out whole, or the wrapping
  // could not advance.
  const std::string mixed = "a\xC3\xA9" "b\xF0\x9F\x94\x91" "cd\xC3\xA9\xC3\xA9";
  const LinesCase cases[] = {
      {"three-byte characters, 52 bytes a line", japanese, 52,
       {japanese.substr(0, 51), japanese.substr(0, 51), japanese.substr(0, 18)}},
      {"mixed widths", mixed, 4, {"a\xC3\xA9" "b", "\xF0\x9F\x94\x91", "cd\xC3\xA9", "\xC3\xA9"}},
      {"a character longer than the line", "\xF0\x9F\x94\x91\xF0\x9F\x94\x91", 2,
       {"\xF0\x9F\x94\x91", "\xF0\x9F\x94\x91"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(to_lines(c.text, c.max_length), c.expected);
  }
}

struct HighlightCase {
  std::string message;
  std::string expected;
};

TEST(Highlight, ReplacesMarkersWhereverTheyStand) {
  // Each marker ends the current colour and starts the next: "[[" becomes R then H, "]]" becomes R
  // then T. Markers need not pair up. In "[[[x]]]" the leftmost two brackets of each group form
  // the marker and the third stays as text.
  const HighlightCase cases[] = {
      {"x[[y]]z", "xRHyRTz"},
      {"only ]] close", "only RT close"},
      {"[[ open only", "RH open only"},
      {"]]backwards[[", "RTbackwardsRH"},
      {"[[[x]]]", "RH[xRT]"},
      {"[ single ] brackets", "[ single ] brackets"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(highlight(c.message, "T", "H", "R"), c.expected) << c.message;
  }
}

TEST(Highlight, MarkersVanishWithoutColours) {
  // Only the markers go; the blanks on both sides of the stray "]]" remain, hence the two spaces.
  EXPECT_EQ(highlight("a [[b]] ]] [[c", "", "", ""), "a b  c");
}

using Print = void (Output::*)(const std::string&) const;

// Holds a pointer to the role's method, so one loop can run the same message through each role in
// the table.
struct ParagraphCase {
  std::string role;
  Print print;
  std::string expected;
};

TEST(Paragraph, RolesWithColoursOn) {
  EnvGuard guard;
  // Must come before colors_for(true), so that the colours picked there match the true-colour
  // constants above.
  EnvGuard::terminal(std::nullopt, "truecolor");
  const ParagraphCase cases[] = {
      {"notify", &Output::notify, BL + "Found " + RS + YL + "3" + RS + BL + " parameters" + RS + "\n"},
      {"warn", &Output::warn, YL + "Found " + RS + BL + "3" + RS + YL + " parameters" + RS + "\n"},
      {"success", &Output::success, GR + "Found " + RS + BL + "3" + RS + GR + " parameters" + RS + "\n"},
      {"error", &Output::error, RD + "Found " + RS + YL + "3" + RS + RD + " parameters" + RS + "\n"},
      // No text colour: only the highlight writes sequences.
      {"print", &Output::print, "Found " + RS + BL + "3" + RS + " parameters" + RS + "\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    const Output o(colors_for(true), out);
    (o.*c.print)("Found [[3]] parameters");
    EXPECT_EQ(out.str(), c.expected) << c.role;
  }
}

TEST(Paragraph, ColoursOffPrintsPlainText) {
  EnvGuard guard;
  EnvGuard::terminal(std::nullopt, "truecolor");
  const Print roles[] = {&Output::notify, &Output::warn, &Output::success, &Output::error, &Output::print};
  for (const Print p : roles) {
    std::ostringstream out;
    const Output o(colors_for(false), out);
    (o.*p)("Bad [[thing]]");
    // Markers are removed with colours off too, so no brackets are left around the highlighted
    // word.
    EXPECT_EQ(out.str(), "Bad thing\n");
  }
}

TEST(Paragraph, QuotedTextCannotSendTheTerminalCommandsButTheRolesColoursStay) {
  EnvGuard guard;
  EnvGuard::terminal(std::nullopt, "truecolor");
  const std::string R = "\xEF\xBF\xBD";
  std::ostringstream out;
  const Output o(colors_for(true), out);
  // Four control characters are replaced: ESC, BEL, ESC and the lone carriage return before "ok".
  // The carriage return directly before the final newline is kept as part of a line ending.
  o.error("No access to [[/app/x\x1b]52;c;ZXZpbA==\x07\x1b[2J\rok]]\r\n");
  EXPECT_EQ(out.str(), RD + "No access to " + RS + YL + "/app/x" + R + "]52;c;ZXZpbA==" + R + R + "[2J" + R + "ok" + RS +
                           RD + "\r\n" + RS + "\n");
  std::ostringstream framed;
  Output(colors_for(false), framed).print_h2("Restored \x1b[8mhidden");
  // Entry 0 is the empty line and entry 1 the rule, so the framed text is entry 2.
  EXPECT_EQ(split_lines(framed.str())[2], "    Restored " + R + "[8mhidden    ");
}

TEST(Paragraph, QuotedValuesKeepTheirDoubleBracketsWithColoursOnAndOff) {
  EnvGuard guard;
  EnvGuard::terminal(std::nullopt, "truecolor");
  // Without literal() the double brackets in this JSON would be taken for markers and vanish.
  const std::string value = "{\"grid\": [[1, 2], [3, 4]]} ]]";
  std::ostringstream plain;
  Output(colors_for(false), plain).print("[[Value:]] " + literal(value));
  EXPECT_EQ(plain.str(), "Value: " + value + "\n");
  std::ostringstream coloured;
  // literal() protects brackets only: the ESC inside the value is still replaced.
  Output(colors_for(true), coloured).warn("Shared by: [[" + literal("[[x]]\x1b[2J") + "]] ok");
  EXPECT_EQ(coloured.str(), YL + "Shared by: " + RS + BL + "[[x]]\xEF\xBF\xBD[2J" + RS + YL + " ok" + RS + "\n");
}

TEST(Paragraph, IsNotWrappedAndKeepsLineBreaks) {
  // 141 characters before the line break, far above the 52 at which headings wrap. A paragraph
  // passes them on unbroken and adds one newline at the end.
  const std::string long_message = std::string(70, 'w') + " " + std::string(70, 'v') + "\nsecond";
  std::ostringstream out;
  const Output o(colors_for(false), out);
  o.notify(long_message);
  EXPECT_EQ(out.str(), long_message + "\n");
}

TEST(Heading, FramesWrappedLinesWithDashRule) {
  // About 100 characters with spaces, so it takes two or more lines.
  const std::string message =
      "Parameters are synchronised from the remote store whenever the local cache is older than one day.";
  const auto lines = to_lines(message);
  // Stops here if the message fits on one line, since the test would then say nothing about
  // wrapping.
  ASSERT_GE(lines.size(), 2u);
  std::size_t longest = 0;
  for (const auto& l : lines) longest = std::max(longest, l.size());

  std::ostringstream out;
  const Output o(colors_for(false), out);
  o.notify_h2(message);

  const auto printed = split_lines(out.str());
  // The three extra lines are the empty one on top and the two rules.
  ASSERT_EQ(printed.size(), lines.size() + 3);
  EXPECT_EQ(printed.front(), "");
  // Four blanks of margin on each side of the longest line make the 8.
  const std::string rule(longest + 8, '-');
  EXPECT_EQ(printed[1], rule);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(printed[2 + i], "    " + lines[i] + "    ");
  EXPECT_EQ(printed.back(), rule);
}

TEST(Heading, ShortMessageWithColoursOff) {
  std::ostringstream out;
  const Output o(colors_for(false), out);
  // The rule has 13 + 8 = 21 dashes although the printed text is 9 characters, because the width
  // is taken before the markers are removed.
  o.error_h2("Bad [[thing]]");
  // Markers count towards the rule: "Bad [[thing]]" is 13 characters long.
  EXPECT_EQ(out.str(), "\n---------------------\n    Bad thing    \n---------------------\n");
}

struct HeadingCase {
  std::string role;
  Print print;
  std::string dash, text, hl;
};

TEST(Heading, MarkerPairSplitOverTwoLines) {
  EnvGuard guard;
  EnvGuard::terminal(std::nullopt, "truecolor");
  // The break falls between "hi" and "there", inside the highlighted part.
  const std::string message = std::string(45, 'a') + " [[hi there]] now";
  // 45 letters, a space and "[[hi" make 50, plus 8 for the margins.
  const std::string rule(58, '-');  // first line is 50 characters long

  const HeadingCase cases[] = {
      {"notify_h2", &Output::notify_h2, YL, BL, YL},
      {"warn_h2", &Output::warn_h2, YL, YL, BL},
      {"success_h2", &Output::success_h2, GR, BL, GR},
      {"error_h2", &Output::error_h2, YL, RD, BL},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    const Output o(colors_for(true), out);
    (o.*c.print)(message);
    // Each line is coloured on its own and starts in the text colour, so "there" does not continue
    // the highlight opened on the line before. The margins stay outside the colour sequences.
    const std::string expected = "\n" + c.dash + rule + RS + "\n" +                                   //
                                 "    " + c.text + std::string(45, 'a') + " " + RS + c.hl + "hi" + RS  //
                                 + "    \n" +                                                         //
                                 "    " + c.text + "there" + RS + c.text + " now" + RS + "    \n" +   //
                                 c.dash + rule + RS + "\n";
    EXPECT_EQ(out.str(), expected) << c.role;
  }
}

TEST(Heading, PlainHeadingWritesNoSequences) {
  EnvGuard guard;
  EnvGuard::terminal(std::nullopt, "truecolor");
  std::ostringstream out;
  // Colours are on, yet this heading writes none, not even for the highlight, unlike the print
  // paragraph. The markers still count: 12 + 8 = 20 dashes.
  const Output o(colors_for(true), out);
  o.print_h2("Done [[now]]");
  EXPECT_EQ(out.str(), "\n--------------------\n    Done now    \n--------------------\n");
}

TEST(Notification, DashRuleFollowsLongestLine) {
  const Color off;
  Notification n(std::string(40, 'a') + " " + std::string(45, 'b') + " c", off);
  // The space at 40 is the last one within the limit. The rest is 45 letters plus " c", 47 in all,
  // and 47 + 8 gives the 55 dashes.
  EXPECT_EQ(lengths(n.lines()), (std::vector<std::size_t>{40, 47}));
  EXPECT_EQ(n.dashes(), std::string(55, '-'));
  // Computed once: repeated calls hand out the same storage.
  EXPECT_EQ(&n.lines(), &n.lines());
  EXPECT_EQ(&n.dashes(), &n.dashes());
}

}  // namespace
}  // namespace zelko
