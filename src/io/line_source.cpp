#include "io/line_source.hpp"

#include <termios.h>
#include <unistd.h>

#include <readline/readline.h>

#include "io/lazy_terminal.hpp"
// readline is opened on the first prompt: its variables are reached by address.
#define rl_attempted_completion_function ZELKO_LAZY_VARIABLE(readline, rl_attempted_completion_function)
#define rl_attempted_completion_over ZELKO_LAZY_VARIABLE(readline, rl_attempted_completion_over)
#define rl_catch_signals ZELKO_LAZY_VARIABLE(readline, rl_catch_signals)
#define rl_change_environment ZELKO_LAZY_VARIABLE(readline, rl_change_environment)
#define rl_completer_quote_characters ZELKO_LAZY_VARIABLE(readline, rl_completer_quote_characters)
#define rl_completer_word_break_characters ZELKO_LAZY_VARIABLE(readline, rl_completer_word_break_characters)
#define rl_completion_display_matches_hook ZELKO_LAZY_VARIABLE(readline, rl_completion_display_matches_hook)
#define rl_completion_entry_function ZELKO_LAZY_VARIABLE(readline, rl_completion_entry_function)
#define rl_completion_suppress_append ZELKO_LAZY_VARIABLE(readline, rl_completion_suppress_append)
#define rl_display_prompt ZELKO_LAZY_VARIABLE(readline, rl_display_prompt)
#define rl_end ZELKO_LAZY_VARIABLE(readline, rl_end)
#define rl_inhibit_completion ZELKO_LAZY_VARIABLE(readline, rl_inhibit_completion)
#define rl_instream ZELKO_LAZY_VARIABLE(readline, rl_instream)
#define rl_line_buffer ZELKO_LAZY_VARIABLE(readline, rl_line_buffer)
#define rl_outstream ZELKO_LAZY_VARIABLE(readline, rl_outstream)
#define rl_point ZELKO_LAZY_VARIABLE(readline, rl_point)
#define rl_readline_name ZELKO_LAZY_VARIABLE(readline, rl_readline_name)
#define rl_readline_state ZELKO_LAZY_VARIABLE(readline, rl_readline_state)
#define rl_redisplay_function ZELKO_LAZY_VARIABLE(readline, rl_redisplay_function)
#define rl_sort_completion_matches ZELKO_LAZY_VARIABLE(readline, rl_sort_completion_matches)
#define rl_startup_hook ZELKO_LAZY_VARIABLE(readline, rl_startup_hook)

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "io/terminal_restore.hpp"
#include "util/text.hpp"

