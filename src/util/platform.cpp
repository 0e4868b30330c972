#include "util/platform.hpp"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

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

}  // namespace zelko::platform

namespace zelko {

std::string os_login_name() {
  for (const char* var : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return v;
  }
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return {};
}

}  // namespace zelko
