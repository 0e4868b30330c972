#pragma once
// The full-screen form `config edit` opens: a parameter's value and description in two boxed
// text areas, and OK and Cancel. Curses stays inside the implementation; callers only see the
// texts going in and the outcome coming back.
//
// Keys: Tab / Shift-Tab move between the value, the description, OK and Cancel. In a text
// area, arrows, Home/End (also Ctrl-A/Ctrl-E), Page Up/Down, Ctrl-Home/Ctrl-End, Backspace,
// Delete (also Ctrl-D), Ctrl-K and Ctrl-U edit; Enter starts a new line. On OK or Cancel,
// Enter or Space presses it, and Left/Right move between the two. Esc cancels at once when
// nothing was changed, and asks for a second Esc otherwise. Ctrl-C closes the form and
// interrupts the run as it would at any other prompt. The terminal being resized (or Ctrl-L)
// redraws the form; the texts are kept.

#include <string>

namespace zelko {

struct EditResult {
  // True when the form was left with OK. Otherwise (Cancel, Esc, the terminal going away)
  // value and description are the texts the form was opened with, and nothing should be written.
  bool accepted = false;
  std::string value;
  std::string description;
};

class EditApp {
 public:
  // Shows the form on the terminal until the user leaves it. `name` is shown in the value's
  // title. Throws std::runtime_error when standard input or output is not a terminal, or the
  // terminal cannot be driven.
  static EditResult run(const std::string& name, const std::string& value, const std::string& description);
};

}  // namespace zelko
