/*
 * Drives an EditBuffer through keys and typed text, then checks the text, the cursor, the drawn
 * rows and the scroll position. Most tests are tables: make() builds a buffer with fixed character
 * widths and a view size, play() applies the steps and draws after each, and the expectations
 * follow. Text positions are a line and a character index, while screen positions are a row and a
 * column within the view, so wrapping and wide characters make the two differ. The last tests
 * cover the UTF-8 conversion that lets bytes which are not valid text survive editing.
 */
#include "io/edit_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace zelko {
namespace {

using K = EditKey;
using Pos = EditBuffer::Position;
using Screen = EditBuffer::ScreenPoint;

// A step is a key, or text typed character by character.
using Step = std::variant<EditKey, std::string>;

// Fixed widths, so the tests do not depend on the machine's locale: CJK ideographs take two
// columns, combining accents none, U+0378 (unassigned) cannot be printed, the rest one.
int test_width(char32_t c) {
  if (c >= 0x4E00 && c <= 0x9FFF) return 2;
  if (c >= 0x0300 && c <= 0x036F) return 0;
  // A negative width marks a character that cannot be printed; the drawing tests expect U+FFFD,
  // one column wide, in its place.
  if (c == 0x0378) return -1;
  return 1;
}

// The cursor of a new buffer is at the end of the text, so step lists that need another place
// begin with a move such as TextStart. The default view is wide enough that the editing cases
// never wrap.
EditBuffer make(const std::string& text, int width = 80, int height = 10) {
  EditBuffer b(text, test_width);
  b.set_view(width, height);
  return b;
}

// Plays the steps as the form does: the view is drawn after every one, so rows worked out
// for one drawing must not outlive the text or the width they came from.
void play(EditBuffer& b, const std::vector<Step>& steps) {
  // The drawing results are thrown away here: the calls matter because they make the buffer work
  // out its rows between steps, as the caller's checks would otherwise be the first to ask for
  // them.
  for (const auto& step : steps) {
    if (const auto* key = std::get_if<EditKey>(&step)) b.apply(*key);
    else b.insert(std::get<std::string>(step));
    b.view();
    b.cursor_on_screen();
    b.more_below();
  }
}

std::vector<std::string> drawn(const EditBuffer& b) {
  std::vector<std::string> out;
  for (const auto& row : b.view()) {
    std::u32string text;
    for (const auto& run : row) text += run.text;
    out.push_back(EditBuffer::encode(text));
  }
  return out;
}

// ---- editing ----

struct EditCase {
  const char* name;
  std::string initial;
  std::vector<Step> steps;
  std::string text;
  // Line, then character index in that line, both from zero: {1, 2} in "ab\ncd" is the place after
  // d.
  Pos cursor;
};

TEST(EditBuffer, KeysEditTheText) {
  // Positions count characters, not bytes. In "żółw" the cursor starts at 4, two Lefts bring it to
  // 2, and Backspace takes out the whole two-byte ó, leaving it at 1. A byte that is not part of
  // valid UTF-8 counts as one character by itself: "ok\xe2\x82" has length 4, so Backspace removes
  // only \x82 and stops at 3. Keys at either end of the text must leave both text and cursor
  // alone.
  const std::vector<EditCase> cases = {
      {"cursor starts at the end", "ab\ncd", {}, "ab\ncd", {1, 2}},
      {"typing into nothing", "", {"abc"}, "abc", {0, 3}},
      {"typing in the middle", "ad", {K::Left, "bc"}, "abcd", {0, 3}},
      {"Enter splits the line", "abcd", {K::Left, K::Left, K::Newline}, "ab\ncd", {1, 0}},
      {"a typed newline splits too", "", {"a\nb"}, "a\nb", {1, 1}},
      {"Enter at the start of the text", "abc", {K::TextStart, K::Newline}, "\nabc", {1, 0}},
      {"typing after a final newline", "abc\n", {"x"}, "abc\nx", {1, 1}},
      {"Backspace at a line start joins the line above", "ab\ncd", {K::Home, K::Backspace}, "abcd", {0, 2}},
      {"Delete at a line end joins the next line", "ab\ncd", {K::TextStart, K::End, K::Delete}, "abcd", {0, 2}},
      {"Delete removes the character after the cursor", "abc", {K::Home, K::Delete}, "bc", {0, 0}},
      {"Backspace at the start of the text does nothing", "ab", {K::TextStart, K::Backspace}, "ab", {0, 0}},
      {"Delete at the end of the text does nothing", "ab", {K::Delete}, "ab", {0, 2}},
      {"Left at a line start goes to the end of the line above", "ab\ncd", {K::Home, K::Left}, "ab\ncd", {0, 2}},
      {"Right at a line end goes to the start of the next", "ab\ncd", {K::TextStart, K::End, K::Right}, "ab\ncd",
       {1, 0}},
      {"Left at the start of the text stays", "ab", {K::TextStart, K::Left}, "ab", {0, 0}},
      {"Right at the end of the text stays", "ab", {K::Right}, "ab", {0, 2}},
      {"Home goes to the line start", "abc\ndef", {K::Home}, "abc\ndef", {1, 0}},
      {"End goes to the line end", "abc\ndef", {K::TextStart, K::End}, "abc\ndef", {0, 3}},
      {"text start and end", "abc\ndef", {K::TextStart, K::Right, K::TextEnd}, "abc\ndef", {1, 3}},
      {"Ctrl-K deletes to the line end", "abcdef\nx", {K::TextStart, K::Right, K::Right, K::KillToEnd}, "ab\nx",
       {0, 2}},
      {"Ctrl-K at a line end joins the next line", "ab\ncd", {K::TextStart, K::End, K::KillToEnd}, "abcd", {0, 2}},
      {"Ctrl-U deletes to the line start", "x\nabcdef", {K::Left, K::Left, K::KillToStart}, "x\nef", {1, 0}},
      {"a character of several bytes is one step", "żółw", {K::Left, K::Left, K::Backspace}, "żłw", {0, 1}},
      {"a four-byte character is one step", "a😀b", {K::Left, K::Backspace}, "ab", {0, 1}},
      {"typed text of several bytes", "", {"zß中"}, "zß中", {0, 3}},
      {"untouched text keeps carriage returns and bytes that are not UTF-8", "a\r\nb\xff\xfe", {},
       "a\r\nb\xff\xfe", {1, 3}},
      {"edits keep bytes that are not UTF-8", "a\xff\nb", {"!", K::TextStart, "<"}, "<a\xff\nb!", {0, 1}},
      {"Backspace removes one byte that is not UTF-8", "ok\xe2\x82", {K::Backspace}, "ok\xe2", {0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = make(c.initial);
    play(b, c.steps);
    EXPECT_EQ(b.text(), c.text);
    EXPECT_EQ(b.cursor(), c.cursor);
  }
}

// ---- moving between rows ----

struct MoveCase {
  const char* name;
  std::string initial;
  int width;
  std::vector<Step> steps;
  Pos cursor;
};

TEST(EditBuffer, UpAndDownFollowDrawnRowsAndKeepTheirColumn) {
  const std::string ragged = "abcdef\nab\nabcdef";
  // Up and Down aim for a remembered screen column, not the column they last landed on. From {2,
  // 6} Up stops at {1, 2} on the short line, yet the next Up reaches {0, 6}. Typing resets it: x
  // moves the cursor to {1, 3}, so Down gives {2, 3}. In the wide-character case the target column
  // 3 falls inside 文, which covers columns 2 and 3, so the cursor stops before it at index 1. With
  // width 4, index 10 is row 2, column 2, and Up goes to index 6.
  const std::vector<MoveCase> cases = {
      {"Up onto a shorter line stops at its end", ragged, 80, {K::Up}, {1, 2}},
      {"the column comes back after a shorter line", ragged, 80, {K::Up, K::Up}, {0, 6}},
      {"and on the way down", ragged, 80, {K::Up, K::Up, K::Down, K::Down}, {2, 6}},
      {"a move along the line sets a new column", ragged, 80, {K::Up, K::Left, K::Up}, {0, 1}},
      {"typing sets a new column", ragged, 80, {K::Up, "x", K::Down}, {2, 3}},
      {"Up on the first row stays", "abc\nxy", 80, {K::Up, K::Up}, {0, 2}},
      {"Down on the last row stays", "abc\nxy", 80, {K::Down}, {1, 2}},
      {"a wide character is not entered halfway", "中文字\nabcdef", 80, {K::Left, K::Left, K::Left, K::Up}, {0, 1}},
      {"Up within a wrapped line", "abcdefghij", 4, {K::Up}, {0, 6}},
      {"Up to the first row of a wrapped line", "abcdefghij", 4, {K::Up, K::Up, K::Up}, {0, 2}},
      {"Down within a wrapped line", "abcdefghij", 4, {K::TextStart, K::Down}, {0, 4}},
      // The end of a row that is not its line's last is the next row's start.
      {"Down onto a middle row stops before its end", "abcdefghij", 4,
       {K::TextStart, K::Right, K::Right, K::Right, K::Down}, {0, 7}},
      // A line filling its last row exactly gets an empty row for the cursor.
      {"Up onto the empty row after a full line", "abcdefgh\nxy", 4, {K::Up}, {0, 8}},
      {"and on past it", "abcdefgh\nxy", 4, {K::Up, K::Up}, {0, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = make(c.initial, c.width);
    play(b, c.steps);
    EXPECT_EQ(b.cursor(), c.cursor);
  }
}

TEST(EditBuffer, SettingTheSameViewAgainKeepsTheColumnOfUpAndDown) {
  // The form sets the view on every redraw, between any two keys.
  auto b = make("abcdef\nab\nabcdef");
  b.apply(K::Up);
  // Setting an unchanged size must not reset the remembered column. The cursor is at {1, 2} by
  // now, so without column 6 in memory the next Up would end at {0, 2}.
  b.set_view(80, 10);
  b.apply(K::Up);
  EXPECT_EQ(b.cursor(), (Pos{0, 6}));
}

// ---- drawing ----

struct ViewCase {
  const char* name;
  std::string initial;
  int width;
  int height;
  std::vector<Step> steps;
  std::vector<std::string> rows;
  Screen cursor;
  // Index of the first row in view, counted in wrapped rows rather than lines: with "abcdefghij"
  // at width 4, a view starting at "efgh" has top 1.
  std::size_t top;
};

TEST(EditBuffer, ViewWrapsAndScrolls) {
  std::string twenty;
  // Gives l0 to l19 with no newline after the last, so there are exactly twenty lines; a trailing
  // newline would add an empty one and shift each expected top.
  for (int i = 0; i < 20; ++i) twenty += (i ? "\nl" : "l") + std::to_string(i);
  // Scrolling moves no further than needed to keep the cursor in view, while a page key moves view
  // and cursor together by the height: from top 17, Page Up gives top 14 with the cursor still on
  // screen row 2. Tab stops are eight columns apart, so the tab in "a\tb" fills columns 1 to 7 and
  // b lands on 8; at width 7 a tab is cut at the row's end. Removing three characters from
  // "abcdefghij" at width 4 leaves two rows, so top has to drop from 2 to 1.
  const std::vector<ViewCase> cases = {
      {"a short line", "abc", 10, 3, {}, {"abc"}, {0, 3}, 0},
      {"a full row is followed by a row for the cursor", "abcde", 5, 3, {}, {"abcde", ""}, {1, 0}, 0},
      {"a long line wraps", "abcdefghij", 4, 3, {}, {"abcd", "efgh", "ij"}, {2, 2}, 0},
      {"a wide character that does not fit starts the next row", "ab中文字", 5, 3, {}, {"ab中", "文字"}, {1, 4},
       0},
      {"a cursor before a wide character", "ab中文字", 5, 3, {K::Left, K::Left}, {"ab中", "文字"}, {1, 0}, 0},
      {"a tab reaches the next stop", "a\tb", 20, 1, {}, {"a       b"}, {0, 9}, 0},
      {"a tab stops at the row's end", "abcdef\tx", 7, 2, {}, {"abcdef ", "x"}, {1, 1}, 0},
      {"a control character as ^X", "a\rb", 10, 1, {}, {"a^Mb"}, {0, 4}, 0},
      {"a byte that is not UTF-8", "a\xff" "b", 10, 1, {}, {"a\uFFFD" "b"}, {0, 3}, 0},
      {"an unprintable character", "a\u0378b", 10, 1, {}, {"a\uFFFD" "b"}, {0, 3}, 0},
      {"a combining accent joins its letter", "e\u0301x", 10, 1, {}, {"e\u0301x"}, {0, 2}, 0},
      {"a combining accent starting a line gets a space", "\u0301a", 10, 1, {}, {" \u0301a"}, {0, 2}, 0},
      {"a character wider than the view is cut", "中", 1, 3, {}, {"", ""}, {1, 0}, 0},
      {"the view follows the cursor to the end", twenty, 10, 3, {}, {"l17", "l18", "l19"}, {2, 3}, 17},
      {"and to the start", twenty, 10, 3, {K::TextStart}, {"l0", "l1", "l2"}, {0, 0}, 0},
      {"it scrolls one row when the cursor leaves it", twenty, 10, 3, {K::TextStart, K::Down, K::Down, K::Down},
       {"l1", "l2", "l3"}, {2, 0}, 1},
      {"Page Down turns a page", twenty, 10, 3, {K::TextStart, K::PageDown}, {"l3", "l4", "l5"}, {0, 0}, 3},
      {"Page Up turns a page", twenty, 10, 3, {K::PageUp}, {"l14", "l15", "l16"}, {2, 3}, 14},
      {"Page Up at the start stays", twenty, 10, 3, {K::TextStart, K::PageUp}, {"l0", "l1", "l2"}, {0, 0}, 0},
      {"Page Down at the end stays", twenty, 10, 3, {K::PageDown}, {"l17", "l18", "l19"}, {2, 3}, 17},
      {"removing the last line brings the rows above into view", twenty, 10, 3, {K::KillToStart, K::Backspace},
       {"l16", "l17", "l18"}, {2, 3}, 16},
      {"joining the view's first line to the one above scrolls up to it", twenty, 10, 3,
       {K::TextStart, K::PageDown, K::Backspace}, {"l2l3", "l4", "l5"}, {0, 2}, 2},
      {"removing the view's first row starts the view at the row now there", "abcdefghij", 4, 1,
       {K::Backspace, K::Backspace, K::Backspace}, {"efg"}, {0, 3}, 1},
      {"wrapped rows scroll too", "abcdefghij\nxyz", 4, 2, {K::Up, K::Up}, {"efgh", "ij"}, {0, 3}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = make(c.initial, c.width, c.height);
    play(b, c.steps);
    EXPECT_EQ(drawn(b), c.rows);
    EXPECT_EQ(b.cursor_on_screen(), c.cursor);
    EXPECT_EQ(b.top(), c.top);
  }
}

TEST(EditBuffer, MoreMarksTellWhetherRowsAreHidden) {
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += (i ? "\nl" : "l") + std::to_string(i);
  struct Case {
    const char* name;
    std::string text;
    std::vector<Step> steps;
    bool above;
    bool below;
  };
  // Twenty rows in a view of three: at the end top is 17 and 17 + 3 reaches the last row, so
  // nothing is hidden below. One Page Down from the start gives top 3, with rows hidden on both
  // sides.
  const std::vector<Case> cases = {
      {"everything shown", "a\nb\nc", {}, false, false},
      {"at the end", twenty, {}, true, false},
      {"at the start", twenty, {K::TextStart}, false, true},
      {"in the middle", twenty, {K::TextStart, K::PageDown}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = make(c.text, 10, 3);
    play(b, c.steps);
    EXPECT_EQ(b.more_above(), c.above);
    EXPECT_EQ(b.more_below(), c.below);
  }
}

TEST(EditBuffer, StandInsAreMarked) {
  // The literal is split after \xff because a hex escape takes every hex digit that follows, and c
  // is one.
  auto b = make("a\rb\xff" "c\td", 20, 1);
  using Run = EditBuffer::Run;
  // One row of five runs; a new run starts wherever the flag changes. A tab is drawn as spaces but
  // is not flagged, so it stays in one run with its neighbours. Here c is in column 5, and the tab
  // covers 6 and 7.
  const std::vector<std::vector<Run>> expected = {{
      {U"a", false},
      {U"^M", true},
      {U"b", false},
      {U"\uFFFD", true},
      {U"c  d", false},  // the tab reaches the stop at column 8
  }};
  EXPECT_EQ(b.view(), expected);
}

TEST(EditBuffer, ResizingRewrapsWithoutTouchingTheText) {
  auto b = make("abcdefghij\nxyz", 20, 5);
  for (auto key : {K::Up, K::End, K::Left}) b.apply(key);  // after "abcdefghi"
  // At width 4 the cursor's index 9 falls on the third row, column 1. Two rows fit, so the view
  // has to start at the second one to show it. Widening again must bring the view back to the top.
  b.set_view(4, 2);
  EXPECT_EQ(drawn(b), (std::vector<std::string>{"efgh", "ij"}));
  EXPECT_EQ(b.cursor_on_screen(), (Screen{1, 1}));
  b.set_view(20, 5);
  EXPECT_EQ(drawn(b), (std::vector<std::string>{"abcdefghij", "xyz"}));
  EXPECT_EQ(b.cursor_on_screen(), (Screen{0, 9}));
  EXPECT_EQ(b.text(), "abcdefghij\nxyz");
}

// ---- UTF-8 ----

TEST(EditBuffer, DecodesUtf8AndKeepsOtherBytesForTheWayBack) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u32string characters;
  };
  const std::vector<Case> cases = {
      {"ASCII", "a~", U"a~"},
      {"two bytes", "\xc5\xbc", U"\u017C"},
      {"three bytes", "\xe4\xb8\xad", U"\u4E2D"},
      {"four bytes", "\xf0\x9f\x98\x80", U"\U0001F600"},
      {"an overlong form", "\xc0\xaf", {0xDCC0, 0xDCAF}},
      {"an encoded surrogate", "\xed\xa0\x80", {0xDCED, 0xDCA0, 0xDC80}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
      {"cut short at the end", "\xe2\x82", {0xDCE2, 0xDC82}},
      {"cut short by an ASCII character", "\xe2\x82x", {0xDCE2, 0xDC82, U'x'}},
      {"a stray continuation byte", "a\x80", {U'a', 0xDC80}},
      {"a byte that never starts a character", "\xff", {0xDCFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EditBuffer::decode(c.bytes), c.characters);
    // The way back must give the very same bytes, or saving a text that was never edited would
    // change it.
    EXPECT_EQ(EditBuffer::encode(c.characters), c.bytes);
  }
}

TEST(EditBuffer, EncodesOtherLoneSurrogatesAsReplacement) {
  // Only 0xDC80 to 0xDCFF stand for bytes. 0xDC7F lies just below that range and 0xD800 far from
  // it, so each is written as U+FFFD, which is ef bf bd in UTF-8.
  EXPECT_EQ(EditBuffer::encode(std::u32string{U'a', 0xD800, 0xDC7F, U'b'}), "a\xef\xbf\xbd\xef\xbf\xbd" "b");
}

}  // namespace
}  // namespace zelko
