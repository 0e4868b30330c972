/*
 * Holds checks and lookups that keep no state between calls. Failed validation throws ValueError,
 * while a missing namespace or login name comes back as an empty result. parse_namespace is
 * match_namespace plus a console message, so match_namespace is the one to call where a missing
 * prefix is normal.
 */
#include "util/core_utils.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>

#include <pwd.h>
#include <unistd.h>

namespace zelko {

bool is_service_char(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
}

std::string namespace_parse_failure_message(const std::string& name) {
  return "Unable to parse namespace from " + name +
         ". If your app_zels block values do not begin with the prefix /app/your-service-name , you must include "
         "the 'twig' property in your zelko.json with value /app/your-service-name/";
}

void CoreUtils::validate(bool condition, const std::string& msg) {
  if (!condition) throw ValueError(msg);
}

std::optional<std::string> CoreUtils::match_namespace(const std::string& name) {
  // Equivalent to matching ^(/app/[A-Za-z0-9_-]+/) at the start; scanning by hand avoids
  // compiling a regex for every parameter of a large configuration.
  constexpr std::string_view prefix = "/app/";
  // A name shorter than the prefix compares unequal here without throwing.
  if (name.compare(0, prefix.size(), prefix) == 0) {
    std::size_t i = prefix.size();
    while (i < name.size() && is_service_char(name[i])) ++i;
    // At least one service character and the closing slash are required: "/app/demo/db-url" gives
    // "/app/demo/", while "/app//x" and "/app/demo" give nothing.
    if (i > prefix.size() && i < name.size() && name[i] == '/') return name.substr(0, i + 1);
  }
  return std::nullopt;
}

std::optional<std::string> CoreUtils::parse_namespace(const std::string& name) {
  auto ns = match_namespace(name);
  if (!ns) std::cout << namespace_parse_failure_message(name) << std::endl;
  return ns;
}

long long CoreUtils::millis_since_epoch() {
  using namespace std::chrono;
  return static_cast<long long>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string os_login_name() {
  for (const char* var : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
    const char* v = std::getenv(var);
    // A variable set to empty text counts as missing, so the next one is tried.
    if (v != nullptr && *v != '\0') return v;
  }
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return {};
}

}  // namespace zelko
