/*
 * Runs a modal key loop over two editable text boxes and two buttons, and hands back edited texts
 * only when OK is pressed. Form::run() takes keys from next_key(), giving it draw() as a callback,
 * and each key changes the focus, goes to the focused MultiLineInput or ends the loop with an
 * Outcome. A MultiLineInput ties an EditBuffer, which holds text and cursor, to a rectangle of the
 * screen. Drawing also feeds key handling: draw() lays out the boxes and sets fits_, which run()
 * tests before it lets a key through.
 */
#include "io/edit_form.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "io/edit_buffer.hpp"

// Last: see the header.
#include "io/curses_screen.hpp"

namespace zelko {

namespace {

using namespace screen;

// The tallest a box gets, borders included; the smallest that still shows a line of text.
constexpr int MAX_BOX_HEIGHT = 12;
constexpr int MIN_BOX_HEIGHT = 3;
// The buttons need this width: "[ Cancel ]" starts at column 10 and is 10 characters long, so it
// ends in column 19, the last of 20.
constexpr int MIN_WIDTH = 20;

// ---- one text area ----

class MultiLineInput {
 public:
  MultiLineInput(const std::string& title, const std::string& text)
      : title_(EditBuffer::decode(title)), original_(text), buffer_(text) {}

  // Takes the outer size; the border costs two rows and two columns, so a box of 11 by 80 gives
  // the buffer a view of 9 by 78. set_view() also scrolls the cursor into the new size, so this
  // must come before draw() and put_cursor().
  void place(int y, int x, int height, int width) {
    y_ = y, x_ = x, height_ = height, width_ = width;
    buffer_.set_view(width - 2, height - 2);
  }

  void draw(bool focused) const {
    draw_box(y_, x_, height_, width_, title_,
             {focused ? A_BOLD : A_NORMAL, focused ? A_BOLD | A_REVERSE : A_BOLD, buffer_.more_above(),
              buffer_.more_below()});

    const auto rows = buffer_.view();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ::wmove(stdscr, y_ + 1 + static_cast<int>(i), x_ + 1);
      // Only the start of a row is positioned; each run continues where the one before it left the
      // curses cursor.
      for (const auto& run : rows[i]) {
        const std::wstring text = wide(run.text);
        ::wattrset(stdscr, run.marker ? static_cast<int>(A_REVERSE) : static_cast<int>(A_NORMAL));
        ::waddnwstr(stdscr, text.c_str(), static_cast<int>(text.size()));
      }
      ::wattrset(stdscr, A_NORMAL);
    }
  }

  // Must follow all other drawing, because every write to the window moves the curses cursor away
  // again.
  void put_cursor() const {
    const auto at = buffer_.cursor_on_screen();
    ::wmove(stdscr, y_ + 1 + at.row, x_ + 1 + at.column);
  }

  // Applies a key meant for the text; keys it has no use for are ignored.
  void handle(const Key& key, int ctrl_home, int ctrl_end) {
    if (const auto edit = edit_key(key, ctrl_home, ctrl_end)) buffer_.apply(*edit);
    else if (key.is_text()) buffer_.insert(static_cast<char32_t>(key.code));
  }

  std::string text() const { return buffer_.text(); }
  // Compares whole texts rather than recording edits, so typing a letter and deleting it again
  // counts as unchanged.
  bool changed() const { return buffer_.text() != original_; }

 private:
  std::u32string title_;
  std::string original_;
  EditBuffer buffer_;
  int y_ = 0, x_ = 0, height_ = MIN_BOX_HEIGHT, width_ = MIN_WIDTH;
};

// ---- the form ----

enum class Focus { Value, Description, Ok, Cancel };
enum class Outcome { Accepted, Cancelled, Interrupted };

class Form {
 public:
  Form(const std::string& name, const std::string& value, const std::string& description)
      : value_("Input value for: " + name, value), description_("Optional Description: ", description) {}

