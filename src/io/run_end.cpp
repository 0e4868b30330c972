#include "io/run_end.hpp"

#include <iostream>

#include "util/exit_request.hpp"
#include "util/text.hpp"

namespace zelko::run_end {

namespace {
constexpr const char* ERROR_PREFIX = "ERROR: >> ";
}  // namespace

void with_error(const Color& c, const std::string& msg) {
  std::cout << '\n' << c.fg_rd << ERROR_PREFIX << terminal_safe(msg) << c.rs << std::endl;
  throw ExitRequest{1};
}

void with_plain_error(const std::string& msg) {
  std::cout << ERROR_PREFIX << terminal_safe(msg) << std::endl;
  throw ExitRequest{1};
}

void with_warning(const Output& out, const std::string& msg) {
  out.warn_h2(msg);
  std::cout.flush();
  throw ExitRequest{0};
}

void unless(bool condition, const Color& c, const std::string& msg) {
  if (!condition) with_error(c, msg);
}

void unless_plain(bool condition, const std::string& msg) {
  if (!condition) {
    std::cout << '\n' << ERROR_PREFIX << terminal_safe(msg) << std::endl;
    throw ExitRequest{1};
  }
}

}  // namespace zelko::run_end
