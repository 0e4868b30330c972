#pragma once
// The records of the audit table "zelko-config-auditor", which the Zelko Cloud back end fills
// with one item per write and per deletion of a parameter:
//   AuditLog          one item as shown and searched;
//   RestoreConfig     one item prepared for restoring;
//   ParameterHistory  the items of one parameter, oldest first;
//   PSHistory         the histories of many parameters by name.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aws/attribute_value.hpp"

namespace zelko {

using TimePoint = std::chrono::system_clock::time_point;

// A point in time as milliseconds since the Unix epoch in exact decimal text, the fraction
// of a millisecond kept ("1600345600123.5"), for comparing with the table's "time" numbers.
std::string epoch_millis_text(TimePoint t);

struct AuditLog {
  struct Action {
    static constexpr const char* PUT = "PutParameter";
    static constexpr const char* DELETE = "DeleteParameter";
  };
  struct Type {
    static constexpr const char* STRING = "String";
    static constexpr const char* SECURE_STRING = "SecureString";
  };

  std::string parameter_name;
  long long time = 0;  // ms since the epoch
  std::string action;
  std::string user;
  std::optional<std::string> value{};  // Base64 KMS ciphertext for a SecureString
  std::optional<std::string> type{};
  std::optional<std::string> description{};
  std::optional<long long> version{};
  std::optional<std::string> key_id{};

  // Numbers become integers, any fraction dropped. parameter_name, time and action are
  // required (ValueError when missing): without them an item is no change of a parameter. A
  // missing user is an empty text, so that one odd item cannot fail a search of the whole table.
  static AuditLog from_item(const aws::Item& item);

  // "Parameter: ", "Time: " (local time of `time` in the C ctime form), "User: ", "Action: ",
  // each line ended by "\r\n".
  std::string pretty_print() const;

  friend bool operator==(const AuditLog&, const AuditLog&) = default;
  // Logs order by time.
  friend bool operator<(const AuditLog& a, const AuditLog& b) { return a.time < b.time; }
};

// One audit item prepared for restoring. Text fields missing from the item are empty texts,
// so a restore can pass them on without checks; only the KMS key id stays absent for a
// String. Times and versions keep the table's exact decimal text.
struct RestoreConfig {
  std::string ps_description;
  std::string ps_name;
  std::string ps_time;  // ms since the epoch, exact
  std::string ps_type;
  std::optional<std::string> ps_key_id;
  std::string ps_value;
  std::string ps_version;  // decimal text, or empty
  std::string ps_user;
  std::string ps_action;

  // parameter_name, time and action are required: ValueError names the one missing.
  static RestoreConfig from_item(const aws::Item& item);

  // The values under the table's attribute names (description, parameter_name, time, type,
  // key_id, value, version, user, action).
  std::map<std::string, std::optional<std::string>> props() const;

  bool is_put() const { return ps_action == AuditLog::Action::PUT; }
  // Exact comparisons of ps_time.
  bool before(TimePoint t) const;
  bool after(TimePoint t) const;

  friend bool operator==(const RestoreConfig&, const RestoreConfig&) = default;
};

// The audit entries of one parameter, always sorted by ps_time ascending (entries of equal
// time in the order added).
class ParameterHistory {
 public:
  ParameterHistory() = default;
  static ParameterHistory instance(RestoreConfig cfg);
  // A history of many entries at once, sorted once: what a restore builds from a table scan.
  // The first entry names it.
  static ParameterHistory of(std::vector<RestoreConfig> entries);

  // Inserts in time order (after any entries of the same time); the first entry added names
  // the history. Entries arriving in time order, as a scan gives them, cost one comparison.
  void add(RestoreConfig cfg);

  // The writes before t, oldest first: replayed in this order, version numbers keep theirs.
  std::vector<RestoreConfig> cfgs_before(TimePoint t) const;
  // The entry in force at t: the one preceding the first entry after t, if that one lies
  // before t; when no entry lies after t, the newest entry. Its action tells whether the
  // parameter existed (a write) or had been deleted.
  std::optional<RestoreConfig> cfg_at(TimePoint t) const;

  const std::string& name() const { return name_; }
  const std::vector<RestoreConfig>& history() const { return history_; }

 private:
  friend struct PSHistory;

  std::string name_;
  std::vector<RestoreConfig> history_;
};

struct PSHistory {
  std::map<std::string, ParameterHistory> history;

  PSHistory() = default;
  explicit PSHistory(const std::vector<ParameterHistory>& histories);

  // Entries of many parameters, in any order, grouped by name, each history sorted once.
  static PSHistory of(std::vector<RestoreConfig> entries);
};

}  // namespace zelko

template <>
struct std::hash<zelko::AuditLog> {
  std::size_t operator()(const zelko::AuditLog& log) const;
};
