#pragma once
// Plain questions about paths, answered without failing.

#include <string>

namespace zelko::files {

// A regular file exists at the path (following links).
bool file_exists(const std::string& path);
// The path itself is a symbolic link.
bool is_symlink(const std::string& path);

}  // namespace zelko::files
