#pragma once
// The check that a call ends the run, and with which exit status.

#include <optional>

#include "util/exit_request.hpp"

namespace zelko::test {

// Runs `f`; the exit status it ended the run with, or nothing when it returned.
template <typename F>
std::optional<int> exit_status_of(F&& f) {
  try {
    f();
  } catch (const ExitRequest& e) {
    return e.status;
  }
  return std::nullopt;
}

}  // namespace zelko::test
