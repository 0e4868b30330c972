#pragma once
// The text of one area of the edit form: lines of characters, a cursor, and a view of a fixed
// number of rows and columns onto them. Long lines wrap onto further rows (soft wrapping: the
// text keeps its lines, only the drawing breaks them), and the view scrolls so the cursor
// always stays in it. No terminal calls happen here, so every edit and every view can be
// checked directly; the form only maps keys to these operations and draws what view() gives.
//
// The text is held as Unicode characters. Bytes that are not UTF-8 are kept as the
// characters U+DC80..U+DCFF (one per byte) and written back as the same bytes, so a value
// that was never touched comes back byte for byte.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelko {

// What the keys of a text area do, apart from typing characters.
enum class EditKey {
  Left,
  Right,
  Up,        // one drawn row up, keeping the column the vertical movement started from
  Down,
  Home,      // start of the line
  End,       // end of the line
  PageUp,    // a view's height of rows
  PageDown,
  TextStart,
  TextEnd,
  Backspace,
  Delete,
  Newline,
  KillToEnd,    // deletes to the end of the line; at the end, joins the next line
  KillToStart,  // deletes to the start of the line
};

class EditBuffer {
 public:
  // Columns a printable character takes on the terminal (0, 1 or 2; negative when it cannot
  // be printed). The default asks the C library (wcwidth), which follows the locale.
  using CharWidth = std::function<int(char32_t)>;

  // A place in the text: `column` counts characters, not bytes or screen columns.
  struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
    bool operator==(const Position&) const = default;
  };

  // One drawn row: characters [begin, end) of a line.
  struct Row {
    std::size_t line = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  // How one character is drawn: what is put on the screen for it and the columns that takes.
  // `marker` says the character is drawn by a stand-in (a control character as ^X, a byte
  // that is not UTF-8 or an unprintable character as U+FFFD) so the form can set it apart.
  struct Shown {
    std::u32string text;
    int width = 0;
    bool marker = false;
  };

  // A stretch of one drawn row, plain or made of stand-ins.
  struct Run {
    std::u32string text;
    bool marker = false;
    bool operator==(const Run&) const = default;
  };

  // Where the cursor is drawn, relative to the view's top-left corner.
  struct ScreenPoint {
    int row = 0;
    int column = 0;
    bool operator==(const ScreenPoint&) const = default;
  };

  static constexpr int TAB_STOP = 8;

  // The cursor starts at the end of the text; the view starts one row by one column.
  explicit EditBuffer(std::string_view utf8 = {}, CharWidth width = {});

  // ---- the text ----

  // The text as UTF-8, lines joined by '\n'.
  std::string text() const;
  const std::vector<std::u32string>& lines() const { return lines_; }
  Position cursor() const { return cursor_; }

  // Types one character at the cursor ('\n' breaks the line).
  void insert(char32_t c);
  // Types each character of UTF-8 text at the cursor.
  void insert(std::string_view utf8);
  void apply(EditKey key);

  // ---- the view ----

  // Sets the size of the view (at least one row and one column) and scrolls the cursor into it.
  void set_view(int width, int height);
  int view_width() const { return width_; }
  int view_height() const { return height_; }

  // How many drawn rows of the text lie above the view.
  std::size_t top() const;
  // The rows in the view as drawn, at most view_height(), none wider than view_width().
  std::vector<std::vector<Run>> view() const;
  ScreenPoint cursor_on_screen() const;
  bool more_above() const { return top_.line > 0 || top_.column > 0; }
  bool more_below() const;

  // How `c` is drawn when it starts at `column` of a row.
  Shown shown(char32_t c, int column) const;

  // ---- UTF-8 ----

  // Decodes UTF-8, keeping each byte of an invalid sequence as U+DC00 + byte.
  static std::u32string decode(std::string_view utf8);
  // The inverse of decode(); other lone surrogates become U+FFFD.
  static std::string encode(std::u32string_view text);

 private:
  // Rows are only ever worked out near the cursor and the view, so a key costs the same in a
  // text of ten lines as in one of thousands (a paste arrives one key at a time).

  // Columns `c` takes when it starts at `column` of a row (the width of shown()).
  int width_at(char32_t c, int column) const;
  // The rows of one line, worked out once per line until the text or the width changes.
  const std::vector<Row>& rows_of(std::size_t line) const;
  // Forgets the worked-out rows; called whenever the text or the width changes.
  void forget_rows() { rows_cache_.clear(); }
  // The row holding `p`; a place past the text is taken to be at its end.
  Row row_at(Position p) const;
  // Up to `count` rows after `row`, nearest first.
  std::vector<Row> rows_after(const Row& row, std::size_t count) const;
  // Up to `count` rows before `row`, nearest first.
  std::vector<Row> rows_before(const Row& row, std::size_t count) const;
  bool last_of_line(const Row& row) const;
  // The screen column of `column` within `row`.
  int column_in_row(const Row& row, std::size_t column) const;
  // The place in `row` nearest to screen column `goal`, not past it.
  std::size_t column_for(const Row& row, int goal) const;
  // Moves the cursor `count` rows down (negative: up), keeping the goal column.
  void move_rows(long count);
  void scroll_to_cursor();

  std::vector<std::u32string> lines_;
  Position cursor_;
  CharWidth width_of_;
  int width_ = 1;
  int height_ = 1;
  // The start of the first row in the view.
  Position top_;
  mutable std::unordered_map<std::size_t, std::vector<Row>> rows_cache_;
  // The screen column vertical movement keeps to; negative when the last key was not one.
  int goal_column_ = -1;
};

}  // namespace zelko
