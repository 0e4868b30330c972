#pragma once
// `zelko config prune`: deletes what the zelko.json file no longer mentions, asking first.

#include <memory>
#include <optional>
#include <string>

#include "commands/command.hpp"
#include "commands/config/app_file.hpp"
#include "commands/config/delete.hpp"
#include "commands/plan.hpp"
#include "data/replication_dao.hpp"
#include "data/ssm_dao.hpp"
#include "io/output.hpp"
#include "io/utils.hpp"

namespace zelko {

class Prune final : public ConfigCommand {
 public:
  // Loads the file at once: a file that cannot be used ends the run before any question.
  explicit Prune(CommandEnv& env);
  void execute() override;

 private:
  void prune_names();
  void prune_mappings();

  const SsmDao* ssm_;
  const ReplicationDao* repl_;
  Delete delete_;
  AppFile file_;
  PlanOptions options_;
  Plan plan_;
};

}  // namespace zelko
