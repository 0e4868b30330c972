#pragma once
// `zelko config share`: lets an application read a shared parameter by creating a
// replication mapping from the source to a name under the application's namespace.

#include <memory>
#include <string>

#include "commands/command.hpp"
#include "data/replication_dao.hpp"
#include "data/ssm_dao.hpp"
#include "io/output.hpp"
#include "svc/config_view.hpp"

namespace zelko {

class Share final : public ConfigCommand {
 public:
  explicit Share(CommandEnv& env);

  void execute() override;

 private:
  // One source and destination; false when the source was refused and must be asked again.
  bool share_one();
  std::string ask(const std::string& question) const;

  const SsmDao* ssm_;
  const ReplicationDao* repl_;
  SharedWordCompleter* completer_;
};

}  // namespace zelko