  Outcome run() {
    ctrl_home_ = extended_key("kHOM5");
    ctrl_end_ = extended_key("kEND5");
    for (;;) {
      const auto next = next_key([this] { draw(); });
      // No more input will come (the terminal went away): leave without writing anything.
      if (!next) return Outcome::Cancelled;
      const Key key = *next;
      if (key.is(CTRL_C)) return Outcome::Interrupted;
      if (key.is(ESCAPE)) {
        // An Esc that belongs to an Alt combination is dropped here, leaving confirm_discard_ as
        // it was.
        if (alt_combination()) continue;
        if (confirm_discard_ || !(value_.changed() || description_.changed())) return Outcome::Cancelled;
        confirm_discard_ = true;
        continue;
      }
      // Any key other than Esc withdraws the discard question and still does its usual work, so
      // Tab also moves the focus.
      confirm_discard_ = false;
      if (!fits_) continue;  // nothing of the form is shown, so no key may change it unseen
      if (key.is(TAB)) {
        focus_ = static_cast<Focus>((static_cast<int>(focus_) + 1) % 4);
      } else if (key.is_key(KEY_BTAB)) {
        // Adding 3 modulo 4 steps back by one without going negative: Value (0) becomes Cancel
        // (3). Both Tab branches depend on the order and number of the Focus values.
        focus_ = static_cast<Focus>((static_cast<int>(focus_) + 3) % 4);
      } else if (focus_ == Focus::Value) {
        value_.handle(key, ctrl_home_, ctrl_end_);
      } else if (focus_ == Focus::Description) {
        description_.handle(key, ctrl_home_, ctrl_end_);
      } else if (key.is_enter() || key.is(SPACE)) {
        // The branches above took both text areas, so the focus can only be on OK or Cancel from
        // here on.
        return focus_ == Focus::Ok ? Outcome::Accepted : Outcome::Cancelled;
      } else if (key.is_key(KEY_LEFT) || key.is_key(KEY_RIGHT)) {
        focus_ = focus_ == Focus::Ok ? Focus::Cancel : Focus::Ok;
      } else if (key.is_key(KEY_UP)) {
        focus_ = Focus::Description;
      }
    }
  }

  std::string value() const { return value_.text(); }
  std::string description() const { return description_.text(); }

 private:
  void draw() {
    ::werase(stdscr);
    const int lines = LINES;
    const int columns = COLS;
    // Two boxes share the height left by the buttons' row, up to MAX_BOX_HEIGHT each.
    const int box = std::min(MAX_BOX_HEIGHT, (lines - 1) / 2);
    // With 7 lines each box gets (7 - 1) / 2 = 3 rows and the form fits; with 6 lines it gets 2
    // and only a message is shown.
    fits_ = box >= MIN_BOX_HEIGHT && columns >= MIN_WIDTH;
    if (!fits_) {
      show_message(confirm_discard_ ? U"Press Esc again to discard your changes, or any other key to go on."
                                    : U"The terminal is too small for the edit form. Make it larger, or press Esc.");
      return;
    }
    value_.place(0, 0, box, columns);
    description_.place(box, 0, box, columns);
    value_.draw(focus_ == Focus::Value);
    description_.draw(focus_ == Focus::Description);

    // A blank row between the boxes and the buttons when there is room for one.
    const int buttons = 2 * box + (2 * box + 1 < lines - 1 ? 1 : 0);
    const int ok_x = 2;
    const int cancel_x = ok_x + 8;
    put(buttons, ok_x, L"[ OK ]", focus_ == Focus::Ok ? A_REVERSE | A_BOLD : A_NORMAL);
    put(buttons, cancel_x, L"[ Cancel ]", focus_ == Focus::Cancel ? A_REVERSE | A_BOLD : A_NORMAL);

    // With 24 lines the boxes take 11 rows each, the buttons row 22 and the help row 23. With 7
    // lines the buttons are already on the last row, 6, and the help is left out.
    if (lines - 1 > buttons) {
      std::u32string help;
      if (confirm_discard_) help = U"Press Esc again to discard your changes, or any other key to go on editing.";
      else if (focus_ == Focus::Ok || focus_ == Focus::Cancel)
        help = U"Enter: press   Tab/Shift-Tab: next/previous field   Esc: cancel";
      else help = U"Tab/Shift-Tab: next/previous field   Enter: new line   Esc: cancel";
      put(lines - 1, 0, fit(help, columns - 1), confirm_discard_ ? A_BOLD : A_DIM);
    }

    if (focus_ == Focus::Value || focus_ == Focus::Description) {
      ::curs_set(1);
      (focus_ == Focus::Value ? value_ : description_).put_cursor();
    } else {
      ::curs_set(0);
      ::wmove(stdscr, buttons, (focus_ == Focus::Ok ? ok_x : cancel_x) + 2);
    }
    ::wrefresh(stdscr);
  }

  MultiLineInput value_;
  MultiLineInput description_;
  Focus focus_ = Focus::Value;
  bool fits_ = true;
  bool confirm_discard_ = false;
  int ctrl_home_ = 0;
  int ctrl_end_ = 0;
};

}  // namespace

EditResult EditApp::run(const std::string& name, const std::string& value, const std::string& description) {
  // Starts as the refused outcome with the texts passed in, so every way out except OK returns
  // them untouched. The callback returns true only for Ctrl-C, which keeps an interrupt apart from
  // a plain cancel.
  EditResult result{false, value, description};
  show("The edit form", [&] {
    Form form(name, value, description);
    const Outcome outcome = form.run();
    if (outcome == Outcome::Accepted) result = {true, form.value(), form.description()};
    return outcome == Outcome::Interrupted;
  });
  return result;
}

}  // namespace zelko
