#include "cli/sign_in_report.hpp"

#include <iostream>

#include "io/utils.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"

namespace zelko {

int report_sign_in_failure(const SignInError& failure) {
  // The error lines are written by the same code that writes every other error line, so a
  // failed sign-in reads as it always has.
  try {
    switch (failure.report()) {
      case SignInReport::ErrorLine:
        Utils(colors_for()).error_exit(failure.message());
      case SignInReport::UncolouredErrorLine:
        Utils::stc_validate(false, failure.message());
        break;
      case SignInReport::BareErrorLine:
        Utils::stc_error_exit(failure.message());
      case SignInReport::Line:
        std::cout << failure.message() << std::endl;
        break;
      case SignInReport::Logged:
        log::error("{}", failure.message());
        break;
      case SignInReport::ErrorStream:
        std::cout.flush();
        std::cerr << failure.message() << std::endl;
        break;
      case SignInReport::AlreadySaid:
        break;
    }
  } catch (const ExitRequest&) {
    // The status is the failure's own.
  }
  return failure.status();
}

}  // namespace zelko
