#pragma once
// Reading the audit table "zelko-config-auditor" of one account: a parameter's trail, who
// changed what, earlier and deleted values, and the history a namespace restore replays.
// The back end writes the table; nothing here writes to it.
//
// The object holds only its client (whose calls are thread-safe), so one instance serves
// command threads, web request threads and the workers of find_logs_parallel at once.

#include <optional>
#include <string>
#include <vector>

#include "aws/dynamodb.hpp"
#include "data/audit_log.hpp"

namespace zelko {

class AuditDao {
 public:
  static constexpr const char* TABLE_NAME = "zelko-config-auditor";
  static constexpr const char* USER_INDEX = "AuditByUserIdx";

  // `page_size` sets the Limit of every Scan and Query (none: DynamoDB's own 1 MB pages);
  // results never depend on it.
  explicit AuditDao(aws::DynamoDbClient ddb, std::optional<int> page_size = std::nullopt);

  // The logs of one parameter, oldest first. before only: time < before; after only:
  // time > after; both: after <= time <= before.
  std::vector<AuditLog> get_audit_logs(const std::string& name, std::optional<long long> before = std::nullopt,
                                       std::optional<long long> after = std::nullopt) const;

  // The log written at exactly `time`.
  std::optional<AuditLog> get_log(const std::string& name, long long time) const;

  // The value that a deletion at `time` removed: that of the newest write before it.
  std::optional<std::string> get_deleted_value(const std::string& name, long long time) const;
  std::optional<AuditLog> get_put_log_before(const std::string& name, long long time) const;

  // Every log of the whole table (or of one scan segment of `total_segments`) matching:
  //   action: the given one, or else writes and deletions;
  //   parameter_type: "String" or "SecureString", when given;
  //   filter: contained in the parameter name or in the user, when given;
  //   before / after: time < before, time > after, when given and not 0.
  // With `latest`, only the newest log of each parameter.
  std::vector<AuditLog> find_logs(const std::optional<std::string>& filter,
                                  const std::optional<std::string>& parameter_type,
                                  std::optional<long long> before, std::optional<long long> after,
                                  const std::optional<std::string>& action, bool latest, int segment = 0,
                                  int total_segments = 1) const;

  // find_logs over `threads` scan segments at once, one worker thread each; the results in
  // segment order. A parameter's logs share a partition and so a segment, which keeps
  // `latest` right per segment.
  std::vector<AuditLog> find_logs_parallel(int threads, const std::optional<std::string>& filter,
                                           const std::optional<std::string>& parameter_type,
                                           std::optional<long long> before, std::optional<long long> after,
                                           const std::optional<std::string>& action, bool latest) const;

  // Everything one user changed, through the user index.
  std::vector<AuditLog> find_by_user(const std::string& user, bool latest = false) const;

  // Every write of one parameter, newest first.
  std::vector<RestoreConfig> get_parameter_restore_details(const std::string& name) const;

  // Every item (writes and deletions) whose name begins with `prefix` and whose time lies
  // before `t`, in table order.
  std::vector<RestoreConfig> get_all_parameter_history(TimePoint t, const std::string& prefix) const;
  // The same grouped by parameter.
  PSHistory get_parameter_history_before_time(TimePoint t, const std::string& prefix) const;

  // The newest log of each parameter, parameters in order of first appearance.
  static std::vector<AuditLog> latest_per_parameter(const std::vector<AuditLog>& logs);

 private:
  aws::DynamoDbClient ddb_;
  std::optional<int> page_size_;
};

}  // namespace zelko
