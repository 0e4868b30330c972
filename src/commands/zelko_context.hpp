#pragma once
// The invocation record: built once per run at the end of start-up, read-only afterwards.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/roles.hpp"
#include "cli/parsed_args.hpp"
#include "cli/vocabulary.hpp"
#include "data/run_env.hpp"

namespace zelko {

struct ZelkoContext {
  std::optional<CliCommand> resource;
  std::optional<CliCommand> command;
  ParsedArgs args;
  RunEnv run_env;
  std::optional<AssumableRole> selected_role;
  std::optional<Role> role;
  std::optional<std::string> ci_config_path, from_path, out_file, query_prefix, profile;
  bool repl = false, point_in_time = false, all_profiles = false, skip_upgrade = false, configure = false,
       version = false;

  ZelkoContext() = default;
  ZelkoContext(std::optional<CliCommand> res, std::optional<CliCommand> cmd, RunEnv env,
               std::optional<AssumableRole> selected, ParsedArgs parsed);

  bool has_optional_arguments(const CliCommand& option) const;
  // The entries of `options` set on the command line, in the list's order.
  std::vector<CliCommand> find_matching_optional_arguments(const CommandList& options) const;

  // Every field, one per line, for the diagnostic log.
  std::string describe() const;
};

}  // namespace zelko
