#include "commands/command.hpp"

#include <iostream>
#include <set>

#include "obs/usage_tracker.hpp"
#include "obs/version_tracker.hpp"
#include "commands/command_table.hpp"
#include "io/utils.hpp"

namespace zelko {

Command::Command(CliCommand type, const CommandContext& context)
    : type_(std::move(type)),
      run_env_(context.run_env),
      c_(context.colours),
      utils_(c_),
      out_(c_),
      command_printable_(type_.name()),
      context_(&context) {}

const Utils& Command::plain() {
  static const Utils utils{Color()};
  return utils;
}

void Command::print_help_text() const { print_command_info(context_->resource.name(), type_, c_); }

void Command::run_tracked(const std::function<void()>& body, bool version_notice) {
  const CLIDefaults* defaults = context_ && context_->defaults ? &*context_->defaults : nullptr;
  const auto counted = [&] { AnonymousUsageTracker::track_command_usage(type_.name(), defaults, body); };
  if (version_notice) {
    VersionTracker::notify_user(c_, counted);
  } else {
    counted();
  }
}

}  // namespace zelko
