#pragma once
// Which operating system the program runs on.

#include <string>

namespace zelko::platform {

// "Linux", "Darwin" (macOS) or "Windows"; another Unix gives its own name.
std::string os_name();
bool is_linux();
bool is_mac();
bool is_windows();

}  // namespace zelko::platform
