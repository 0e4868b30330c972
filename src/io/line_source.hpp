#pragma once
// Where prompts read their answers. Questions go through a LineSource so that nothing above
// this layer touches the terminal, and tests can script the answers.
//
// Three kinds of line: a plain line (prompt printed, one line read), a hidden line (the same
// with echo off) and an editor line (GNU readline: word completion, a default already filled
// in, a prompt of coloured fragments, live colouring of the typed text). When standard input
// or output is not a terminal, every kind degrades to a plain line with no escape codes, so
// answers can be piped in; an empty piped line then stands for Enter on the pre-filled text.

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/word_completer.hpp"

namespace zelko {

// One piece of a prompt, tagged with a style such as "class:blue". An empty tag, or a class
// the style does not know, shows in the terminal's default colour.
struct PromptFragment {
  std::string style;
  std::string text;
};

// A prompt message: plain text or a list of tagged fragments.
class PromptText {
 public:
  PromptText(std::string text) : fragments_{{"", std::move(text)}} {}
  PromptText(const char* text) : PromptText(std::string(text)) {}
  PromptText(std::vector<PromptFragment> fragments) : fragments_(std::move(fragments)) {}
  PromptText(std::initializer_list<PromptFragment> fragments) : fragments_(fragments) {}

  const std::vector<PromptFragment>& fragments() const { return fragments_; }
  // The text without any styling.
  std::string plain() const;
  // Characters shown (UTF-8 code points).
  std::size_t length() const;
  PromptText& prepend(const std::string& text);
  PromptText& append(const std::string& text);

 private:
  std::vector<PromptFragment> fragments_;
};

// Class name -> "#rrggbb", as given by zelko_style().
using PromptStyle = std::map<std::string, std::string>;

// The display form of the typed line, escape codes included (e.g. ZelLexer::render). It must
// keep every typed character and add only zero-width escape sequences.
using LineColouring = std::function<std::string(const std::string&)>;

struct EditorRequest {
  PromptText prompt;
  std::optional<WordCompleter> completer;
  // Text already filled in and editable when the line starts.
  std::optional<std::string> initial;
  LineColouring colouring;
  std::optional<PromptStyle> style;
};

class LineSource {
 public:
  virtual ~LineSource() = default;
  // Each returns the line without its line break, or nothing when input has ended.
  virtual std::optional<std::string> plain_line(const std::string& prompt) = 0;
  virtual std::optional<std::string> hidden_line(const std::string& prompt) = 0;
  virtual std::optional<std::string> editor_line(const EditorRequest& request) = 0;
};

// "\x1b[38;2;r;g;bm" for "#rrggbb"; empty for anything else.
std::string foreground_from_hex(const std::string& hex);

// The prompt as readline takes it: each styled fragment wrapped in its 24-bit colour and a
// reset, the escape codes bracketed by RL_PROMPT_START_IGNORE / RL_PROMPT_END_IGNORE.
std::string editor_prompt(const PromptText& prompt, const std::optional<PromptStyle>& style);

// Reads from a terminal (by default standard input and output).
class TerminalLineSource final : public LineSource {
 public:
  explicit TerminalLineSource(std::FILE* in = stdin, std::FILE* out = stdout) : in_(in), out_(out) {}

  std::optional<std::string> plain_line(const std::string& prompt) override;
  std::optional<std::string> hidden_line(const std::string& prompt) override;
  std::optional<std::string> editor_line(const EditorRequest& request) override;

  // Whether editor lines use the line editor: both ends are terminals.
  bool interactive() const;

 private:
  std::optional<std::string> read_line();
  void write(const std::string& text);

  std::FILE* in_;
  std::FILE* out_;
};

// The source of the running process: standard input and output.
LineSource& terminal_line_source();

}  // namespace zelko
