#pragma once
// The command-line parser, generated from the vocabulary: three levels (top-level flags,
// resources, commands), --help at every level.

#include <string>
#include <vector>

#include "cli/parsed_args.hpp"

namespace zelko {

// Parses argv. --help prints that level's help and ends the run with status 0; a malformed
// command line prints a usage message to stderr and ends the run with status 2 (both by
// throwing ExitRequest).
ParsedArgs parse_args(const std::vector<std::string>& argv);

// The help of --env: "Valid values are:" and the environments of the stored configuration.
std::string env_help(const std::vector<std::string>& valid_envs);

}  // namespace zelko
