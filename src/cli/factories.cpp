#include "cli/factories.hpp"

#include <chrono>

#include "util/log.hpp"
#include "util/not_implemented_error.hpp"

namespace zelko {

namespace {

// How long choosing (and building) the command took, for the diagnostic log.
void log_init_time(std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  log::info("Init completed in {} seconds.", spent.count());
}

}  // namespace

CommandFactory::CommandFactory(const ZelkoContext& context, std::optional<CLIDefaults> cli_defaults)
    : context_(context), env_(context, std::move(cli_defaults)) {}

std::unique_ptr<Command> CommandFactory::instance() {
  const auto start = std::chrono::steady_clock::now();
  auto command = resource_factory().build(env_);
  log_init_time(start);
  return command;
}

void CommandFactory::print_info() {
  const auto start = std::chrono::steady_clock::now();
  const CommandRow* row = &resource_factory();
  log_init_time(start);
  print_command_info(context_.resource ? context_.resource->name() : std::string(), invoked_command(context_, *row),
                     context_.colors_enabled);
}

}  // namespace zelko
