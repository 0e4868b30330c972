/*
 * Shows names in a full-screen curses list where the user filters, searches and looks one up to
 * read its value and description. ListApp::run builds a form whose loop takes one key at a time
 * and hands it to the handler of the focused part; the handlers change only state, and draw paints
 * the whole screen again from that state. NameList holds the full list, the filtered copy and the
 * search text, while LineCursor keeps the cursor inside the visible window. The text helpers at
 * the top do no drawing. Draw also decides whether the form fits, and the loop ignores keys other
 * than Ctrl-C while it does not.
 */
#include "io/list_form.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/edit_buffer.hpp"
#include "io/output.hpp"

// Last: see the header.
#include "io/curses_screen.hpp"

namespace zelko {

namespace {

constexpr std::string_view VALUE_LEAD = "    > ";
constexpr std::array<std::string_view, 7> QUIT_WORDS = {":q", "quit", "exit", ":wq", "q", "/quit", "/q"};

}  // namespace

// The number of lines here sets the layout: 10 lines make a legend panel 12 rows high with its
// borders, and with a 3-row value panel the form needs at least 15 rows. Adding a line raises that
// minimum.
const std::vector<std::string>& list_legend() {
  static const std::vector<std::string> legend = {
      "",
      "< TAB > - Swap between Select / Filter",
      "< s, ENTER > - Select + Lookup a zel.",
      "< \u2191, k > - Up",
      "< \u2193, j > - Down",
      "< u > - Page Up",
      "< d > - Page Down",
      "< F > - Find - Select window only",
      "< q, Esc > - Quit",
      "",
  };
  return legend;
}

// Splits at line breaks first and then cuts each part to the width, which is raised to 1 if it is
// 0. Empty text gives no lines at all, which value_panel_lines relies on to notice a missing
// value.
std::vector<std::string> broken_lines(const std::string& text, std::size_t width) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    const auto pieces = to_lines(text.substr(start, end == std::string::npos ? std::string::npos : end - start),
                                 std::max<std::size_t>(width, 1));
    // A part without text still takes a row, so the blank line in "a\n\nb" is kept.
    if (pieces.empty()) out.emplace_back();
    out.insert(out.end(), pieces.begin(), pieces.end());
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// The value is cut 6 columns narrower than the panel text, because its first line carries the lead
// and the others an equal indent: a width of 20 leaves 14 for the value. The description uses the
// full width.
std::vector<std::string> value_panel_lines(const ParameterTexts& texts, std::size_t width) {
  std::vector<std::string> lines = {"", "Value: "};
  const std::string indent(VALUE_LEAD.size(), ' ');
  const auto value =
      broken_lines(texts.value.value_or(""), width > VALUE_LEAD.size() ? width - VALUE_LEAD.size() : 1);
  if (value.empty()) lines.emplace_back(VALUE_LEAD);
  for (std::size_t i = 0; i < value.size(); ++i) lines.push_back((i == 0 ? std::string(VALUE_LEAD) : indent) + value[i]);
  for (const char* line : {"", "Description: ", "---", ""}) lines.emplace_back(line);
  for (auto& line : broken_lines(texts.description.value_or(""), width)) lines.push_back(std::move(line));
  return lines;
}

// Case-sensitive substring match that keeps the order of the names. Empty text is found in every
// name, so it brings back the whole list.
std::vector<std::string> filter_names(const std::vector<std::string>& names, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& name : names)
    if (name.find(text) != std::string::npos) out.push_back(name);
  return out;
}

// "/db" gives the filter "db" and "/" alone gives an empty filter, which shows all names. Without
// the slash there is no filter, and callers then leave the list as it is.
std::optional<std::string> typed_filter(std::string_view line) {
  if (line.empty() || line.front() != '/') return std::nullopt;
  return std::string(line.substr(1));
}

// Quit words are tested first and must match the whole line, so "/q" quits on Enter instead of
// filtering by "q".
CommandLineAction command_line_action(std::string_view line) {
  if (std::find(QUIT_WORDS.begin(), QUIT_WORDS.end(), line) != QUIT_WORDS.end()) return {true, std::nullopt};
  return {false, typed_filter(line)};
}

