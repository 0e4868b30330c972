#pragma once
// The names Zelko Cloud keeps for itself.

#include <string_view>

namespace zelko {

// The back end's own parameters (account ids, key ids, role permissions) live under this root.
// No command that works on many names at once (prune, browse deletions, promote, restoring a
// prefix) offers them: one "y" too many would break every user of the account.
inline constexpr std::string_view BACK_END_ROOT = "/zelko/";

// Whether a parameter name, or a directory path with or without its final "/", lies under it.
inline bool is_back_end_name(std::string_view name) {
  return name.starts_with(BACK_END_ROOT) || name == BACK_END_ROOT.substr(0, BACK_END_ROOT.size() - 1);
}

}  // namespace zelko
