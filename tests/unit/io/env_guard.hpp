#pragma once
// The terminal's variables kept for one test and put back at its end, and a terminal profile
// set in one call.

#include <optional>
#include <string>

#include "support/env_scope.hpp"

namespace zelko::test {

class EnvGuard : public EnvScope {
 public:
  EnvGuard() : EnvScope(std::vector<std::string>{"TERM", "TERM_PROGRAM", "COLORTERM"}) {}

  // TERM is fixed so the result never depends on the host.
  static void terminal(const std::optional<std::string>& term_program, const std::optional<std::string>& colorterm) {
    set_env("TERM", std::string("xterm-256color"));
    set_env("TERM_PROGRAM", term_program);
    set_env("COLORTERM", colorterm);
  }
};

}  // namespace zelko::test
