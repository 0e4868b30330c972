#pragma once

#include <stdexcept>

namespace zelko {

// Raised by session providers to force a new session.
class InvalidSessionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelko
