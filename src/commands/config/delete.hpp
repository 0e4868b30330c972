#pragma once
// `zelko config delete`: deletes parameters, guarding the replication mappings that read or
// write them. delete_param also serves browse, prune and restore.

#include <memory>
#include <optional>
#include <string>

#include "commands/command.hpp"
#include "data/config_dao.hpp"
#include "data/replication_dao.hpp"
#include "data/ssm_dao.hpp"
#include "io/output.hpp"
#include "svc/config_view.hpp"

namespace zelko {

class Delete final : public ConfigCommand {
 public:
  explicit Delete(CommandEnv& env);

  void execute() override;

  // Deletes one parameter unless it feeds a replication mapping; a mapping's destination is
  // deleted with its mapping only when the user agrees, or when `destination_answer` (given
  // on the command line by a script) says so without asking. True when a parameter was deleted.
  bool delete_param(const std::string& name, std::optional<bool> destination_answer = std::nullopt) const;

 private:
  // Asks whether to delete a destination and its mapping; true for yes.
  bool confirm_destination(const std::string& name, const std::string& user) const;
  void report_failure(const std::string& name, const std::exception& e) const;

  const SsmDao* ssm_;
  const RBACLimitedConfigView* view_;
  const ConfigDao* cfg_;  // kept for the commands built on this one
  const ReplicationDao* repl_;
  SharedWordCompleter* completer_;
};

}  // namespace zelko
