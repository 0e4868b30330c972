#pragma once
// Start-up resolution: merges the stored defaults record with the command-line overrides
// into the invocation record and hands it to the command factory.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "cli/factories.hpp"
#include "cli/parsed_args.hpp"
#include "commands/zelko_context.hpp"
#include "settings/cli_defaults.hpp"
#include "io/utils.hpp"

namespace zelko {

class ZelkoCLI {
 public:
  explicit ZelkoCLI(ParsedArgs args);

  // The run's command, from the command factory (made on first use with the defaults).
  std::unique_ptr<Command> get_command();
  CommandFactory& factory();
  Role get_role(bool prompt, const std::optional<std::string>& role_override = std::nullopt,
                bool is_setup = false) const;
  std::optional<AssumableRole> find_assumable_role(const RunEnv& env, const Role& role, bool skip = false,
                                                   const std::optional<std::string>& profile = std::nullopt) const;
  static bool is_setup_command(const ParsedArgs& args);
  static void validate_environment(const CLIDefaults& defaults);

  const ZelkoContext& context() const { return *context_; }
  const CLIDefaults& defaults() const { return defaults_; }

 private:
  ParsedArgs args_;
  bool is_setup_ = false;
  std::optional<std::string> profile_;
  std::optional<Utils> utils_;
  CLIDefaults defaults_;
  RunEnv run_env_;
  Role role_;
  std::optional<AssumableRole> assumable_role_;
  std::optional<ZelkoContext> context_;
  std::unique_ptr<CommandFactory> factory_;
};

// The whole process: root refusal, state directory, parsing, resolution, dispatch and the
// top-level failure handler. Returns the exit status.
// The command line as error logs and reports keep it: a value given with --value may be a
// secret, so it is never written down ("****" instead).
std::string loggable_command_line(const std::vector<std::string>& argv);

int run_main(int argc, char** argv);

}  // namespace zelko
