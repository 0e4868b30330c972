/*
 * Picks the system name at compile time where the platform macros allow it, asking uname
 * otherwise, and answers the start-up questions about debugging, core dumps and the login name
 * straight from the process environment, with no state of its own.
 */
#include "util/platform.hpp"

#include <cstdlib>

#include <pwd.h>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#if !defined(_WIN32) && !defined(__APPLE__) && !defined(__linux__)
#include <sys/utsname.h>
#endif

namespace zelko::platform {

std::string os_name() {
#if defined(_WIN32)
  return "Windows";
#elif defined(__APPLE__)
  return "Darwin";
#elif defined(__linux__)
  return "Linux";
#else
  utsname u{};
  if (uname(&u) == 0) return u.sysname;
  return "";
#endif
}

bool is_linux() { return os_name() == "Linux"; }
bool is_mac() { return os_name() == "Darwin"; }
bool is_windows() { return os_name() == "Windows"; }

void forbid_core_dumps() {
#if !defined(_WIN32)
  // Both the soft and the hard limit become zero, so an unprivileged process cannot raise the
  // limit again later.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
#endif
#if defined(__linux__)
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

bool asks_for_debug(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word(argv[i]);
    if (word == "--") return false;
    if (word == "--debug") return true;
  }
  return false;
}

}  // namespace zelko::platform

namespace zelko {

std::string os_login_name() {
  for (const char* var : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
    const char* v = std::getenv(var);
    // A variable set to the empty string counts as unset, and the search moves on to the next
    // name.
    if (v != nullptr && *v != '\0') return v;
  }
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return {};
}

}  // namespace zelko
