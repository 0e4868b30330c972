#pragma once
// The full-screen list `config list` opens. The left half of the terminal holds the names,
// between two status lines, and a command line underneath in the style of a mail reader;
// the right half holds the legend and a panel with the value and description of the name
// looked up last. Curses stays inside the implementation: callers hand in the names and a
// way to look one up, and get control back when the user quits.
//
// The screen opens with the focus on the command line, so what is typed first filters.
// Keys in the list: Up/k/Left and Down/j/Right move a line, u/d (and Page Up/Down) a page,
// g/Home and G/End to the first and last line; s, x, Space and Enter look the line up; Tab
// and Esc go to the command line; F asks for a text to find and L forgets it; n goes to the
// next line holding it and N/p to the previous one.
// On the command line, typing on a line that begins with "/" filters the names at once;
// Enter quits on a quit word, applies any other "/" line as a filter, then empties the line;
// Tab and Esc go back to the list. Ctrl-C closes the screen and interrupts the run as it
// would at any prompt. The terminal being resized (or Ctrl-L) redraws the screen.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelko {

inline constexpr std::string_view LIST_TOP_STATUS = "Zels";
inline constexpr std::string_view LIST_BOTTOM_STATUS = "Filter: </search-query> <quit>";
inline constexpr std::string_view LIST_LEGEND_TITLE = "Legend";
inline constexpr std::string_view LIST_VALUE_TITLE = "Parameter Value: ";

// The legend panel's lines, top to bottom.
const std::vector<std::string>& list_legend();

// A parameter's texts as the value panel shows them; either may be absent.
struct ParameterTexts {
  std::optional<std::string> value;
  std::optional<std::string> description;
};

// The value panel's lines for one parameter, none wider than `width` columns: the value after
// "    > ", and the description broken along word boundaries. Line breaks inside either text
// start new lines; further lines of the value are indented under its first.
std::vector<std::string> value_panel_lines(const ParameterTexts& texts, std::size_t width);

// `text` broken along word boundaries into lines of at most `width`, each of its own lines
// starting a new one; no lines for an empty text.
std::vector<std::string> broken_lines(const std::string& text, std::size_t width);

// The names that contain `text`, in their order; every name for an empty text.
std::vector<std::string> filter_names(const std::vector<std::string>& names, std::string_view text);

// What Enter on the command line asks for.
struct CommandLineAction {
  bool quit = false;
  // The filter to apply; nothing when the line asks for none.
  std::optional<std::string> filter;
  bool operator==(const CommandLineAction&) const = default;
};
// The filter a line holds as it is typed: the text after a leading "/".
std::optional<std::string> typed_filter(std::string_view line);
CommandLineAction command_line_action(std::string_view line);

// A cursor over a number of lines, with the part of them that fits the screen: the view
// scrolls to keep the cursor in it, and a taller view (or fewer lines) shows as many lines
// as it can rather than leaving rows empty.
class LineCursor {
 public:
  // The number of lines; the cursor stays on the last one when it was below them.
  void set_count(std::size_t count);
  // Back to the first line, scrolled to the top.
  void reset(std::size_t count);
  std::size_t cursor() const { return cursor_; }

  void up() { move_to(cursor_ == 0 ? 0 : cursor_ - 1); }
  void down() { move_to(cursor_ + 1); }
  void page_up() { move_to(cursor_ > height_ ? cursor_ - height_ : 0); }
  void page_down() { move_to(cursor_ + height_); }
  void first() { move_to(0); }
  void last() { move_to(count_ == 0 ? 0 : count_ - 1); }
  void move_to(std::size_t index);

  // The number of lines the screen shows (at least one).
  void set_height(std::size_t height);
  // The index of the first line the screen shows.
  std::size_t top() const { return top_; }

 private:
  std::size_t count_ = 0;
  std::size_t cursor_ = 0;
  std::size_t top_ = 0;
  std::size_t height_ = 1;
};

// The names shown and the cursor over them, with the part of the list that fits the screen.
class NameList {
 public:
  explicit NameList(std::vector<std::string> names);

  // Shows only the names containing `text` and puts the cursor on the first of them.
  void filter(std::string_view text);
  const std::vector<std::string>& shown() const { return shown_; }
  // The name under the cursor; nothing when no name is shown.
  std::optional<std::string> current() const;
  std::size_t cursor() const { return lines_.cursor(); }

  void up() { lines_.up(); }
  void down() { lines_.down(); }
  void page_up() { lines_.page_up(); }
  void page_down() { lines_.page_down(); }
  void first() { lines_.first(); }
  void last() { lines_.last(); }

  // The text to find; an empty one forgets it. Setting one moves the cursor to the first line
  // holding it, from the cursor's line on, when there is one.
  void find(std::string text);
  const std::string& find_text() const { return find_; }
  bool matches(std::size_t index) const;
  // The cursor moves to the next (previous) line holding the text to find; it stays when
  // there is none, or nothing to find.
  void next_match();
  void previous_match();

  // The number of lines the screen shows (at least one); the view scrolls to keep the cursor.
  void set_height(std::size_t height) { lines_.set_height(height); }
  // The index of the first line the screen shows.
  std::size_t top() const { return lines_.top(); }

 private:
  std::vector<std::string> all_;
  std::vector<std::string> shown_;
  LineCursor lines_;
  std::string find_;
};

class ListApp {
 public:
  // The texts of a name, or nothing when they could not be had (the panel then stays as it was).
  using Lookup = std::function<std::optional<ParameterTexts>(const std::string& name)>;

  // Shows the screen until a quit word is entered on the command line (or Ctrl-C is pressed,
  // or the terminal goes away). Throws std::runtime_error when standard input or output is
  // not a terminal, or the terminal cannot be driven.
  static void run(std::vector<std::string> names, const Lookup& lookup);
};

}  // namespace zelko
