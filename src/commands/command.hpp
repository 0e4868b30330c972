#pragma once
// Command base types. Every command of the vocabulary derives from one of these.

#include <functional>
#include <memory>
#include <string>

#include "commands/contexts.hpp"
#include "cli/vocabulary.hpp"
#include "io/color.hpp"
#include "io/output.hpp"
#include "io/utils.hpp"

namespace zelko {

class CommandEnv;

// A command borrows its context (and everything else it uses) from the run's environment,
// which outlives it.
class Command {
 public:
  Command(CliCommand type, const CommandContext& context);
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  virtual void execute() = 0;
  // The --info help: options of the command, an example and its help text.
  void print_help_text() const;

  const CliCommand& type() const { return type_; }

 protected:
  // Every command runs its work through here: the one place where the version notice (outer)
  // and the usage counting (inner) wrap a command. Commands about versions themselves leave
  // the notice out.
  void run_tracked(const std::function<void()>& body, bool version_notice = true);

  // Messages without colour whatever the choice (after a screen could not be drawn).
  static const Utils& plain();

  CliCommand type_;
  bool colors_enabled_;
  RunEnv run_env_;
  Color c_;
  // Messages, questions and the end of the run, in the run's colours.
  Utils utils_;
  Output out_;
  std::string command_printable_;
  const CommandContext* context_;
};

class ConfigCommand : public Command {
 public:
  ConfigCommand(CliCommand type, const ConfigContext& context)
      : Command(std::move(type), context), role_(context.role), config_context_(&context) {}

 protected:
  Role role_;
  const ConfigContext* config_context_;
};

class HelpCommand : public Command {
 public:
  HelpCommand(CliCommand type, const HelpContext& context) : Command(std::move(type), context) {}
};

class IAMCommand : public Command {
 public:
  explicit IAMCommand(CliCommand type, const IAMContext& context)
      : Command(std::move(type), context), role_(context.role), iam_context_(&context) {}

 protected:
  Role role_;
  const IAMContext* iam_context_;
};

class MaintenanceCommand : public Command {
 public:
  MaintenanceCommand(CliCommand type, const MaintenanceContext& context) : Command(std::move(type), context) {}
};

class OTSCommand : public Command {
 public:
  OTSCommand(CliCommand type, const OTSContext& context) : Command(std::move(type), context), role_(context.role) {}

 protected:
  Role role_;
};

}  // namespace zelko