namespace zelko {

namespace {

// Code points in UTF-8 text: every byte that is not a continuation byte starts one.
std::size_t code_points(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

// ---- prompt text ----

std::string PromptText::plain() const {
  std::string out;
  for (const auto& f : fragments_) out += f.text;
  return out;
}

std::size_t PromptText::length() const { return code_points(plain()); }

PromptText& PromptText::prepend(const std::string& text) {
  fragments_.insert(fragments_.begin(), PromptFragment{"", text});
  return *this;
}

PromptText& PromptText::append(const std::string& text) {
  fragments_.push_back(PromptFragment{"", text});
  return *this;
}

std::string foreground_from_hex(const std::string& hex) {
  if (hex.size() != 7 || hex[0] != '#') return {};
  std::string out = "\x1b[38;2;";
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = hex_value(hex[1 + 2 * i]);
    const int lo = hex_value(hex[2 + 2 * i]);
    if (hi < 0 || lo < 0) return {};
    out += std::to_string(hi * 16 + lo);
    out += i < 2 ? ';' : 'm';
  }
  return out;
}

std::string editor_prompt(const PromptText& prompt, const std::optional<PromptStyle>& style) {
  static constexpr std::string_view CLASS_TAG = "class:";
  std::string out;
  for (const auto& f : prompt.fragments()) {
    std::string colour;
    if (style && f.style.starts_with(CLASS_TAG)) {
      auto it = style->find(f.style.substr(CLASS_TAG.size()));
      if (it != style->end()) colour = foreground_from_hex(it->second);
    }
    // The fragments quote names and values: only the colours around them may be escape codes.
    const std::string text = terminal_safe(f.text);
    if (colour.empty()) {
      out += text;
      continue;
    }
    // readline must not count the escape codes as prompt width.
    out += RL_PROMPT_START_IGNORE + colour + RL_PROMPT_END_IGNORE;
    out += text;
    out += std::string(1, RL_PROMPT_START_IGNORE) + "\x1b[39m" + RL_PROMPT_END_IGNORE;
  }
  return out;
}

// ---- terminal ----

namespace {

// Terminal layout of the editor line while the colouring redisplay draws it. Rows count from
// the row where the last line of the prompt starts.
struct Layout {
  bool started = false;  // the prompt's earlier lines have been written
  int cursor_row = 0;
  int end_row = 0;
};

// The read in progress: readline's hooks are plain functions, so they find their request here.
struct EditorSession {
  const EditorRequest* request = nullptr;
  Layout layout;
};

EditorSession* active_session = nullptr;

std::string strip_ignore_markers(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text)
    if (ch != RL_PROMPT_START_IGNORE && ch != RL_PROMPT_END_IGNORE) out += ch;
  return out;
}

// Visible width of a prompt: code points outside the \001...\002 brackets.
int prompt_width(const std::string& text) {
  int width = 0;
  bool hidden = false;
  for (char ch : text) {
    if (ch == RL_PROMPT_START_IGNORE) hidden = true;
    else if (ch == RL_PROMPT_END_IGNORE) hidden = false;
    else if (!hidden && (static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string csi(int n, char command) { return "\x1b[" + std::to_string(n) + command; }

void emit(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), rl_outstream);
  std::fflush(rl_outstream);
}

int screen_columns() {
  int rows = 0, cols = 0;
  rl_get_screen_size(&rows, &cols);
  return cols > 0 ? cols : 80;
}

// Draws the prompt's last line and the coloured line, then puts the cursor at point. The
// layout is recomputed from scratch each time, so long lines that wrap are redrawn whole.
void colouring_redisplay() {
  EditorSession& s = *active_session;
  const std::string prompt = rl_display_prompt ? rl_display_prompt : "";
  const auto newline = prompt.rfind('\n');
  const std::string last_line = newline == std::string::npos ? prompt : prompt.substr(newline + 1);

  std::string out;
  if (!s.layout.started) {
    if (newline != std::string::npos) out += strip_ignore_markers(prompt.substr(0, newline + 1));
    s.layout = Layout{true, 0, 0};
  } else if (s.layout.cursor_row > 0) {
    out += csi(s.layout.cursor_row, 'A');
  }
  const std::string line(rl_line_buffer, static_cast<std::size_t>(rl_end));
  out += "\r\x1b[J";
  out += strip_ignore_markers(last_line);
  out += s.request->colouring(terminal_safe(line));

  const int cols = screen_columns();
  const int plen = prompt_width(last_line);
  const int total = plen + static_cast<int>(code_points(line));
  const int at = plen + static_cast<int>(code_points(line.substr(0, static_cast<std::size_t>(rl_point))));
  int end_row = total / cols;
  if (total > 0 && total % cols == 0) {
    // The terminal holds the cursor in the last column until the next character; start the
    // next row explicitly so the arithmetic below holds.
    out += "\r\n";
  }
  const int target_row = at / cols;
  const int target_col = at % cols;
  if (at != total) {
    if (end_row > target_row) out += csi(end_row - target_row, 'A');
    out += '\r';
    if (target_col > 0) out += csi(target_col, 'C');
  }
  s.layout.cursor_row = target_row;
  s.layout.end_row = end_row;
  emit(out);
}

// Moves below the typed line (the colouring redisplay knows where that is).
void leave_line() {
  EditorSession& s = *active_session;
  std::string out;
  if (s.layout.end_row > s.layout.cursor_row) out += csi(s.layout.end_row - s.layout.cursor_row, 'B');
  emit(out);
  s.layout.cursor_row = s.layout.end_row;
}

void show_matches_below(char** matches, int count, int longest) {
  leave_line();
  rl_display_match_list(matches, count, longest);
  // The list ends on a fresh row: draw the prompt's last line again there.
  active_session->layout = Layout{true, 0, 0};
  rl_forced_update_display();
}

char* no_entries(const char*, int) { return nullptr; }

char* copy_text(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

char** complete_words(const char*, int start, int end) {
  rl_attempted_completion_over = 1;  // never fall back to file names
  rl_completion_suppress_append = 1;
  const WordCompleter& completer = *active_session->request->completer;
  const std::string word(rl_line_buffer + start, static_cast<std::size_t>(end - start));
  const auto found = completer.candidates(word);
  if (found.empty()) return nullptr;
  auto** matches = static_cast<char**>(std::malloc((found.size() + 2) * sizeof(char*)));
  matches[0] = copy_text(WordCompleter::replacement(word, found));
  std::size_t n = 1;
  if (found.size() > 1)
    for (const auto& f : found) matches[n++] = copy_text(f);
  matches[n] = nullptr;
  return matches;
}

int insert_initial_text() {
  const auto& initial = active_session->request->initial;
  if (initial) rl_insert_text(initial->c_str());
  return 0;
}

// Everything one read changes in readline, put back when the read ends so the next prompt
// starts clean (no completer or colouring leaks from one question into the next).
class ReadlineState {
 public:
  ReadlineState(std::FILE* in, std::FILE* out) {
    saved_.in = rl_instream;
    saved_.out = rl_outstream;
    saved_.attempted = rl_attempted_completion_function;
    saved_.entry = rl_completion_entry_function;
    saved_.breaks = rl_completer_word_break_characters;
    saved_.quotes = rl_completer_quote_characters;
    saved_.startup = rl_startup_hook;
    saved_.redisplay = rl_redisplay_function;
    saved_.display_matches = rl_completion_display_matches_hook;
    saved_.catch_signals = rl_catch_signals;
    saved_.sort = rl_sort_completion_matches;
    saved_.inhibit = rl_inhibit_completion;

    rl_instream = in;
    rl_outstream = out;
    rl_readline_name = "zelko";
    rl_change_environment = 0;
    if (!(rl_readline_state & RL_STATE_INITIALIZED)) rl_initialize();
    for (const char* name : VARIABLES) {
      const char* value = rl_variable_value(name);
      variables_.emplace_back(name, value ? value : "off");
    }
  }

  ~ReadlineState() {
    for (const auto& [name, value] : variables_) rl_variable_bind(name.c_str(), value.c_str());
    rl_instream = saved_.in;
    rl_outstream = saved_.out;
    rl_attempted_completion_function = saved_.attempted;
    rl_completion_entry_function = saved_.entry;
    rl_completer_word_break_characters = saved_.breaks;
    rl_completer_quote_characters = saved_.quotes;
    rl_startup_hook = saved_.startup;
    rl_redisplay_function = saved_.redisplay;
    rl_completion_display_matches_hook = saved_.display_matches;
    rl_catch_signals = saved_.catch_signals;
    rl_sort_completion_matches = saved_.sort;
    rl_inhibit_completion = saved_.inhibit;
  }

  ReadlineState(const ReadlineState&) = delete;
  ReadlineState& operator=(const ReadlineState&) = delete;

  // The readline variables a read sets; their previous values come back afterwards.
  static constexpr const char* VARIABLES[] = {"show-all-if-ambiguous", "enable-bracketed-paste"};

 private:
  struct {
    std::FILE* in;
    std::FILE* out;
    rl_completion_func_t* attempted;
    rl_compentry_func_t* entry;
    const char* breaks;
    const char* quotes;
    rl_hook_func_t* startup;
    rl_voidfunc_t* redisplay;
    rl_compdisp_func_t* display_matches;
    int catch_signals;
    int sort;
    int inhibit;
  } saved_{};
  std::vector<std::pair<std::string, std::string>> variables_;
};

// Clears the active session pointer on every way out of a read.
struct SessionScope {
  explicit SessionScope(EditorSession& s) { active_session = &s; }
  ~SessionScope() { active_session = nullptr; }
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;
};

}  // namespace

bool TerminalLineSource::interactive() const { return ::isatty(::fileno(in_)) && ::isatty(::fileno(out_)); }

void TerminalLineSource::write(const std::string& text) {
  // Messages printed through std::cout must appear before the prompt.
  std::cout.flush();
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

std::optional<std::string> TerminalLineSource::read_line() {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  const ssize_t n = ::getline(&buffer, &capacity, in_);
  if (n < 0) {
    std::free(buffer);
    return std::nullopt;
  }
  std::string line(buffer, static_cast<std::size_t>(n));
  std::free(buffer);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> TerminalLineSource::plain_line(const std::string& prompt) {
  write(prompt);
  auto line = read_line();
  if (!line && ::isatty(::fileno(out_))) write("\n");
  return line;
}

std::optional<std::string> TerminalLineSource::hidden_line(const std::string& prompt) {
  write(prompt);
  std::optional<std::string> line;
  {
    const int fd = ::fileno(in_);
    TerminalRestore restore(fd);
    if (restore.active()) {
      termios quiet = restore.saved();
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(fd, TCSADRAIN, &quiet);
    }
    line = read_line();
  }
  // The Enter that ended the line was not echoed either.
  if (::isatty(::fileno(out_))) write("\n");
  return line;
}

std::optional<std::string> TerminalLineSource::editor_line(const EditorRequest& request) {
  if (!interactive()) {
    // As at the terminal, where Enter alone accepts the text already filled in.
    auto line = plain_line(terminal_safe(request.prompt.plain()));
    if (line && line->empty() && request.initial) return request.initial;
    return line;
  }

  std::cout.flush();
  std::fflush(out_);
  EditorSession session;
  session.request = &request;
  char* raw = nullptr;
  {
    // readline switches the terminal to raw mode; an interrupt must find it restored.
    TerminalRestore restore(::fileno(in_));
    ReadlineState state(in_, out_);
    SessionScope scope(session);

    // readline puts the terminal back on an interrupt (or a termination request) and then
    // hands the signal on to the process's own handler, which ends the run.
    rl_catch_signals = 1;
    rl_variable_bind("enable-bracketed-paste", "off");
    rl_variable_bind("show-all-if-ambiguous", "on");
    rl_sort_completion_matches = 0;
    rl_startup_hook = request.initial ? insert_initial_text : nullptr;
    rl_completion_entry_function = no_entries;
    rl_completer_quote_characters = nullptr;
    if (request.completer) {
      rl_inhibit_completion = 0;
      rl_attempted_completion_function = complete_words;
      rl_completer_word_break_characters = request.completer->sentence ? "" : " \t";
    } else {
      // Without a completer, Tab is an ordinary character, as typed.
      rl_inhibit_completion = 1;
      rl_attempted_completion_function = nullptr;
    }
    if (request.colouring) {
      rl_redisplay_function = colouring_redisplay;
      rl_completion_display_matches_hook = show_matches_below;
    } else {
      rl_redisplay_function = rl_redisplay;
      rl_completion_display_matches_hook = nullptr;
    }

    raw = readline(editor_prompt(request.prompt, request.style).c_str());
    // readline ends only the lines it drew itself.
    if (request.colouring) {
      leave_line();
      emit("\r\n");
    }
  }
  if (!raw) {
    // End of input leaves the cursor after the prompt; later messages start on their own line.
    if (!request.colouring) write("\n");
    return std::nullopt;
  }
  std::string line(raw);
  std::free(raw);
  return line;
}

LineSource& terminal_line_source() {
  static TerminalLineSource source;
  return source;
}

}  // namespace zelko
