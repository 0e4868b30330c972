#pragma once
// How a sign-in fails. Providers and the session manager raise a SignInError instead of
// printing and ending the run themselves: the command line reports it with the words and
// the status it always had, the web interface answers the browser, and tests look at the
// kind and the message.

#include <string>
#include <utility>

namespace zelko {

enum class SignInFailure {
  Cancelled,      // no answer was given to a question (input ended)
  WrongAnswer,    // an answer that is none of those offered
  Refused,        // the identity provider or AWS refused the sign-in or the role
  TimedOut,       // a confirmation (a push, a phone prompt) was not given in time
  Network,        // the identity provider could not be reached
  NotConfigured,  // the stored setup lacks what the provider needs
  Failed,         // anything else that ends the sign-in
};

// The form in which the command line reports the failure: each is one of the forms the
// sign-in used when it ended the run itself.
enum class SignInReport {
  ErrorLine,            // a blank line, then "ERROR: >> message", in red when colours are on
  UncolouredErrorLine,  // the same, never in colour
  BareErrorLine,        // "ERROR: >> message" with no blank line before it
  Line,                 // the message as it is, on standard output
  Logged,               // the message through the error log
  ErrorStream,          // the message as it is, on standard error
  AlreadySaid,          // nothing more: the question that failed has said why
};

// Deliberately outside the std::exception hierarchy, like the request to end a run that it
// replaces: the handlers of ordinary errors between a provider and the top let it pass.
class SignInError {
 public:
  // The command line writes an error line in the run's colours (io/colour_output.hpp).
  SignInError(SignInFailure kind, std::string message, SignInReport report = SignInReport::ErrorLine, int status = 1)
      : kind_(kind), message_(std::move(message)), report_(report), status_(status) {}
  // A colour flag in the place of the status would silently become a status of 0 or 1.
  SignInError(SignInFailure, std::string, SignInReport, bool) = delete;
  SignInError(SignInFailure, std::string, SignInReport, bool, int) = delete;

  SignInFailure kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept { return message_.c_str(); }
  SignInReport report() const { return report_; }
  // The status the run ends with when nothing handles the failure.
  int status() const { return status_; }

 private:
  SignInFailure kind_;
  std::string message_;
  SignInReport report_;
  int status_;
};

// The name of a kind, for logs.
const char* sign_in_failure_name(SignInFailure kind);

}  // namespace zelko
