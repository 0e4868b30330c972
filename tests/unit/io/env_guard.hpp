#pragma once
// Sets terminal-related environment variables for one test and puts the old values back.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelko::test {

class EnvGuard {
 public:
  EnvGuard() {
    for (const char* name : {"TERM", "TERM_PROGRAM", "COLORTERM"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) set(name.c_str(), value);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // nullopt removes the variable.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

  // A terminal profile in one call; TERM is fixed so the result never depends on the host.
  static void terminal(const std::optional<std::string>& term_program, const std::optional<std::string>& colorterm) {
    set("TERM", std::string("xterm-256color"));
    set("TERM_PROGRAM", term_program);
    set("COLORTERM", colorterm);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zelko::test
