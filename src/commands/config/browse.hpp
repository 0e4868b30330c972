#pragma once
// `zelko config browse`: the names the role may see as a tree of namespaces, in which the user
// marks parameters or whole directories to print or to delete. The deletions (through
// Delete's replication guards) and then the printing happen once the screen has closed.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "commands/config/delete.hpp"
#include "commands/config/get.hpp"
#include "data/ssm_dao.hpp"
#include "io/browse_form.hpp"
#include "svc/config_service.hpp"
#include "svc/config_view.hpp"

namespace zelko {

class Browse final : public ConfigCommand {
 public:
  explicit Browse(CommandEnv& env);

  void execute() override;

 private:
  // The top nodes: the prefix given, else the role's namespaces.
  std::vector<std::string> namespaces() const;
  std::vector<std::string> parameters_below(const std::string& directory) const;

  const SsmDao* ssm_;
  const ConfigService* config_svc_;
  const RBACLimitedConfigView* view_;
  Get get_;
  Delete delete_;
  std::optional<std::string> prefix_;
  // What the screen was left with, in tree order.
  std::vector<MarkedPath> selected_;
  std::vector<MarkedPath> to_delete_;
};

}  // namespace zelko
