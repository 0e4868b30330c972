#pragma once
// Error types shared by every layer.

#include <stdexcept>
#include <string>

namespace zelko {

// A request to end the run with a status. Like a process exit it is not an ordinary error:
// it does not derive from std::exception, so `catch (const std::exception&)` lets it pass
// up to the entry point, which ends the process with `status`.
struct ExitRequest {
  int status = 0;
};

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

// Raised by session providers to force a new session.
class InvalidSessionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An assertion about the program's own state failed; the entry point prints it and exits 1.
class AssertionFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The endpoint or the HTTP connection could not be reached at all. The connectivity retry
// recognises exactly this type (and types derived from it).
class EndpointConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value error, as raised by the core validations and parse_bool.
class ValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A collaborator refused because the operation is not implemented for it (for example the
// session provider of an unconfigured machine).
class NotImplementedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelko
