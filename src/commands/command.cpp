/*
 * Gives commands their shared setup and help output, and wraps their work. The constructor copies
 * what it needs from the shared context and settles the example line once, so print_help_text only
 * has to print it. Work handed to run_tracked runs with the usage count nested inside the optional
 * version notice. PendingCommand skips that wrapper: it reports itself and ends by throwing
 * ExitRequest.
 */
#include "commands/command.hpp"

#include <iostream>
#include <set>

#include "obs/usage_tracker.hpp"
#include "obs/version_tracker.hpp"
#include "io/utils.hpp"

namespace zelko {

// `context` must not be null. Members are set in declaration order, so run_env_ is copied before
// the later initialiser of context_ moves the pointer away.
Command::Command(CliCommand type, bool colors_enabled, std::shared_ptr<const CommandContext> context)
    : type_(std::move(type)),
      colors_enabled_(colors_enabled),
      run_env_(context->run_env),
      c_(colors_for(colors_enabled)),
      command_printable_(type_.name()),
      context_(std::move(context)) {
  // When the vocabulary holds no example for this pair, a generic one ending in `--env dev` is
  // built.
  const std::optional<std::string> own = vocab::command_example(context_->resource.name(), type_.name());
  example_ = c_.fg_bl +
             own.value_or(std::string(CLI_NAME) + " " + context_->resource.name() + " " + type_.name() + " --env dev") +
             c_.rs;
}

void Command::print_help_text() const {
  // The ui resource reaches dispatch as its own entry; its one command is `run`.
  const std::string& resource = context_->resource.name();
  const std::string command = resource == vocab::UI.name() && type_ == vocab::UI ? vocab::RUN.name() : type_.name();
  const CommandList& options = vocab::options_of(resource, command);

  // Every option of the vocabulary is optional.
  std::vector<std::string> optional_names;
  for (const auto& o : options) optional_names.push_back(o.name());

  std::cout << "Command: " << c_.fg_bl << command_printable_ << c_.rs << "\n";
  if (!optional_names.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < optional_names.size(); ++i) joined += (i ? ", " : "") + optional_names[i];
    std::cout << "Optional parameters: " << c_.fg_bl << joined << c_.rs << "\n";
  }
  std::cout << "Example: " << example_ << "\n";
  const std::string& help = type_ == vocab::UI && resource == vocab::UI.name() ? vocab::resource_help(resource)
                                                                               : vocab::command_help(resource, command);
  std::cout << "\n\n" << help << "\n" << std::endl;
}

void Command::run_tracked(const std::function<void()>& body, bool version_notice) {
  // Points into context_, which this command keeps alive during the call; null when there are no
  // stored defaults.
  const CLIDefaults* defaults = context_ && context_->defaults ? &*context_->defaults : nullptr;
  const auto counted = [&] { AnonymousUsageTracker::track_command_usage(type_.name(), defaults, body); };
  if (version_notice) {
    VersionTracker::notify_user(c_, counted);
  } else {
    counted();
  }
}

void PendingCommand::execute() {
  std::cerr << "`" << invocation_ << "` is not available in this build." << std::endl;
  throw ExitRequest{1};
}

}  // namespace zelko
