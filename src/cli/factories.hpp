#pragma once
// Dispatch under the names it has always had: the command factory turns the invocation record
// into the run's command. Which command is the table's row (commands/command_table.hpp) that
// the invocation names; what it is built from is the run's CommandEnv, which this factory
// owns. The resource factories of old are the table's resources, and their builders its rows.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The resource factories under the names they have always had, each one view of the table: a
// resource's rows (config, iam) or the rows of one rank (help, maintenance, ui, ots), built
// from the run's environment. Dispatch itself goes through CommandFactory; these serve callers
// that know which resource they want.
class ResourceFactory {
 public:
  // The factory's row for `command`, or none.
  const CommandRow* row(std::string_view command) const;
  // Builds `command`; ValueError when the factory has no such command.
  std::unique_ptr<Command> get(std::string_view command) const;

 protected:
  ResourceFactory(CommandEnv& env, std::string name, bool (*holds)(const CommandRow&));

 private:
  CommandEnv& env_;
  std::string name_;
  bool (*holds_)(const CommandRow&);
};

class ConfigFactory final : public ResourceFactory {
 public:
  explicit ConfigFactory(CommandEnv& env);
};
class IAMFactory final : public ResourceFactory {
 public:
  explicit IAMFactory(CommandEnv& env);
};
class HelpFactory final : public ResourceFactory {
 public:
  explicit HelpFactory(CommandEnv& env);
};
class MaintenanceFactory final : public ResourceFactory {
 public:
  explicit MaintenanceFactory(CommandEnv& env);
};
class UIFactory final : public ResourceFactory {
 public:
  explicit UIFactory(CommandEnv& env);
};
class OTSFactory final : public ResourceFactory {
 public:
  explicit OTSFactory(CommandEnv& env);
};

}  // namespace zelko
