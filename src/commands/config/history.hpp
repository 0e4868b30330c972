#pragma once
// Commands that work from the audit table's history or over many parameters at once:
// `zelko config audit` (one parameter's change log) and `zelko config dump` (every value under
// a prefix as one JSON object).

#include <memory>
#include <string>

#include "cli/command.hpp"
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
  Audit(std::shared_ptr<const SsmDao> ssm, std::shared_ptr<const AuditDao> audit,
        std::shared_ptr<SharedWordCompleter> completer, bool colors_enabled,
        std::shared_ptr<const ConfigContext> context);
  void execute() override;

 private:
  std::shared_ptr<const SsmDao> ssm_;
  std::shared_ptr<const AuditDao> audit_;
  std::shared_ptr<SharedWordCompleter> completer_;
  Output out_;
};

class Dump final : public ConfigCommand {
 public:
  Dump(std::shared_ptr<const SsmDao> ssm, std::shared_ptr<SharedWordCompleter> completer, bool colors_enabled,
       std::shared_ptr<const ConfigContext> context);
  void execute() override;

 private:
  std::shared_ptr<const SsmDao> ssm_;
  std::shared_ptr<SharedWordCompleter> completer_;
};

}  // namespace zelko
