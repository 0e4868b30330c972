#pragma once
// `zelko config restore`: one parameter to an earlier value from the audit table's history,
// or a whole prefix to its state at a moment.

#include <memory>
#include <string>

#include "commands/command.hpp"
#include "commands/config/delete.hpp"
#include "commands/plan.hpp"
#include "data/audit_dao.hpp"
#include "data/replication_dao.hpp"
#include "data/ssm_dao.hpp"
#include "io/output.hpp"
#include "svc/config_view.hpp"
#include "svc/kms_service.hpp"
#include "io/utils.hpp"

namespace zelko {

// Where the point-in-time restore sends users who need to turn a date into epoch seconds.
inline constexpr const char* EPOCH_CONVERTER_URL = "https://www.epochconverter.com/";

class Restore final : public ConfigCommand {
 public:
  explicit Restore(CommandEnv& env);
  void execute() override;

  // The moment an answer names: seconds since the epoch, or milliseconds when the number is
  // too large for a date in seconds. Ends the run with the matching message otherwise.
  static TimePoint parse_moment(const Utils& utils, const std::string& answer);

 private:
  void restore_one();
  void restore_point_in_time();
  // Restores one name to its state at `t`; false when it is a replication destination.
  bool restore_name(const ParameterHistory& history, TimePoint t);
  void cannot_restore(const ReplicationConfig& mapping) const;
  // The entry's value as it was written: decrypted when it was stored encrypted.
  std::string plain_value(const RestoreConfig& entry) const;
  std::string ask(const std::string& question) const;

  const SsmDao* ssm_;
  const KmsService* kms_;
  const ReplicationDao* repl_;
  const AuditDao* audit_;
  const RBACLimitedConfigView* view_;
  SharedWordCompleter* completer_;
  Delete delete_;
  PlanOptions options_;
  Plan plan_;
  std::vector<ReplicationConfig> skipped_;
};

}  // namespace zelko
