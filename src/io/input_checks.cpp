#include "io/input_checks.hpp"

#include <iostream>

#include "util/text.hpp"

namespace zelko::input_checks {

namespace {

std::string none_or(const std::optional<std::string>& v) { return v ? *v : std::string("None"); }

std::string invalid_input_message(const std::optional<std::string>& input, const std::string& field_name) {
  return terminal_safe("ERROR: Your input of >> " + none_or(input) + " << is not valid for " + field_name +
                       ". You cannot input an empty string or None");
}

}  // namespace

bool is_valid_selection(const Color& c, const std::optional<std::string>& selection, bool notify) {
  const bool ok = selection && (to_lower(*selection) == "y" || to_lower(*selection) == "n");
  if (!ok && notify) std::cout << c.fg_rd << "You must input a selection of 'Y' or 'N'" << c.rs << std::endl;
  return ok;
}

bool is_valid_input(const Color& c, const std::optional<std::string>& input, const std::string& field_name,
                    bool notify) {
  const bool ok = input && !input->empty();
  if (!ok && notify) std::cout << c.fg_rd << invalid_input_message(input, field_name) << c.rs << std::endl;
  return ok;
}

}  // namespace zelko::input_checks
