#pragma once
// The person's own editor ($VISUAL, else $EDITOR), as git and crontab run it: the text is
// written to a file only its owner can read, the editor is started on it through the shell
// (so "code --wait" works), and what is in the file when it exits is the answer.

#include <optional>
#include <string>

namespace zelko {

// The editor command the environment names, or nothing when neither variable is set.
std::optional<std::string> chosen_editor();

// Opens `text` in `editor` and gives back the file's contents after the editor exits. The file
// is removed afterwards. Throws std::runtime_error when the editor cannot run or fails.
std::string edit_in_editor(const std::string& editor, const std::string& text);

}  // namespace zelko
