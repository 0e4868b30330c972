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
  const SsmDao* ssm_;
  std::string path_;
};

}  // namespace zelko
