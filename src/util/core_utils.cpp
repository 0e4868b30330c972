/*
 * Small non-template helpers: a check that throws, namespace matching with or without a printed
 * explanation, and the current time.
 */
#include "util/core_utils.hpp"

#include <chrono>
#include <iostream>

namespace zelko {

void CoreUtils::validate(bool condition, const std::string& msg) {
  if (!condition) throw ValueError(msg);
}

std::optional<std::string> CoreUtils::match_namespace(const std::string& name) { return match_app_namespace(name); }

std::optional<std::string> CoreUtils::parse_namespace(const std::string& name) {
  auto ns = match_namespace(name);
  if (!ns) std::cout << namespace_parse_failure_message(name) << std::endl;
  return ns;
}

long long CoreUtils::millis_since_epoch() {
  using namespace std::chrono;
  // This is the wall clock, which can be set back, so a later call may give a smaller number.
  return static_cast<long long>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace zelko
