#pragma once
// `zelko config audit`: the change log of one parameter from the audit table.

#include <string>

#include "commands/command.hpp"
#include "data/audit_dao.hpp"
#include "data/ssm_dao.hpp"
#include "io/output.hpp"
#include "svc/config_view.hpp"

namespace zelko {

// A time in ms since the epoch as the C library's fixed 24-character local form
// ("Sun Jan  3 10:04:05 2021"), whole seconds.
std::string local_ctime(long long millis);

class Audit final : public ConfigCommand {
 public:
  explicit Audit(CommandEnv& env);
  void execute() override;

 private:
  const SsmDao* ssm_;
  const AuditDao* audit_;
  SharedWordCompleter* completer_;
};

}  // namespace zelko
