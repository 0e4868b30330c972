#pragma once
// Dispatch: picks the command table's row for the invocation and builds its command from the
// run's environment.

#include <chrono>
#include <memory>

#include "commands/command.hpp"
#include "commands/command_env.hpp"
#include "commands/command_table.hpp"
#include "commands/zelko_context.hpp"

namespace zelko {

// The row the invocation names, weighing the typed resource and command against the
// top-level flags by rank (the row of a set flag first on a tie, in flag order). Ends the
// run, naming what is valid, when nothing matches.
const CommandRow& choose_row(const ZelkoContext& context);

// The command name of the chosen row as the invocation typed it (`zelko ui` is `ui`, not
// `run`), for --info.
CliCommand invoked_command(const ZelkoContext& context, const CommandRow& row);

// Builds the chosen command.
std::unique_ptr<Command> build_command(const CommandRow& row, CommandEnv& env);

// Logs how long choosing (and building) the command took since `start`.
void log_init_time(std::chrono::steady_clock::time_point start);

}  // namespace zelko
