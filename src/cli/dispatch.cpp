#include "cli/dispatch.hpp"

#include <chrono>

#include "util/collection_utils.hpp"
#include "util/log.hpp"

namespace zelko {

namespace {

[[noreturn]] void invalid_command(const ZelkoContext& context, const ResourceRow& resource) {
  CommandList known;
  for (const CommandRow* row : rows_of(resource.resource.name())) known.push_back(row->command);
  Utils(false).error_exit((context.command ? context.command->name() : std::string("None")) +
                          *resource.invalid_command + "[" + CollectionUtils::printable_set(known) +
                          "]. Try using --help for more info.");
}

}  // namespace

const CommandRow& choose_row(const ZelkoContext& context) {
  const CommandRow* best = nullptr;
  for (const CommandRow* row : flag_rows()) {
    if (context.has_optional_arguments(row->command) && (!best || row->rank < best->rank)) best = row;
  }
  const CommandRow* typed = invoked_row(context.resource, context.command);
  if (typed && (!best || typed->rank < best->rank)) best = typed;
  if (!typed && context.resource) {
    // A resource without the command typed: some name their commands, before the flags of
    // a lower rank.
    const ResourceRow* resource = find_resource_row(context.resource->name());
    if (resource && resource->invalid_command && (!best || resource->rank < best->rank)) {
      invalid_command(context, *resource);
    }
  }
  if (best) return *best;
  Utils(context.colors_enabled)
      .error_exit(
          "Proper zelko syntax is `zelko <resource> <command> --options`. For example `zelko config get`. Either "
          "resource or command were not supplied.");
}

CliCommand invoked_command(const ZelkoContext& context, const CommandRow& row) {
  if (row.resource.name().empty() || !context.command) return row.command;
  return *context.command;
}

std::unique_ptr<Command> build_command(const CommandRow& row, CommandEnv& env) { return row.build(env); }

void log_init_time(std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  log::info("Init completed in {} seconds.", spent.count());
}

}  // namespace zelko
