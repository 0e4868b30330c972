#pragma once
// Whether this process's output may carry colour codes at all. Colour is for a person at a
// terminal: once told otherwise, colors_for() gives an empty colour set whatever the flag a
// component passes (the user's stored choice, or --profile's default).

namespace zelko {

// Set once at start; allowed until then (so, for instance, in unit tests).
void allow_colour_output(bool allowed);
bool colour_output_allowed();
// The user's stored colour choice for this run; off until the run sets it. colors_for() with
// no argument gives the run's colours: the choice, where colour is allowed at all.
void choose_colour_output(bool stored_choice);
// Standard output is a terminal and NO_COLOR is unset or empty.
bool terminal_wants_colour();

}  // namespace zelko
