#pragma once
// Which operating system the program runs on, and as whom.

#include <string>

namespace zelko::platform {

// "Linux", "Darwin" (macOS) or "Windows"; another Unix gives its own name.
std::string os_name();
bool is_linux();
bool is_mac();
bool is_windows();

}  // namespace zelko::platform

namespace zelko {

// The login name of the operating-system user running the program (LOGNAME, USER, LNAME,
// USERNAME, then the password database), or empty when none can be found.
std::string os_login_name();

}  // namespace zelko
