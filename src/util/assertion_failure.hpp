#pragma once

#include <stdexcept>

namespace zelko {

// An assertion about the program's own state failed; the entry point prints it and exits 1.
class AssertionFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace zelko
