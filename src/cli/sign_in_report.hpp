#pragma once
// The command line's word on a failed sign-in: the lines and the status the run ends with.

#include "auth/sessions/sign_in_error.hpp"

namespace zelko {

// Writes what `failure` asks for and gives the status the run ends with.
int report_sign_in_failure(const SignInError& failure);

}  // namespace zelko
