#pragma once
// `zelko config dump`: every value under a prefix as one JSON object, on the terminal or in a
// file.

#include "commands/command.hpp"
#include "data/ssm_dao.hpp"
#include "svc/config_view.hpp"

namespace zelko {

class Dump final : public ConfigCommand {
 public:
  explicit Dump(CommandEnv& env);
  void execute() override;

 private:
  const SsmDao* ssm_;
  SharedWordCompleter* completer_;
};

}  // namespace zelko
