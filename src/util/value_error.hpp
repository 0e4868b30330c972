#pragma once

#include <stdexcept>

namespace zelko {

// A value error, as raised by the core validations and parse_bool.
class ValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace zelko