// ---- the list ----

void LineCursor::set_count(std::size_t count) {
  count_ = count;
  move_to(cursor_);
}

void LineCursor::reset(std::size_t count) {
  count_ = count;
  cursor_ = 0;
  top_ = 0;
}

void LineCursor::set_height(std::size_t height) {
  height_ = std::max<std::size_t>(height, 1);
  move_to(cursor_);
}

// Clamps the cursor to the list, then scrolls the window just far enough to show it. With 10
// names, height 4 and top 0, moving to 6 sets top to 6 + 1 - 4 = 3, so rows 3 to 6 show. The last
// line pulls the window back when the list got shorter or the window taller, so no rows stay blank
// while names are hidden above.
void LineCursor::move_to(std::size_t index) {
  cursor_ = count_ == 0 ? 0 : std::min(index, count_ - 1);
  if (cursor_ < top_) top_ = cursor_;
  if (cursor_ >= top_ + height_) top_ = cursor_ + 1 - height_;
  top_ = std::min(top_, count_ > height_ ? count_ - height_ : 0);
}

// The filtered copy is made from all_, so all_ must be declared before shown_ in the class.
NameList::NameList(std::vector<std::string> names) : all_(std::move(names)), shown_(all_) {
  lines_.reset(shown_.size());
}

// Filters the full list and not the current selection, so deleting a letter brings names back. The
// cursor returns to the first name.
void NameList::filter(std::string_view text) {
  shown_ = filter_names(all_, text);
  lines_.reset(shown_.size());
}

std::optional<std::string> NameList::current() const {
  if (shown_.empty()) return std::nullopt;
  return shown_[lines_.cursor()];
}

// Starts at the cursor itself, so a current name that matches stays selected. The search does not
// wrap round; without a match the cursor stays put, but the text is kept for matches().
void NameList::find(std::string text) {
  find_ = std::move(text);
  for (std::size_t i = lines_.cursor(); i < shown_.size(); ++i) {
    if (matches(i)) {
      lines_.move_to(i);
      return;
    }
  }
}

// The test for empty text is needed because find would report an empty string in every name.
bool NameList::matches(std::size_t index) const {
  return !find_.empty() && index < shown_.size() && shown_[index].find(find_) != std::string::npos;
}

void NameList::next_match() {
  for (std::size_t i = lines_.cursor() + 1; i < shown_.size(); ++i) {
    if (matches(i)) {
      lines_.move_to(i);
      return;
    }
  }
}

void NameList::previous_match() {
  // Tests before decrementing, so from 3 it visits 2, 1 and 0, and at 0 it stops without wrapping
  // the unsigned index.
  for (std::size_t i = lines_.cursor(); i-- > 0;) {
    if (matches(i)) {
      lines_.move_to(i);
      return;
    }
  }
}

// ---- the screen ----

namespace {

using namespace screen;

// The legend, two panel borders, and a panel with at least one line of text.
int min_lines() { return static_cast<int>(list_legend().size()) + 2 + 3; }
// Half the columns less 4 must reach this width, so the form needs at least 32 columns.
constexpr int MIN_PANEL_WIDTH = 12;

enum class Focus { List, CommandLine, Find };

class ZelkoListForm {
 public:
  ZelkoListForm(std::vector<std::string> names, const ListApp::Lookup& lookup)
      : names_(std::move(names)), lookup_(lookup), command_line_("/") {}

  // True when the form was left with Ctrl-C.
  bool run() {
    ctrl_home_ = extended_key("kHOM5");
    ctrl_end_ = extended_key("kEND5");
    for (;;) {
      const auto next = next_key([this] { draw(); });
      if (!next) return false;
      const Key key = *next;
      // Tested before fits_, so Ctrl-C still leaves when the terminal is too small.
      if (key.is(CTRL_C)) return true;
      // Otherwise this Escape would quit the list or leave the line being typed.
      if (key.is(ESCAPE) && alt_combination()) continue;
      if (!fits_) continue;  // nothing of the form is shown, so no key may change it unseen
      switch (focus_) {
        case Focus::List:
          if (on_list_key(key)) return false;
          break;
        case Focus::CommandLine:
          if (on_command_key(key)) return false;
          break;
        case Focus::Find: on_find_key(key); break;
      }
    }
  }

 private:
  // True when the user asked to quit.
  bool on_list_key(const Key& key) {
    // Keys typed ahead of a redraw page by the terminal's present size.
    names_.set_height(static_cast<std::size_t>(list_height()));
    const auto is = [&key](char c) { return key.is(static_cast<wint_t>(c)); };
    if (key.is_key(KEY_UP) || key.is_key(KEY_LEFT) || is('k')) names_.up();
    else if (key.is_key(KEY_DOWN) || key.is_key(KEY_RIGHT) || is('j')) names_.down();
    else if (key.is_key(KEY_PPAGE) || is('u')) names_.page_up();
    else if (key.is_key(KEY_NPAGE) || is('d')) names_.page_down();
    else if (key.is_key(KEY_HOME) || is('g')) names_.first();
    else if (key.is_key(KEY_END) || is('G')) names_.last();
    else if (key.is_enter() || is('s') || is('x') || key.is(SPACE)) look_up();
    else if (is('q') || key.is(ESCAPE)) return true;
    else if (key.is(TAB) || key.is_key(KEY_BTAB)) focus_ = Focus::CommandLine;
    else if (is('F')) {
      // Only the typed line starts empty. The earlier search stays in names_ until Enter, so
      // Escape keeps its matches, while Enter on an empty line clears them.
      find_line_ = EditBuffer();
      focus_ = Focus::Find;
    } else if (is('L')) names_.find("");
    else if (is('n')) names_.next_match();
    else if (is('N') || is('p')) names_.previous_match();
    return false;
  }

  // True when the user asked to quit.
  bool on_command_key(const Key& key) {
    if (key.is_enter()) {
      const auto action = command_line_action(command_line_.text());
      if (action.quit) return true;
      if (action.filter) names_.filter(*action.filter);
      // The constructor's "/" is not put back: the filter stays in force, and a new one must be
      // typed with its slash.
      command_line_ = EditBuffer();
      return false;
    }
    if (key.is(TAB) || key.is_key(KEY_BTAB) || key.is(ESCAPE)) {
      focus_ = Focus::List;
      return false;
    }
    const std::string before = command_line_.text();
    edit(command_line_, key);
    const std::string after = command_line_.text();
    // Filtering resets the list cursor, so a key that only moves within the line must not filter
    // again.
    if (after != before) {
      if (const auto text = typed_filter(after)) names_.filter(*text);
    }
    return false;
  }

  void on_find_key(const Key& key) {
    if (key.is_enter()) names_.find(find_line_.text());
    if (key.is_enter() || key.is(ESCAPE) || key.is(TAB) || key.is_key(KEY_BTAB)) {
      focus_ = Focus::List;
      return;
    }
    edit(find_line_, key);
  }

  // One line of text: keys that would start a new line are not for it.
  void edit(EditBuffer& line, const Key& key) const {
    const auto action = edit_key(key, ctrl_home_, ctrl_end_);
    if (action && *action != EditKey::Newline) line.apply(*action);
    else if (!action && key.is_text()) line.insert(static_cast<char32_t>(key.code));
  }

  void look_up() {
    // A filter that matches nothing leaves no current name, and the key then does nothing.
    const auto name = names_.current();
    if (!name) return;
    // Nothing found leaves the panel as it was: it must never show one name with another's texts.
    if (auto texts = lookup_(*name)) shown_ = std::make_pair(*name, std::move(*texts));
  }

  void draw() {
    ::werase(stdscr);
    const int lines = LINES;
    const int columns = COLS;
    const int half = columns / 2;
    const int panel_width = half - 4;
    fits_ = lines >= min_lines() && panel_width >= MIN_PANEL_WIDTH;
    if (!fits_) {
      show_message(U"The terminal is too small for the list. Make it larger, or press Ctrl-C to leave.");
      return;
    }

    // The left half: status, names, status, command line.
    draw_status(0, half, LIST_TOP_STATUS);
    // The height must be set before top() is read below, so that the window follows a resized
    // terminal.
    names_.set_height(static_cast<std::size_t>(list_height()));
    const auto& shown = names_.shown();
    for (int row = 0; row < list_height(); ++row) {
      const std::size_t index = names_.top() + static_cast<std::size_t>(row);
      if (index >= shown.size()) break;
      attr_t look = names_.matches(index) ? A_BOLD : A_NORMAL;
      if (index == names_.cursor()) look |= focus_ == Focus::List ? A_REVERSE : A_UNDERLINE;
      put(1 + row, 0, fit(displayable(shown[index]), half), look);
    }
    draw_status(lines - 2, half, LIST_BOTTOM_STATUS);
    const int command_row = lines - 1;
    std::u32string prompt = focus_ == Focus::Find ? U"Find: " : U"";
    EditBuffer& line = focus_ == Focus::Find ? find_line_ : command_line_;
    const int prompt_width = static_cast<int>(prompt.size());
    // Keeps one column free for the cursor after the last character: with 80 columns the half is
    // 40, and "Find: " leaves 33.
    line.set_view(std::max(half - prompt_width - 1, 1), 1);
    put(command_row, 0, wide(prompt), A_BOLD);
    ::wmove(stdscr, command_row, prompt_width);
    for (const auto& row : line.view()) {
      for (const auto& run : row) {
        const std::wstring text = wide(run.text);
        ::wattrset(stdscr, run.marker ? static_cast<int>(A_REVERSE) : static_cast<int>(A_NORMAL));
        ::waddnwstr(stdscr, text.c_str(), static_cast<int>(text.size()));
      }
    }
    ::wattrset(stdscr, A_NORMAL);

    // The right half: the legend, and the value panel under it.
    const int panel_x = half + 2;
    const auto& legend = list_legend();
    const int legend_height = static_cast<int>(legend.size()) + 2;
    draw_panel(0, panel_x, legend_height, panel_width, LIST_LEGEND_TITLE, legend);
    // Half the screen, unless the legend leaves less: 15 rows give min(7, 3) = 3, and 40 rows give
    // min(20, 28) = 20.
    const int value_height = std::min(lines / 2, lines - legend_height);
    const std::size_t text_width = static_cast<std::size_t>(panel_width - 2);
    if (shown_) draw_panel(legend_height, panel_x, value_height, panel_width, shown_->first,
                           value_panel_lines(shown_->second, text_width));
    else draw_panel(legend_height, panel_x, value_height, panel_width, LIST_VALUE_TITLE, {});

    // Comes after all drawing, which moves the cursor too; the last position before the refresh is
    // the one the user sees.
    if (focus_ == Focus::List) {
      ::curs_set(0);
    } else {
      ::curs_set(1);
      ::wmove(stdscr, command_row, prompt_width + line.cursor_on_screen().column);
    }
    ::wrefresh(stdscr);
  }

  // The rows of names: all but the two status lines and the command line.
  static int list_height() { return std::max(LINES - 3, 1); }

  static void draw_status(int y, int width, std::string_view text) {
    ::mvwhline(stdscr, y, 0, ACS_HLINE, width);
    put(y, 0, fit(displayable(text), width), A_BOLD);
  }

  NameList names_;
  // Held by reference, so the caller's function must outlive the form.
  const ListApp::Lookup& lookup_;
  EditBuffer command_line_;
  EditBuffer find_line_;
  // Typing starts in the filter: in the list, letters look names up and show their values, so
  // a filter typed there would reveal secrets nobody asked to see.
  Focus focus_ = Focus::CommandLine;
  // The name looked up last, with its texts.
  std::optional<std::pair<std::string, ParameterTexts>> shown_;
  bool fits_ = true;
  int ctrl_home_ = 0;
  int ctrl_end_ = 0;
};

}  // namespace

// The names are moved into the form, so the callback can serve only one run. Its result tells show
// whether Ctrl-C ended the form.
void ListApp::run(std::vector<std::string> names, const Lookup& lookup) {
  show("The list screen", [&] {
    ZelkoListForm form(std::move(names), lookup);
    return form.run();
  });
}

}  // namespace zelko
