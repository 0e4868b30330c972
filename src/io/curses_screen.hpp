#pragma once
// What the full-screen forms share: taking the terminal over with curses for as long as a form
// is shown and giving it back however the form ends, reading keys, and drawing text and boxes.
//
// Only the forms' own sources include this header, and they include it last: it brings in
// curses, whose object-like macros (OK, ERR, TRUE) would otherwise leak into other headers.
// Curses' function-like macros (erase, move, clear, ...) are turned off so they cannot
// rewrite ordinary member calls.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/edit_buffer.hpp"

#define NCURSES_NOMACROS 1
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include "io/lazy_terminal.hpp"
// ncurses is opened when a screen first needs it: its variables are reached by address.
#define COLS ZELKO_LAZY_VARIABLE(curses, COLS)
#define LINES ZELKO_LAZY_VARIABLE(curses, LINES)
#define acs_map ZELKO_LAZY_VARIABLE(curses, acs_map)
#define curscr ZELKO_LAZY_VARIABLE(curses, curscr)
#define stdscr ZELKO_LAZY_VARIABLE(curses, stdscr)

namespace zelko::screen {

inline constexpr wint_t CTRL_A = 0x01, CTRL_C = 0x03, CTRL_D = 0x04, CTRL_E = 0x05, BACKSPACE_BS = 0x08, TAB = 0x09,
                        LINE_FEED = 0x0A, CTRL_K = 0x0B, CTRL_L = 0x0C, RETURN = 0x0D, CTRL_U = 0x15, ESCAPE = 0x1B,
                        SPACE = 0x20, DELETE_DEL = 0x7F;

struct Key {
  bool function = false;  // a curses key code (KEY_*) rather than a character
  wint_t code = 0;
  bool is(wint_t character) const { return !function && code == character; }
  bool is_key(int key_code) const { return function && code == static_cast<wint_t>(key_code); }
  bool is_enter() const { return is(RETURN) || is(LINE_FEED) || is_key(KEY_ENTER); }
  // A character that is text rather than a control: other control characters would only be
  // typed by accident.
  bool is_text() const { return !function && code >= SPACE && code != DELETE_DEL && !(code >= 0x80 && code < 0xA0); }
};

// Shows a form on the terminal: sets up the locale, curses and interrupt handling, runs
// `form`, and puts the terminal back as it was, whichever way the form ends. `form` returns
// true when the user pressed Ctrl-C; the interrupt is then raised once the terminal is back,
// so it goes where any other prompt's would.
//
// `what` names the form in the errors: std::runtime_error "<what> needs a terminal." when
// standard input or output is not a terminal, and "<what> cannot use this terminal
// (TERM=...)." when the terminal cannot be driven.
void show(const std::string& what, const std::function<bool()>& form);

// The next key for the form. `draw` is called first unless more keys are already waiting, so
// a burst of keys (a paste arrives as one) is drawn once, at its end. A resized terminal and
// Ctrl-L only have the screen drawn again from scratch (curses has taken the new size), and
// so does the screen being taken back after an interrupt that did not end the run. Nothing
// when no more input will come (the terminal went away).
std::optional<Key> next_key(const std::function<void()>& draw);

// Esc followed at once by more input is Alt with a key, or a key sequence curses does not
// know; neither is a request to leave, and none of it is text. Call right after an Esc:
// swallows what follows it and says whether there was anything.
bool alt_combination();

// What a key does to a text being edited (Enter: a new line); nothing for a key that is not
// an editing key. `ctrl_home` and `ctrl_end` are the terminal's codes for Ctrl-Home and
// Ctrl-End (see extended_key), 0 when it has none.
std::optional<EditKey> edit_key(const Key& key, int ctrl_home, int ctrl_end);

// The key code a terminal gives for an extended key such as Ctrl-Home ("kHOM5"); 0 when it has none.
int extended_key(const char* capability);

std::wstring wide(std::u32string_view text);
// `text` cut to at most `columns` screen columns.
std::wstring fit(std::u32string_view text, int columns);
void put(int y, int x, const std::wstring& text, attr_t attributes = A_NORMAL);

// A box with its title on the top border. Arrows on the right edge say there is more text
// than the box shows, above or below.
struct BoxLook {
  attr_t border = A_NORMAL;
  attr_t title = A_BOLD;
  bool more_above = false;
  bool more_below = false;
};
void draw_box(int y, int x, int height, int width, std::u32string_view title, const BoxLook& look);

// How a text of the program is drawn: invalid UTF-8 and control characters as stand-ins, so
// nothing in a name or value can move the cursor or change the terminal's state.
std::u32string displayable(std::string_view utf8);

// A box titled `title` holding as many of the lines of `text` as fit, each cut to its width;
// an arrow on the bottom border says there are more.
void draw_panel(int y, int x, int height, int width, std::string_view title, const std::vector<std::string>& text);

// Shows only `message`, broken over as many rows as it needs, with the cursor hidden: for a
// terminal too small for the form.
void show_message(std::u32string_view message);

}  // namespace zelko::screen
