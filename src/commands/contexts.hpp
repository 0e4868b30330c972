#pragma once
// The context records handed to commands, one family per resource.

#include <optional>
#include <string>
#include <vector>

#include "data/roles.hpp"
#include "cli/parsed_args.hpp"
#include "cli/vocabulary.hpp"
#include "data/run_env.hpp"
#include "settings/cli_defaults.hpp"

namespace zelko {

struct CommandContext {
  RunEnv run_env;
  CliCommand resource;
  std::optional<CLIDefaults> defaults;
  // The run's colour choice for what the command prints.
  bool colors_enabled = false;

  CommandContext(RunEnv env, CliCommand res, std::optional<CLIDefaults> d, bool colors = false)
      : run_env(std::move(env)), resource(std::move(res)), defaults(std::move(d)), colors_enabled(colors) {}
  virtual ~CommandContext() = default;
};

struct ConfigContext : CommandContext {
  Role role;
  ParsedArgs args;
  std::optional<std::string> ci_config_path, from_path, out_file, prefix, profile;
  bool replication_only = false, repl = false, point_in_time = false, all_profiles = false, skip_upgrade = false;

  ConfigContext(RunEnv env, Role r, ParsedArgs parsed, std::optional<CLIDefaults> d, bool colors = false);
};

struct IAMContext : CommandContext {
  Role role;
  IAMContext(RunEnv env, Role r, bool colors, std::optional<CLIDefaults> d)
      : CommandContext(std::move(env), vocab::IAM, std::move(d), colors), role(std::move(r)) {}
};

struct HelpContext : CommandContext {
  std::optional<CliCommand> command;
  std::vector<CliCommand> options;  // the group's entries set on the command line
  std::optional<Role> role;
  // `base`: the run's environment, the typed resource (or none) and the defaults.
  HelpContext(CommandContext base, std::optional<CliCommand> cmd, std::vector<CliCommand> opts, std::optional<Role> r)
      : CommandContext(std::move(base)), command(std::move(cmd)), options(std::move(opts)), role(std::move(r)) {}
  bool has_option(const CliCommand& c) const { return in_group(options, c); }
};

struct MaintenanceContext : HelpContext {
  using HelpContext::HelpContext;
};

struct OTSContext : CommandContext {
  Role role;
  OTSContext(RunEnv env, Role r, std::optional<CLIDefaults> d, bool colors = false)
      : CommandContext(std::move(env), vocab::OTS, std::move(d), colors), role(std::move(r)) {}
};

}  // namespace zelko
