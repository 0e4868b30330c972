#pragma once

#include <stdexcept>

namespace zelko {

// A collaborator refused because the operation is not implemented for it (for example the
// session provider of an unconfigured machine).
class NotImplementedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelko
