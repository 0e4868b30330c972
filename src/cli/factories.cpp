#include "cli/factories.hpp"

#include <chrono>

#include "util/log.hpp"
#include "util/not_implemented_error.hpp"
#include "util/value_error.hpp"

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

ResourceFactory::ResourceFactory(CommandEnv& env, std::string name, bool (*holds)(const CommandRow&))
    : env_(env), name_(std::move(name)), holds_(holds) {}

const CommandRow* ResourceFactory::row(std::string_view command) const {
  for (const auto& r : command_table()) {
    if (holds_(r) && r.command == command) return &r;
  }
  return nullptr;
}

std::unique_ptr<Command> ResourceFactory::get(std::string_view command) const {
  const CommandRow* r = row(command);
  if (r == nullptr) throw ValueError(std::string(command) + " is not a command of the " + name_ + " factory.");
  return r->build(env_);
}

ConfigFactory::ConfigFactory(CommandEnv& env)
    : ResourceFactory(env, "config", [](const CommandRow& r) { return r.resource == vocab::CONFIG.name(); }) {}
IAMFactory::IAMFactory(CommandEnv& env)
    : ResourceFactory(env, "iam", [](const CommandRow& r) { return r.resource == vocab::IAM.name(); }) {}
HelpFactory::HelpFactory(CommandEnv& env)
    : ResourceFactory(env, "help", [](const CommandRow& r) { return r.rank == Rank::Help; }) {}
MaintenanceFactory::MaintenanceFactory(CommandEnv& env)
    : ResourceFactory(env, "maintenance", [](const CommandRow& r) { return r.rank == Rank::Maintenance; }) {}
UIFactory::UIFactory(CommandEnv& env)
    : ResourceFactory(env, "ui", [](const CommandRow& r) { return r.rank == Rank::Ui; }) {}
OTSFactory::OTSFactory(CommandEnv& env)
    : ResourceFactory(env, "ots", [](const CommandRow& r) { return r.rank == Rank::Ots; }) {}

}  // namespace zelko
