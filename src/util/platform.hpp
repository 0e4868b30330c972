#pragma once
// Which operating system the program runs on, and as whom.

#include <string>

namespace zelko::platform {

// "Linux", "Darwin" (macOS) or "Windows"; another Unix gives its own name.
std::string os_name();
bool is_linux();
bool is_mac();
bool is_windows();

// No core dump of this process, and no reading of its memory by other processes of the user
// (it is no longer "dumpable"): a dump of a run holds whatever secrets it has seen, decrypted
// values, session keys, the web interface's key. Best effort: what the system refuses stays.
void forbid_core_dumps();
// Whether the command line asks for debugging (`--debug` before any `--`, after which the
// words are another program's).
bool asks_for_debug(int argc, const char* const* argv);

}  // namespace zelko::platform

namespace zelko {

// The login name of the operating-system user running the program (LOGNAME, USER, LNAME,
// USERNAME, then the password database), or empty when none can be found.
std::string os_login_name();

}  // namespace zelko
