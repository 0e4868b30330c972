#pragma once
// The run's one colour state, owned by the output: whether this process's output may carry
// colour codes at all (colour is for a person at a terminal, see terminal_wants_colour), and
// the colour choice of the record the run works with. colors_for() gives the set both allow;
// nothing passes a colour flag around.

namespace zelko {

// Set once at start; allowed until then (so, for instance, in unit tests).
void allow_colour_output(bool allowed);
bool colour_output_allowed();
// The user's stored colour choice for this run; off until the run sets it. colors_for() with
// no argument gives the run's colours: the choice, where colour is allowed at all.
void choose_colour_output(bool stored_choice);
// The choice last given to choose_colour_output (for the diagnostic log).
bool colour_output_chosen();
// Standard output is a terminal and NO_COLOR is unset or empty.
bool terminal_wants_colour();

}  // namespace zelko
