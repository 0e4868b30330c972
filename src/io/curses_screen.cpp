#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <string>

#include "io/terminal_restore.hpp"
#include "util/text.hpp"

// Last: see the header.
#include "io/curses_screen.hpp"

namespace zelko::screen {

namespace {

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
// settings, end the line, status 130). Everything it touches is set up before it can run.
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
  explicit CursesScreen(const std::string& what) {
    // Whatever the program printed before must reach the terminal before curses draws.
    std::cout.flush();
    std::fflush(stdout);
    screen_ = ::newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) throw unusable_terminal(what);
    ::set_term(screen_);
    // Without cursor addressing (TERM=dumb, an editor's shell buffer) the form would be drawn
    // as a stream of characters.
    const char* cup = ::tigetstr("cup");
    if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
      ::endwin();
      ::delscreen(screen_);
      throw unusable_terminal(what);
    }
    ::raw();
    ::noecho();
    ::nonl();
    ::keypad(stdscr, TRUE);
    // Esc on its own is a key of the forms; a short wait is enough to tell it from the start
    // of a key's sequence.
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
  static std::runtime_error unusable_terminal(const std::string& what) {
    const char* term = std::getenv("TERM");
    return std::runtime_error(what + " cannot use this terminal (TERM=" + (term ? term : "") + ").");
  }

  SCREEN* screen_ = nullptr;
};

}  // namespace

void show(const std::string& what, const std::function<bool()>& form) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) throw std::runtime_error(what + " needs a terminal.");
  bool interrupted = false;
  {
    LocaleScope locale;
    // Registered first and restored last: whatever happens below, an interrupt puts back the
    // settings the terminal had before the form.
    TerminalRestore restore(STDIN_FILENO);
    InterruptScope interrupts;
    CursesScreen screen(what);
    interrupted = form();
  }
  if (interrupted) ::raise(SIGINT);
}

std::optional<Key> next_key(const std::function<void()>& draw) {
  for (;;) {
    wint_t code = 0;
    ::nodelay(stdscr, TRUE);
    errno = 0;
    int kind = ::wget_wch(stdscr, &code);
    ::nodelay(stdscr, FALSE);
    if (kind == ERR) {
      draw();
      errno = 0;
      kind = ::wget_wch(stdscr, &code);
    }
    if (redraw_after_interrupt) {
      redraw_after_interrupt = 0;
      ::clearok(curscr, TRUE);
    }
    if (kind == ERR) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    const Key key{kind == KEY_CODE_YES, code};
    if (key.is_key(KEY_RESIZE) || key.is(CTRL_L)) {
      // Everything is laid out and drawn again from the new size; Ctrl-L asks for the same,
      // for a screen something else has written over.
      ::clearok(curscr, TRUE);
      continue;
    }
    return key;
  }
}

bool alt_combination() {
  bool more = false;
  ::nodelay(stdscr, TRUE);
  wint_t next = 0;
  while (::wget_wch(stdscr, &next) != ERR) more = true;
  ::nodelay(stdscr, FALSE);
  return more;
}

std::optional<EditKey> edit_key(const Key& key, int ctrl_home, int ctrl_end) {
  if (key.function) {
    const int k = static_cast<int>(key.code);
    if (k == KEY_LEFT) return EditKey::Left;
    if (k == KEY_RIGHT) return EditKey::Right;
    if (k == KEY_UP) return EditKey::Up;
    if (k == KEY_DOWN) return EditKey::Down;
    if (k == KEY_HOME) return EditKey::Home;
    if (k == KEY_END) return EditKey::End;
    if (k == KEY_PPAGE) return EditKey::PageUp;
    if (k == KEY_NPAGE) return EditKey::PageDown;
    if (k == KEY_BACKSPACE) return EditKey::Backspace;
    if (k == KEY_DC) return EditKey::Delete;
    if (k == KEY_ENTER) return EditKey::Newline;
    if (ctrl_home != 0 && k == ctrl_home) return EditKey::TextStart;
    if (ctrl_end != 0 && k == ctrl_end) return EditKey::TextEnd;
    return std::nullopt;
  }
  switch (key.code) {
    case RETURN:
    case LINE_FEED: return EditKey::Newline;
    case DELETE_DEL:
    case BACKSPACE_BS: return EditKey::Backspace;
    case CTRL_A: return EditKey::Home;
    case CTRL_E: return EditKey::End;
    case CTRL_D: return EditKey::Delete;
    case CTRL_K: return EditKey::KillToEnd;
    case CTRL_U: return EditKey::KillToStart;
    default: return std::nullopt;
  }
}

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

void put(int y, int x, const std::wstring& text, attr_t attributes) {
  ::wattrset(stdscr, static_cast<int>(attributes));
  ::mvwaddnwstr(stdscr, y, x, text.c_str(), static_cast<int>(text.size()));
  ::wattrset(stdscr, A_NORMAL);
}

void draw_box(int y, int x, int height, int width, std::u32string_view title, const BoxLook& look) {
  ::wattrset(stdscr, static_cast<int>(look.border));
  ::mvwaddch(stdscr, y, x, ACS_ULCORNER);
  ::mvwhline(stdscr, y, x + 1, ACS_HLINE, width - 2);
  ::mvwaddch(stdscr, y, x + width - 1, ACS_URCORNER);
  ::mvwvline(stdscr, y + 1, x, ACS_VLINE, height - 2);
  ::mvwvline(stdscr, y + 1, x + width - 1, ACS_VLINE, height - 2);
  ::mvwaddch(stdscr, y + height - 1, x, ACS_LLCORNER);
  ::mvwhline(stdscr, y + height - 1, x + 1, ACS_HLINE, width - 2);
  ::mvwaddch(stdscr, y + height - 1, x + width - 1, ACS_LRCORNER);
  if (look.more_above) ::mvwaddch(stdscr, y, x + width - 3, ACS_UARROW);
  if (look.more_below) ::mvwaddch(stdscr, y + height - 1, x + width - 3, ACS_DARROW);
  ::wattrset(stdscr, A_NORMAL);

  std::u32string shown = U" ";
  shown += title;
  if (shown.back() != U' ') shown += U' ';
  put(y, x + 2, fit(shown, width - 5), look.title);
}

std::u32string displayable(std::string_view utf8) {
  std::u32string out = EditBuffer::decode(utf8);
  for (char32_t& c : out) {
    if (c == U'\t') c = U' ';
    else if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c < 0xE000) || is_bidi_control(c)) c = 0xFFFD;
  }
  return out;
}

void draw_panel(int y, int x, int height, int width, std::string_view title, const std::vector<std::string>& text) {
  const int rows = height - 2;
  draw_box(y, x, height, width, displayable(title), {A_NORMAL, A_BOLD, false, static_cast<int>(text.size()) > rows});
  for (int row = 0; row < rows && row < static_cast<int>(text.size()); ++row)
    put(y + 1 + row, x + 1, fit(displayable(text[static_cast<std::size_t>(row)]), width - 2));
}

void show_message(std::u32string_view message) {
  for (int y = 0, shown = 0; y < LINES && shown < static_cast<int>(message.size()); ++y) {
    const std::wstring part = fit(message.substr(static_cast<std::size_t>(shown)), COLS);
    if (part.empty()) break;
    put(y, 0, part);
    shown += static_cast<int>(part.size());
  }
  ::curs_set(0);
  ::wrefresh(stdscr);
}

}  // namespace zelko::screen
