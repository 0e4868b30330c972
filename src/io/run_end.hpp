#pragma once
// Ending the run from a check it cannot get past: the message, then the exit status, carried
// to the entry point as an ExitRequest.

#include <string>

#include "io/color.hpp"
#include "io/output.hpp"

namespace zelko::run_end {

// An empty line, then "ERROR: >> " and the message in the colour set's red; status 1.
[[noreturn]] void with_error(const Color& c, const std::string& msg);
// "ERROR: >> " and the message, uncoloured and without the empty line; status 1.
[[noreturn]] void with_plain_error(const std::string& msg);
// The message as a warning heading; status 0 (a stop the user chose).
[[noreturn]] void with_warning(const Output& out, const std::string& msg);

// with_error when the condition is false.
void unless(bool condition, const Color& c, const std::string& msg);
// An empty line and "ERROR: >> " with the message, uncoloured, when the condition is false.
void unless_plain(bool condition, const std::string& msg);

}  // namespace zelko::run_end
