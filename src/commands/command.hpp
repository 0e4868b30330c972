#pragma once
// Command base types. Every command of the vocabulary derives from one of these.

#include <functional>
#include <memory>
#include <string>

#include "commands/contexts.hpp"
#include "cli/vocabulary.hpp"
#include "io/color.hpp"

namespace zelko {

class Command {
 public:
  Command(CliCommand type, bool colors_enabled, std::shared_ptr<const CommandContext> context);
  virtual ~Command() = default;

  virtual void execute() = 0;
  // The --info help: options of the command, an example and its help text.
  virtual void print_help_text() const;

  const CliCommand& type() const { return type_; }
  const std::string& example() const { return example_; }

 protected:
  // Every command runs its work through here: the one place where the version notice (outer)
  // and the usage counting (inner) wrap a command. Commands about versions themselves leave
  // the notice out.
  void run_tracked(const std::function<void()>& body, bool version_notice = true);

  CliCommand type_;
  bool colors_enabled_;
  RunEnv run_env_;
  Color c_;
  std::string command_printable_;
  std::shared_ptr<const CommandContext> context_;
  std::string example_;
};

class ConfigCommand : public Command {
 public:
  ConfigCommand(CliCommand type, bool colors, std::shared_ptr<const ConfigContext> context)
      : Command(std::move(type), colors, context), role_(context->role), config_context_(std::move(context)) {}

 protected:
  Role role_;
  std::shared_ptr<const ConfigContext> config_context_;
};

class HelpCommand : public Command {
 public:
  HelpCommand(CliCommand type, bool colors, std::shared_ptr<const HelpContext> context)
      : Command(std::move(type), colors, std::move(context)) {}
};

class IAMCommand : public Command {
 public:
  // Colours come from the context; commands see a plain CommandContext copied from it.
  IAMCommand(CliCommand type, const std::shared_ptr<const IAMContext>& context)
      : Command(std::move(type), context->colors_enabled,
                std::make_shared<const CommandContext>(context->run_env, context->resource, context->defaults)),
        role_(context->role),
        iam_context_(context) {}

 protected:
  Role role_;
  std::shared_ptr<const IAMContext> iam_context_;
};

class MaintenanceCommand : public Command {
 public:
  MaintenanceCommand(CliCommand type, bool colors, std::shared_ptr<const MaintenanceContext> context)
      : Command(std::move(type), colors, std::move(context)) {}
};

class OTSCommand : public Command {
 public:
  OTSCommand(CliCommand type, bool colors, std::shared_ptr<const OTSContext> context)
      : Command(std::move(type), colors, context), role_(context->role) {}

 protected:
  Role role_;
};

// A command of the vocabulary whose implementation this build does not include yet:
// its --info help works; running it ends with one clear line and status 1.
class PendingCommand final : public Command {
 public:
  PendingCommand(CliCommand type, bool colors, std::shared_ptr<const CommandContext> context, std::string invocation)
      : Command(std::move(type), colors, std::move(context)), invocation_(std::move(invocation)) {}
  void execute() override;

 private:
  std::string invocation_;
};

}  // namespace zelko
