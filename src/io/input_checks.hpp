#pragma once
// Checks of a typed answer that only report: they print why an answer is refused and say
// whether it was, leaving what happens next to the caller.

#include <optional>
#include <string>

#include "io/color.hpp"

namespace zelko::input_checks {

// "y" or "n" in either case; otherwise, when `notify`, says so in the colour set's red.
bool is_valid_selection(const Color& c, const std::optional<std::string>& selection, bool notify = true);
// Present and not empty; otherwise, when `notify`, names the field in the colour set's red.
bool is_valid_input(const Color& c, const std::optional<std::string>& input, const std::string& field_name,
                    bool notify = true);

}  // namespace zelko::input_checks
