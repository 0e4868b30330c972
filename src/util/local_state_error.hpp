#pragma once
// The error of zelko's own local state that only the user can put right.

#include <stdexcept>

namespace zelko {

// zelko's own local state (a file or directory under ~/.zelko, or the setting that names
// one) cannot be used. The text names the place and what to do; the entry point prints it
// as an error and ends the run with status 1 instead of treating it as a fault of the program.
class LocalStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelko
