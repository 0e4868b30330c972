#pragma once
// `zelko config exec`: runs a program with the parameters under some prefixes as its
// environment, for scripts, Makefiles and CI jobs. It asks nothing: every input comes from
// the command line.

#include <memory>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "commands/config/parameter_environment.hpp"

namespace zelko {

class Exec final : public ConfigCommand {
 public:
  explicit Exec(CommandEnv& env);
  // Replaces the process with the program; returns only by throwing ExitRequest.
  void execute() override;

 private:
  ParameterEnvironment source_;
};

}  // namespace zelko
