#pragma once
// Dispatch under the names it has always had: the command factory turns the invocation record
// into the run's command. Which command is the table's row (commands/command_table.hpp) that
// the invocation names; what it is built from is the run's CommandEnv, which this factory
// owns. The resource factories of old are the table's resources, and their builders its rows.

#include <memory>
#include <optional>

#include "commands/command.hpp"
#include "commands/command_env.hpp"
#include "commands/command_table.hpp"
#include "commands/zelko_context.hpp"
#include "settings/cli_defaults.hpp"

namespace zelko {

class Factory {
 public:
  virtual ~Factory() = default;
  virtual std::unique_ptr<Command> instance() = 0;
};

class CommandFactory final : public Factory {
 public:
  CommandFactory(const ZelkoContext& context, std::optional<CLIDefaults> cli_defaults);

  // Builds the chosen command from the run's environment.
  std::unique_ptr<Command> instance() override;
  // The --info help of the chosen command, printed from the table without building it (and
  // so without signing in).
  void print_info();

  // The row the dispatch rules choose; ends the run with the rules' message when none does.
  const CommandRow& resource_factory() const { return choose_row(context_); }

  CommandEnv& env() { return env_; }

 private:
  const ZelkoContext& context_;
  CommandEnv env_;
};

}  // namespace zelko
