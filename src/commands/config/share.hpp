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
  Share(std::shared_ptr<const SsmDao> ssm, std::shared_ptr<const ReplicationDao> repl,
        std::shared_ptr<SharedWordCompleter> completer, bool colors_enabled,
        std::shared_ptr<const ConfigContext> context);

  void execute() override;

 private:
  // One source and destination; false when the source was refused and must be asked again.
  bool share_one();
  std::string ask(const std::string& question) const;

  std::shared_ptr<const SsmDao> ssm_;
  std::shared_ptr<const ReplicationDao> repl_;
  std::shared_ptr<SharedWordCompleter> completer_;
  Output out_;
};

}  // namespace zelko
