#pragma once
// `zelko config export`: the parameters under some prefixes as a file in a standard format
// (dotenv, json, yaml, tfvars, csv, tsv), on standard output or in a file. It asks nothing:
// every input comes from the command line.

#include "commands/command.hpp"
#include "commands/config/parameter_environment.hpp"

namespace zelko {

class Export final : public ConfigCommand {
 public:
  explicit Export(CommandEnv& env);
  void execute() override;

 private:
  ParameterEnvironment source_;
};

}  // namespace zelko
