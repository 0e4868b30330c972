#include "io/edit_form.hpp"

#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/edit_buffer.hpp"
#include "io/terminal_restore.hpp"

// Last, and with functions instead of macros: curses' macros (erase, move, clear, ...) would
// otherwise rewrite ordinary member calls.
#define NCURSES_NOMACROS 1
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

namespace zelko {

namespace {

// The tallest a box gets, borders included; the smallest that still shows a line of text.
constexpr int MAX_BOX_HEIGHT = 12;
constexpr int MIN_BOX_HEIGHT = 3;
constexpr int MIN_WIDTH = 20;

constexpr wint_t CTRL_A = 0x01, CTRL_C = 0x03, CTRL_D = 0x04, CTRL_E = 0x05, BACKSPACE_BS = 0x08, TAB = 0x09,
                 LINE_FEED = 0x0A, CTRL_K = 0x0B, CTRL_L = 0x0C, RETURN = 0x0D, CTRL_U = 0x15, ESCAPE = 0x1B, SPACE = 0x20,
                 DELETE_DEL = 0x7F;

// ---- the locale ----

// The wide-character calls decode input and measure characters by the locale's character
// set. Parameter texts are UTF-8, and an unset locale ("C") nearly always means a locale
// that was never configured rather than a terminal that is not UTF-8, so that case falls
// back to C.UTF-8. The caller's locale comes back afterwards: the rest of the program
// formats and parses in the "C" locale.
class LocaleScope {
 public:
  LocaleScope() {
    if (const char* current = std::setlocale(LC_ALL, nullptr)) previous_ = current;
    std::setlocale(LC_ALL, "");
    if (std::strcmp(::nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  ~LocaleScope() { std::setlocale(LC_ALL, previous_.c_str()); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  std::string previous_ = "C";
};

// ---- interrupts while the screen is taken over ----

// An interrupt that does not come from the keyboard (the keyboard's Ctrl-C arrives as a key:
// the terminal is in raw mode) must not leave the terminal on the alternate screen with the
// cursor hidden. The handler writes the terminal's own "leave" sequence, then hands the
// signal to whatever handled it before the form opened (zelko's: restore the terminal
// settings, end quietly). Everything it touches is set up before it can run.
struct sigaction previous_interrupt {};
char leave_sequence[256];
volatile std::sig_atomic_t leave_length = 0;
char enter_sequence[256];
volatile std::sig_atomic_t enter_length = 0;
volatile std::sig_atomic_t redraw_after_interrupt = 0;

void write_all(const char* data, std::sig_atomic_t length) {
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(length)) {
    const ssize_t n = ::write(STDOUT_FILENO, data + done, static_cast<std::size_t>(length) - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void on_interrupt(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  write_all(leave_sequence, leave_length);
  if (previous_interrupt.sa_flags & SA_SIGINFO) {
    previous_interrupt.sa_sigaction(sig, info, context);
  } else if (previous_interrupt.sa_handler == SIG_DFL) {
    TerminalRestore::restore_all();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
  } else if (previous_interrupt.sa_handler != SIG_IGN) {
    previous_interrupt.sa_handler(sig);
  }
  // The run goes on: take the screen back and have the form drawn again.
  write_all(enter_sequence, enter_length);
  redraw_after_interrupt = 1;
  errno = saved_errno;
}

class InterruptScope {
 public:
  // Installed before curses starts, so curses sees a handler and does not install its own.
  InterruptScope() {
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) return;  // nothing interrupts
    leave_length = 0;
    enter_length = 0;
    previous_interrupt = current;
    struct sigaction ours {};
    ours.sa_sigaction = on_interrupt;
    ours.sa_flags = SA_SIGINFO;
    sigemptyset(&ours.sa_mask);
    installed_ = ::sigaction(SIGINT, &ours, nullptr) == 0;
  }
  ~InterruptScope() {
    if (installed_) ::sigaction(SIGINT, &previous_interrupt, nullptr);
    leave_length = 0;
    enter_length = 0;
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Records the terminal's sequences once curses has loaded its description.
  static void record_sequences() {
    fill(leave_sequence, leave_length, {"sgr0", "cnorm", "rmkx", "rmcup"});
    fill(enter_sequence, enter_length, {"smcup", "smkx"});
  }

 private:
  static void fill(char (&buffer)[256], volatile std::sig_atomic_t& length,
                   std::initializer_list<const char*> capabilities) {
    std::string all;
    for (const char* name : capabilities) {
      const char* s = ::tigetstr(name);
      if (s != nullptr && s != reinterpret_cast<char*>(-1)) all += s;
    }
    if (all.size() > sizeof buffer) return;
    std::memcpy(buffer, all.data(), all.size());
    length = static_cast<std::sig_atomic_t>(all.size());
  }

  bool installed_ = false;
};

// ---- the curses session ----

class CursesScreen {
 public:
  CursesScreen() {
    // Whatever the program printed before must reach the terminal before curses draws.
    std::cout.flush();
    std::fflush(stdout);
    screen_ = ::newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) throw unusable_terminal();
    ::set_term(screen_);
    // Without cursor addressing (TERM=dumb, an editor's shell buffer) the form would be drawn
    // as a stream of characters.
    const char* cup = ::tigetstr("cup");
    if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
      ::endwin();
      ::delscreen(screen_);
      throw unusable_terminal();
    }
    ::raw();
    ::noecho();
    ::nonl();
    ::keypad(stdscr, TRUE);
    // Esc on its own cancels; a short wait is enough to tell it from the start of a key's sequence.
    ::set_escdelay(25);
    InterruptScope::record_sequences();
  }
  ~CursesScreen() {
    ::endwin();
    ::delscreen(screen_);
  }
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;

 private:
  static std::runtime_error unusable_terminal() {
    const char* term = std::getenv("TERM");
    return std::runtime_error(std::string("The edit form cannot use this terminal (TERM=") + (term ? term : "") + ").");
  }

  SCREEN* screen_ = nullptr;
};

// The key code a terminal gives for an extended key such as Ctrl-Home ("kHOM5"); 0 when it has none.
int extended_key(const char* capability) {
  const char* s = ::tigetstr(capability);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return 0;
  const int code = ::key_defined(s);
  return code > 0 ? code : 0;
}

std::wstring wide(std::u32string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (char32_t c : text) out.push_back(static_cast<wchar_t>(c));
  return out;
}

// `text` cut to at most `columns` screen columns.
std::wstring fit(std::u32string_view text, int columns) {
  std::wstring out;
  int used = 0;
  for (char32_t c : text) {
    const int w = std::max(::wcwidth(static_cast<wchar_t>(c)), 0);
    if (used + w > columns) break;
    out.push_back(static_cast<wchar_t>(c));
    used += w;
  }
  return out;
}

void put(int y, int x, const std::wstring& text, attr_t attributes = A_NORMAL) {
  ::wattrset(stdscr, static_cast<int>(attributes));
  ::mvwaddnwstr(stdscr, y, x, text.c_str(), static_cast<int>(text.size()));
  ::wattrset(stdscr, A_NORMAL);
}

struct Key {
  bool function = false;  // a curses key code (KEY_*) rather than a character
  wint_t code = 0;
  bool is(wint_t character) const { return !function && code == character; }
  bool is_key(int key_code) const { return function && code == static_cast<wint_t>(key_code); }
};

// ---- one text area ----

class MultiLineInput {
 public:
  MultiLineInput(const std::string& title, const std::string& text)
      : title_(EditBuffer::decode(title)), original_(text), buffer_(text) {}

  void place(int y, int x, int height, int width) {
    y_ = y, x_ = x, height_ = height, width_ = width;
    buffer_.set_view(width - 2, height - 2);
  }

  void draw(bool focused) const {
    const attr_t border = focused ? A_BOLD : A_NORMAL;
    ::wattrset(stdscr, static_cast<int>(border));
    ::mvwaddch(stdscr, y_, x_, ACS_ULCORNER);
    ::mvwhline(stdscr, y_, x_ + 1, ACS_HLINE, width_ - 2);
    ::mvwaddch(stdscr, y_, x_ + width_ - 1, ACS_URCORNER);
    ::mvwvline(stdscr, y_ + 1, x_, ACS_VLINE, height_ - 2);
    ::mvwvline(stdscr, y_ + 1, x_ + width_ - 1, ACS_VLINE, height_ - 2);
    ::mvwaddch(stdscr, y_ + height_ - 1, x_, ACS_LLCORNER);
    ::mvwhline(stdscr, y_ + height_ - 1, x_ + 1, ACS_HLINE, width_ - 2);
    ::mvwaddch(stdscr, y_ + height_ - 1, x_ + width_ - 1, ACS_LRCORNER);
    // Arrows on the right edge say there is more text than the box shows.
    if (buffer_.more_above()) ::mvwaddch(stdscr, y_, x_ + width_ - 3, ACS_UARROW);
    if (buffer_.more_below()) ::mvwaddch(stdscr, y_ + height_ - 1, x_ + width_ - 3, ACS_DARROW);
    ::wattrset(stdscr, A_NORMAL);

    std::u32string title = U" " + title_;
    if (title.back() != U' ') title += U' ';
    put(y_, x_ + 2, fit(title, width_ - 5), focused ? A_BOLD | A_REVERSE : A_BOLD);

    const auto rows = buffer_.view();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ::wmove(stdscr, y_ + 1 + static_cast<int>(i), x_ + 1);
      for (const auto& run : rows[i]) {
        const std::wstring text = wide(run.text);
        ::wattrset(stdscr, run.marker ? static_cast<int>(A_REVERSE) : static_cast<int>(A_NORMAL));
        ::waddnwstr(stdscr, text.c_str(), static_cast<int>(text.size()));
      }
      ::wattrset(stdscr, A_NORMAL);
    }
  }

  void put_cursor() const {
    const auto at = buffer_.cursor_on_screen();
    ::wmove(stdscr, y_ + 1 + at.row, x_ + 1 + at.column);
  }

  // Applies a key meant for the text; keys it has no use for are ignored.
  void handle(const Key& key, int ctrl_home, int ctrl_end) {
    if (key.function) {
      const int k = static_cast<int>(key.code);
      if (k == KEY_LEFT) buffer_.apply(EditKey::Left);
      else if (k == KEY_RIGHT) buffer_.apply(EditKey::Right);
      else if (k == KEY_UP) buffer_.apply(EditKey::Up);
      else if (k == KEY_DOWN) buffer_.apply(EditKey::Down);
      else if (k == KEY_HOME) buffer_.apply(EditKey::Home);
      else if (k == KEY_END) buffer_.apply(EditKey::End);
      else if (k == KEY_PPAGE) buffer_.apply(EditKey::PageUp);
      else if (k == KEY_NPAGE) buffer_.apply(EditKey::PageDown);
      else if (k == KEY_BACKSPACE) buffer_.apply(EditKey::Backspace);
      else if (k == KEY_DC) buffer_.apply(EditKey::Delete);
      else if (k == KEY_ENTER) buffer_.apply(EditKey::Newline);
      else if (ctrl_home != 0 && k == ctrl_home) buffer_.apply(EditKey::TextStart);
      else if (ctrl_end != 0 && k == ctrl_end) buffer_.apply(EditKey::TextEnd);
      return;
    }
    switch (key.code) {
      case RETURN:
      case LINE_FEED: buffer_.apply(EditKey::Newline); return;
      case DELETE_DEL:
      case BACKSPACE_BS: buffer_.apply(EditKey::Backspace); return;
      case CTRL_A: buffer_.apply(EditKey::Home); return;
      case CTRL_E: buffer_.apply(EditKey::End); return;
      case CTRL_D: buffer_.apply(EditKey::Delete); return;
      case CTRL_K: buffer_.apply(EditKey::KillToEnd); return;
      case CTRL_U: buffer_.apply(EditKey::KillToStart); return;
      default: break;
    }
    // Other control characters would only be typed by accident; printable ones are text.
    if (key.code >= SPACE && key.code != DELETE_DEL && !(key.code >= 0x80 && key.code < 0xA0))
      buffer_.insert(static_cast<char32_t>(key.code));
  }

  std::string text() const { return buffer_.text(); }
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
      wint_t code = 0;
      const int kind = next_key(code);
      if (redraw_after_interrupt) {
        redraw_after_interrupt = 0;
        ::clearok(curscr, TRUE);
      }
      if (kind == ERR) {
        if (errno == EINTR) continue;
        // No more input will come (the terminal went away): leave without writing anything.
        return Outcome::Cancelled;
      }
      const Key key{kind == KEY_CODE_YES, code};
      if (key.is_key(KEY_RESIZE) || key.is(CTRL_L)) {
        // Curses has taken the new size; everything is laid out and drawn again from it. Ctrl-L
        // asks for the same, for a screen something else has written over.
        ::clearok(curscr, TRUE);
        continue;
      }
      if (key.is(CTRL_C)) return Outcome::Interrupted;
      if (key.is(ESCAPE)) {
        if (alt_combination()) continue;
        if (confirm_discard_ || !(value_.changed() || description_.changed())) return Outcome::Cancelled;
        confirm_discard_ = true;
        continue;
      }
      confirm_discard_ = false;
      if (!fits_) continue;  // nothing of the form is shown, so no key may change it unseen
      if (key.is(TAB)) {
        focus_ = static_cast<Focus>((static_cast<int>(focus_) + 1) % 4);
      } else if (key.is_key(KEY_BTAB)) {
        focus_ = static_cast<Focus>((static_cast<int>(focus_) + 3) % 4);
      } else if (focus_ == Focus::Value) {
        value_.handle(key, ctrl_home_, ctrl_end_);
      } else if (focus_ == Focus::Description) {
        description_.handle(key, ctrl_home_, ctrl_end_);
      } else if (key.is(RETURN) || key.is(LINE_FEED) || key.is(SPACE) || key.is_key(KEY_ENTER)) {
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
  // The next key. The form is drawn first unless more keys are already waiting, so a burst
  // of keys (a paste arrives as one) is drawn once, at its end.
  int next_key(wint_t& code) {
    ::nodelay(stdscr, TRUE);
    errno = 0;
    const int waiting = ::wget_wch(stdscr, &code);
    ::nodelay(stdscr, FALSE);
    if (waiting != ERR) return waiting;
    draw();
    errno = 0;
    return ::wget_wch(stdscr, &code);
  }

  // Esc followed at once by more input is Alt with a key, or a key sequence curses does not
  // know; neither is a request to leave, and none of it is text.
  bool alt_combination() {
    bool more = false;
    ::nodelay(stdscr, TRUE);
    wint_t next = 0;
    while (::wget_wch(stdscr, &next) != ERR) more = true;
    ::nodelay(stdscr, FALSE);
    return more;
  }

  void draw() {
    ::werase(stdscr);
    const int lines = LINES;
    const int columns = COLS;
    // Two boxes share the height left by the buttons' row, up to MAX_BOX_HEIGHT each.
    const int box = std::min(MAX_BOX_HEIGHT, (lines - 1) / 2);
    fits_ = box >= MIN_BOX_HEIGHT && columns >= MIN_WIDTH;
    if (!fits_) {
      const std::u32string message = confirm_discard_
                                         ? U"Press Esc again to discard your changes, or any other key to go on."
                                         : U"The terminal is too small for the edit form. Make it larger, or press Esc.";
      for (int y = 0, shown = 0; y < lines && shown < static_cast<int>(message.size()); ++y) {
        const std::wstring part = fit(std::u32string_view(message).substr(static_cast<std::size_t>(shown)), columns);
        if (part.empty()) break;
        put(y, 0, part);
        shown += static_cast<int>(part.size());
      }
      ::curs_set(0);
      ::wrefresh(stdscr);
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
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) throw std::runtime_error("The edit form needs a terminal.");
  Outcome outcome = Outcome::Cancelled;
  EditResult result{false, value, description};
  {
    LocaleScope locale;
    // Registered first and restored last: whatever happens below, an interrupt puts back the
    // settings the terminal had before the form.
    TerminalRestore restore(STDIN_FILENO);
    InterruptScope interrupts;
    CursesScreen screen;
    Form form(name, value, description);
    outcome = form.run();
    if (outcome == Outcome::Accepted) result = {true, form.value(), form.description()};
  }
  if (outcome == Outcome::Interrupted) {
    // The terminal is back as it was; the interrupt now goes where any other prompt's would.
    ::raise(SIGINT);
  }
  return result;
}

}  // namespace zelko
