/*
 * Tests the logic of a name list and its value panel without drawing anything. Filtering, command
 * lines and panel layout are free functions checked against expected results. The NameList tests
 * instead drive one object through a series of moves, so each expectation depends on the calls
 * before it. Cursor and top are zero-based positions in the shown lines, and top follows the
 * cursor so that it stays within the set height.
 */
#include "io/list_form.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelko {
namespace {

using Lines = std::vector<std::string>;

// "db" occurs at indexes 0, 2 and 4; the filter and find tests rely on these positions.
const Lines NAMES = {"/app/orders/db-password", "/app/orders/feature-flags", "/app/billing/db-url",
                     "/infra/vpc/id", "/shared/dbx/host"};

TEST(FilterNames, KeepsTheNamesContainingTheTextInTheirOrder) {
  struct Case {
    std::string text;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"", NAMES},
      {"db", {"/app/orders/db-password", "/app/billing/db-url", "/shared/dbx/host"}},
      {"/app/orders/", {"/app/orders/db-password", "/app/orders/feature-flags"}},
      {"DB", {}},  // names are matched as they are written
      {"nowhere", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_names(NAMES, c.text), c.expected) << c.text;
}

TEST(CommandLine, QuitWordsFiltersAndOtherLines) {
  struct Case {
    std::string line;
    CommandLineAction expected;
  };
  // Quit words are compared as whole lines and come before filters, so "/q" quits while "/qu"
  // filters by "qu". A lone slash gives an empty filter, which differs from nullopt, where the
  // line asks for no filter at all. A blank or a capital letter is enough to stop a line from
  // quitting.
  const std::vector<Case> cases = {
      {":q", {true, std::nullopt}},     {"quit", {true, std::nullopt}},   {"exit", {true, std::nullopt}},
      {":wq", {true, std::nullopt}},    {"q", {true, std::nullopt}},      {"/quit", {true, std::nullopt}},
      {"/q", {true, std::nullopt}},     {"/qu", {false, "qu"}},           {"/db", {false, "db"}},
      {"/", {false, ""}},               {"db", {false, std::nullopt}},    {"", {false, std::nullopt}},
      {"Q", {false, std::nullopt}},     {" q", {false, std::nullopt}},    {"quit ", {false, std::nullopt}},
      {"//x", {false, "/x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(command_line_action(c.line), c.expected) << "'" << c.line << "'";
}

TEST(CommandLine, OnlyALineBeginningWithASlashFiltersAsItIsTyped) {
  EXPECT_EQ(typed_filter("/db"), "db");
  EXPECT_EQ(typed_filter("/"), "");
  // A quit word being typed still filters until Enter.
  EXPECT_EQ(typed_filter("/q"), "q");
  // The slash counts only as the first character; elsewhere the line is no filter.
  EXPECT_EQ(typed_filter("db/"), std::nullopt);
  EXPECT_EQ(typed_filter(""), std::nullopt);
}

TEST(ValuePanel, ValueThenDescription) {
  EXPECT_EQ(value_panel_lines({"orders-dev-q8Vn4HsY", "Password of the orders database user"}, 60),
            (Lines{"", "Value: ", "    > orders-dev-q8Vn4HsY", "", "Description: ", "---", "",
                   "Password of the orders database user"}));
}

TEST(ValuePanel, AbsentOrEmptyTexts) {
  const Lines no_description = {"", "Value: ", "    > v", "", "Description: ", "---", ""};
  // An empty description gives the same seven lines as an absent one, with no extra blank line at
  // the end.
  EXPECT_EQ(value_panel_lines({"v", std::nullopt}, 40), no_description);
  EXPECT_EQ(value_panel_lines({"v", ""}, 40), no_description);
  EXPECT_EQ(value_panel_lines({std::nullopt, std::nullopt}, 40),
            (Lines{"", "Value: ", "    > ", "", "Description: ", "---", ""}));
}

TEST(ValuePanel, LongTextsAreBrokenAlongWordsWithinTheWidth) {
  const std::string description = "The connection string of the billing database, read at start-up by every worker";
  const auto lines = value_panel_lines({"short", description}, 20);
  // Seven lines come before the description when the value fits on one line. At width 20, "string
  // of the billing" would be 21 characters, so "billing" moves to the next line.
  const Lines described(lines.begin() + 7, lines.end());
  EXPECT_EQ(described, (Lines{"The connection", "string of the", "billing database,", "read at start-up by",
                              "every worker"}));

  // The value keeps its lead on the first line and is indented under it after that.
  const auto value = value_panel_lines({"alpha beta gamma delta epsilon", std::nullopt}, 20);
  // The lead takes 6 of the 20 columns and leaves 14. "alpha beta gamma" needs 16, so the line
  // ends after "beta".
  EXPECT_EQ(Lines(value.begin() + 2, value.begin() + 5),
            (Lines{"    > alpha beta", "      gamma delta", "      epsilon"}));
  // The value fills indexes 2 to 4, which moves the blank line after it from index 3 to 5.
  EXPECT_EQ(value[5], "");
  for (const auto& line : value) EXPECT_LE(line.size(), 20U) << line;
}

TEST(ValuePanel, LineBreaksInsideTextsStartNewLines) {
  // The value's second line is indented as a wrapped one would be, and the empty line within the
  // description is kept.
  const auto lines = value_panel_lines({"first\nsecond", "one\n\nthree"}, 40);
  EXPECT_EQ(lines, (Lines{"", "Value: ", "    > first", "      second", "", "Description: ", "---", "", "one", "",
                          "three"}));
}

// The number in each name equals its index, so current() and cursor() can be checked against each
// other.
Lines numbered(int count) {
  Lines out;
  for (int i = 0; i < count; ++i) out.push_back("/n/" + std::to_string(i));
  return out;
}

TEST(NameListTest, MovesWithinTheListAndKeepsTheCursorInView) {
  NameList list(numbered(10));
  list.set_height(4);
  EXPECT_EQ(list.current(), "/n/0");
  // Moving up from the first line stays there instead of wrapping round to the end.
  list.up();
  EXPECT_EQ(list.cursor(), 0U);
  list.down();
  list.down();
  list.down();
  list.down();
  EXPECT_EQ(list.cursor(), 4U);
  EXPECT_EQ(list.top(), 1U);  // scrolled by one line to keep the cursor in the four shown
  // A page is the height of the view: 4 + 4 gives 8. The next page would reach 12 and is held at
  // the last index, 9, with top at 10 - 4 = 6.
  list.page_down();
  EXPECT_EQ(list.cursor(), 8U);
  list.page_down();
  EXPECT_EQ(list.cursor(), 9U);
  EXPECT_EQ(list.top(), 6U);
  // 9 - 4 gives 5, one line above the old top of 6, so the view scrolls up just far enough to show
  // it.
  list.page_up();
  EXPECT_EQ(list.cursor(), 5U);
  EXPECT_EQ(list.top(), 5U);
  list.page_up();
  list.page_up();
  EXPECT_EQ(list.cursor(), 0U);
  EXPECT_EQ(list.top(), 0U);
  list.last();
  EXPECT_EQ(list.current(), "/n/9");
  list.first();
  EXPECT_EQ(list.current(), "/n/0");
}

TEST(NameListTest, ATallerViewShowsAsManyLinesAsItCan) {
  NameList list(numbered(10));
  list.set_height(3);
  list.last();
  EXPECT_EQ(list.top(), 7U);
  // With top left at 7, only three of the eight rows would be filled, so it drops to 10 - 8 = 2.
  list.set_height(8);
  EXPECT_EQ(list.top(), 2U);
  EXPECT_EQ(list.current(), "/n/9");
}

TEST(NameListTest, FilteringStartsAtTheTopAndAnEmptyFilterShowsAllAgain) {
  NameList list(NAMES);
  list.set_height(2);
  list.last();
  list.filter("db");
  EXPECT_EQ(list.shown(), (Lines{"/app/orders/db-password", "/app/billing/db-url", "/shared/dbx/host"}));
  EXPECT_EQ(list.cursor(), 0U);
  EXPECT_EQ(list.top(), 0U);
  list.filter("nowhere");
  EXPECT_EQ(list.current(), std::nullopt);
  // With no lines shown, moves must do nothing; computing a last index from a size of zero would
  // wrap round in unsigned arithmetic.
  list.down();
  list.page_down();
  list.last();
  EXPECT_EQ(list.current(), std::nullopt);
  list.filter("");
  EXPECT_EQ(list.shown(), NAMES);
}

TEST(NameListTest, FindMovesBetweenMatchingLines) {
  NameList list(NAMES);
  list.set_height(10);
  // Puts the cursor on index 1, which has no "db", so the search goes on to index 2 and not back
  // to the match at 0.
  list.down();
  // From the cursor's line on: the first match is below it.
  list.find("db");
  EXPECT_EQ(list.current(), "/app/billing/db-url");
  EXPECT_TRUE(list.matches(0));
  EXPECT_FALSE(list.matches(1));
  list.next_match();
  EXPECT_EQ(list.current(), "/shared/dbx/host");
  list.next_match();  // no further match: the cursor stays
  EXPECT_EQ(list.current(), "/shared/dbx/host");
  // Goes from index 4 to 2 and then to 0. The third call finds nothing above and leaves the cursor
  // there, so the search does not wrap round.
  list.previous_match();
  list.previous_match();
  EXPECT_EQ(list.current(), "/app/orders/db-password");
  list.previous_match();
  EXPECT_EQ(list.cursor(), 0U);
  // Forgetting the text ends the matching.
  list.find("");
  EXPECT_FALSE(list.matches(0));
  list.next_match();
  EXPECT_EQ(list.cursor(), 0U);
  // A text no line holds leaves the cursor where it was.
  list.last();
  list.find("zzz");
  EXPECT_EQ(list.cursor(), 4U);
}

}  // namespace
}  // namespace zelko
