// readline and ncurses, loaded when a prompt or a screen first needs them instead of when the
// program starts.
//
// With the terminfo library they are three of the shared objects every start would map and
// relocate, though help, completion, scripts and anything piped never prompt. The program is
// therefore not linked against them: the functions it calls are defined here with their own
// signatures, each opening the library on first use and forwarding to the real one, and the
// variables it uses are found by address (io/lazy_terminal.hpp).

// The functions themselves are defined here, so curses' macros of the same names stay off.
#define NCURSES_NOMACROS 1
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <readline/readline.h>

#include "io/lazy_terminal.hpp"
#include "util/lazy_library.hpp"

namespace {

using zelko::LazyLibrary;

LazyLibrary& readline_library() {
  static LazyLibrary lib("libreadline.so.8");
  return lib;
}

LazyLibrary& curses_library() {
  static LazyLibrary lib("libncursesw.so.6");
  return lib;
}

}  // namespace

namespace zelko::lazy_terminal {

void* readline_variable(const char* name) { return readline_library().get<void>(name); }
void* curses_variable(const char* name) { return curses_library().get<void>(name); }

}  // namespace zelko::lazy_terminal

extern "C" {

// --- readline ---------------------------------------------------------------------------

char* readline(const char* prompt) {
  ZELKO_FORWARD(readline_library, readline);
  return real(prompt);
}

int rl_initialize(void) {
  ZELKO_FORWARD(readline_library, rl_initialize);
  return real();
}

char* rl_variable_value(const char* name) {
  ZELKO_FORWARD(readline_library, rl_variable_value);
  return real(name);
}

int rl_variable_bind(const char* name, const char* value) {
  ZELKO_FORWARD(readline_library, rl_variable_bind);
  return real(name, value);
}

void rl_redisplay(void) {
  ZELKO_FORWARD(readline_library, rl_redisplay);
  real();
}

int rl_forced_update_display(void) {
  ZELKO_FORWARD(readline_library, rl_forced_update_display);
  return real();
}

int rl_insert_text(const char* text) {
  ZELKO_FORWARD(readline_library, rl_insert_text);
  return real(text);
}

void rl_get_screen_size(int* rows, int* columns) {
  ZELKO_FORWARD(readline_library, rl_get_screen_size);
  real(rows, columns);
}

void rl_display_match_list(char** matches, int count, int longest) {
  ZELKO_FORWARD(readline_library, rl_display_match_list);
  real(matches, count, longest);
}

// --- ncurses ----------------------------------------------------------------------------

int clearok(WINDOW* win, bool flag) {
  ZELKO_FORWARD(curses_library, clearok);
  return real(win, flag);
}

int curs_set(int visibility) {
  ZELKO_FORWARD(curses_library, curs_set);
  return real(visibility);
}

void delscreen(SCREEN* screen) {
  ZELKO_FORWARD(curses_library, delscreen);
  real(screen);
}

int endwin(void) {
  ZELKO_FORWARD(curses_library, endwin);
  return real();
}

int key_defined(const char* definition) {
  ZELKO_FORWARD(curses_library, key_defined);
  return real(definition);
}

int keypad(WINDOW* win, bool flag) {
  ZELKO_FORWARD(curses_library, keypad);
  return real(win, flag);
}

int mvwaddch(WINDOW* win, int y, int x, const chtype ch) {
  ZELKO_FORWARD(curses_library, mvwaddch);
  return real(win, y, x, ch);
}

int mvwaddnwstr(WINDOW* win, int y, int x, const wchar_t* text, int n) {
  ZELKO_FORWARD(curses_library, mvwaddnwstr);
  return real(win, y, x, text, n);
}

int mvwhline(WINDOW* win, int y, int x, chtype ch, int n) {
  ZELKO_FORWARD(curses_library, mvwhline);
  return real(win, y, x, ch, n);
}

int mvwvline(WINDOW* win, int y, int x, chtype ch, int n) {
  ZELKO_FORWARD(curses_library, mvwvline);
  return real(win, y, x, ch, n);
}

SCREEN* newterm(const char* type, FILE* out, FILE* in) {
  ZELKO_FORWARD(curses_library, newterm);
  return real(type, out, in);
}

int nodelay(WINDOW* win, bool flag) {
  ZELKO_FORWARD(curses_library, nodelay);
  return real(win, flag);
}

int noecho(void) {
  ZELKO_FORWARD(curses_library, noecho);
  return real();
}

int nonl(void) {
  ZELKO_FORWARD(curses_library, nonl);
  return real();
}

int raw(void) {
  ZELKO_FORWARD(curses_library, raw);
  return real();
}

int set_escdelay(int delay) {
  ZELKO_FORWARD(curses_library, set_escdelay);
  return real(delay);
}

SCREEN* set_term(SCREEN* screen) {
  ZELKO_FORWARD(curses_library, set_term);
  return real(screen);
}

char* tigetstr(const char* capability) {
  ZELKO_FORWARD(curses_library, tigetstr);
  return real(capability);
}

int waddnwstr(WINDOW* win, const wchar_t* text, int n) {
  ZELKO_FORWARD(curses_library, waddnwstr);
  return real(win, text, n);
}

int wattrset(WINDOW* win, int attributes) {
  ZELKO_FORWARD(curses_library, wattrset);
  return real(win, attributes);
}

int werase(WINDOW* win) {
  ZELKO_FORWARD(curses_library, werase);
  return real(win);
}

int wget_wch(WINDOW* win, wint_t* code) {
  ZELKO_FORWARD(curses_library, wget_wch);
  return real(win, code);
}

int wmove(WINDOW* win, int y, int x) {
  ZELKO_FORWARD(curses_library, wmove);
  return real(win, y, x);
}

int wrefresh(WINDOW* win) {
  ZELKO_FORWARD(curses_library, wrefresh);
  return real(win);
}

}  // extern "C"
