/*
 * Gives each failure kind a short fixed text for logs; the switch has no default, so a value
 * outside the enumerators falls through to the last return.
 */
#include "auth/sessions/sign_in_error.hpp"

namespace zelko {

const char* sign_in_failure_name(SignInFailure kind) {
  switch (kind) {
    case SignInFailure::Cancelled: return "cancelled";
    case SignInFailure::WrongAnswer: return "wrong answer";
    case SignInFailure::Refused: return "refused";
    case SignInFailure::TimedOut: return "timed out";
    case SignInFailure::Network: return "network";
    case SignInFailure::NotConfigured: return "not configured";
    case SignInFailure::Failed: return "failed";
  }
  return "failed";
}

}  // namespace zelko
