#pragma once

#include <stdexcept>

namespace zelko {

// The endpoint or the HTTP connection could not be reached at all. The connectivity retry
// recognises exactly this type (and types derived from it).
class EndpointConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelko
