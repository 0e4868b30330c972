#pragma once
// Paragraphs and framed headings in fixed colour roles, with the "[[ ]]" highlight mark-up.
// Every message is for a person and often quotes names, values and user names that anyone
// who may write a parameter chose: it is printed through terminal_safe (util/text.hpp), so
// only the colours of the roles reach the terminal as escape codes.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/color.hpp"

namespace zelko {

inline constexpr std::size_t MAX_LINE_LENGTH = 52;

// Breaks text into lines of at most max_length characters, preferring the last space.
std::vector<std::string> to_lines(const std::string& text, std::size_t max_length = MAX_LINE_LENGTH);

// Replaces "[[" with reset+highlight and "]]" with reset+text colour (both vanish with colours off),
// except inside text quoted with `literal`; all other text goes through terminal_safe.
std::string highlight(const std::string& message, const std::string& text_color, const std::string& highlight_color,
                      const std::string& reset);

// A value, description or user name quoted into a message as it is: "[[" and "]]" inside it
// are brackets, not mark-up, so a JSON value such as [[1, 2], [3, 4]] is shown whole. Only for
// messages printed through Output or highlight.
std::string literal(std::string_view text);

// One message being printed. Lines and the dash rule are computed once, on first use.
class Notification {
 public:
  Notification(std::string message, const Color& c) : message_(std::move(message)), c_(c) {}
  const std::vector<std::string>& lines();
  const std::string& dashes();
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  const Color& c_;
  std::optional<std::vector<std::string>> lines_;
  std::optional<std::string> dashes_;
};

class Output {
 public:
  // Plain, to std::cout.
  Output() : Output(Color()) {}
  // Tests redirect printing; by default everything goes to std::cout.
  explicit Output(const Color& colours, std::ostream& out = std::cout);

  void notify_h2(const std::string& message) const;
  void warn_h2(const std::string& message) const;
  void success_h2(const std::string& message) const;
  void error_h2(const std::string& message) const;
  void print_h2(const std::string& message) const;

  void notify(const std::string& message) const;
  void warn(const std::string& message) const;
  void success(const std::string& message) const;
  void error(const std::string& message) const;
  void print(const std::string& message) const;

  const Color& colors() const { return c_; }

 private:
  void heading(const std::string& message, const std::string& dash, const std::string& text,
               const std::string& hl) const;
  void paragraph(const std::string& message, const std::string& text, const std::string& hl) const;

  Color c_;
  std::ostream* out_;
};

}  // namespace zelko
