#pragma once
// `zelko completion bash|zsh|fish` prints a completion script generated from the vocabulary:
// resources, commands, each command's options, and the values of --env, --role and --format
// (environments and roles from the user's defaults, as they were when the script was made).
// The scripts complete --prefix by asking `zelko completion names`, which reads parameter
// names from the local name cache only: no sign-in, no network, so Tab stays fast.

#include <memory>
#include <string>
#include <vector>

#include "commands/command.hpp"

namespace zelko {

struct CompletionOption {
  std::string name;  // without "--"
  bool takes_value = false;
};

struct CompletionCommand {
  std::string name;
  std::vector<CompletionOption> options;
};

struct CompletionResource {
  std::string name;
  std::vector<CompletionCommand> commands;
  // The options when the resource is given alone (`zelko ui --env dev`, `zelko login`).
  std::vector<CompletionOption> own_options;
};

struct CompletionModel {
  std::vector<std::string> top_level_flags;  // without "--"
  std::vector<CompletionResource> resources;
  std::vector<std::string> envs, roles, formats;
};

// The model of this vocabulary with the given environments and roles.
CompletionModel completion_model(const std::vector<std::string>& envs, const std::vector<std::string>& roles);

std::string bash_completion_script(const CompletionModel& model);
std::string zsh_completion_script(const CompletionModel& model);
std::string fish_completion_script(const CompletionModel& model);

// The completions of a partly typed --prefix among `names`: each name under it cut after the
// next "/" (a namespace to go on typing in, ending in "/"), or whole when it is a parameter
// there; distinct and sorted. Names outside the `authorised` namespaces are left out, unless
// there are none.
std::vector<std::string> prefix_completions(const std::vector<std::string>& names, const std::string& typed,
                                            const std::vector<std::string>& authorised);

class CompletionScript final : public Command {
 public:
  CompletionScript(CliCommand shell, const CommandContext& context);
  void execute() override;
};

class CompletionNames final : public Command {
 public:
  // `env` and `role`: those typed on the line being completed, else the defaults'.
  CompletionNames(const CommandContext& context, std::string prefix, std::string role);
  void execute() override;

 private:
  std::string prefix_;
  std::string role_;
};

}  // namespace zelko
