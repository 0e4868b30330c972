/*
 * Gives commands their common base: the constructor copies the colour choice and run environment
 * out of the borrowed context, and run_tracked puts the usage counting, and the version notice if
 * wanted, around a command's work.
 */
#include "commands/command.hpp"

#include <iostream>
#include <set>

#include "obs/usage_tracker.hpp"
#include "obs/version_tracker.hpp"
#include "commands/command_table.hpp"
#include "io/utils.hpp"

namespace zelko {

// Members initialise in declaration order, so type_ and colors_enabled_ are ready for those built
// from them.
Command::Command(CliCommand type, const CommandContext& context)
    : type_(std::move(type)),
      colors_enabled_(context.colors_enabled),
      run_env_(context.run_env),
      c_(colors_for(colors_enabled_)),
      utils_(colors_enabled_),
      out_(colors_enabled_),
      command_printable_(type_.name()),
      context_(&context) {}

const Utils& Command::plain() {
  static const Utils utils(false);
  return utils;
}

void Command::print_help_text() const { print_command_info(context_->resource.name(), type_, colors_enabled_); }

void Command::run_tracked(const std::function<void()>& body, bool version_notice) {
  // Null when the run has no defaults; otherwise it points into the context's own record.
  const CLIDefaults* defaults = context_ && context_->defaults ? &*context_->defaults : nullptr;
  const auto counted = [&] { AnonymousUsageTracker::track_command_usage(type_.name(), defaults, body); };
  if (version_notice) {
    VersionTracker::notify_user(c_, counted);
  } else {
    counted();
  }
}

}  // namespace zelko
