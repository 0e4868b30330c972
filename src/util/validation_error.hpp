#pragma once

#include <string>
#include <utility>

namespace zelko {

// The validation error of the shared records. Deliberately outside the std::exception
// hierarchy: handlers for ordinary errors let it pass; only code that names it stops it.
class ZelkoValidationError {
 public:
  explicit ZelkoValidationError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  const char* what() const noexcept { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace zelko
