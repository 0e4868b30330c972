#pragma once
// `zelko config validate`: does every name the zelko.json file expects exist?

#include <string>

#include "commands/command.hpp"
#include "data/ssm_dao.hpp"
#include "io/output.hpp"
#include "io/utils.hpp"

namespace zelko {

class Validate final : public ConfigCommand {
 public:
  explicit Validate(CommandEnv& env);
  void execute() override;

 private:
  // The --output json form: a report of what was expected, found and missing on standard
  // output, and an exit status per kind of problem (1 names missing, 2 the file cannot be
  // used, 3 the environment cannot be read).
  void execute_json();

  const SsmDao* ssm_;
  std::string path_;
};

}  // namespace zelko
