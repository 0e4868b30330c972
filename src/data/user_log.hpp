#pragma once
// One thing a user did to a parameter, as the investigation pages show it: a write or a
// deletion (from the audit table) or a read (from the usage tracker), in one shape so
// that both can be listed together by time.

#include <optional>
#include <string>

#include "data/audit_log.hpp"
#include "data/kms_dao.hpp"
#include "data/usage_log.hpp"

namespace zelko {

struct UserLog {
  std::string user;
  std::string parameter;
  long long time = 0;  // ms since the epoch
  std::optional<std::string> action{};
  std::optional<std::string> value{};  // as stored (ciphertext of a SecureString) until hydrated
  std::optional<KmsKey> key{};

  // A write or deletion; `key` is the environment's key whose id the log names, if any.
  static UserLog from_audit_log(const AuditLog& log, std::optional<KmsKey> key);
  // A read: no value and no key; the time is that of the read.
  static UserLog from_usage_log(const UsageLog& log);

  friend bool operator==(const UserLog&, const UserLog&) = default;
  // Logs order by time.
  friend bool operator<(const UserLog& a, const UserLog& b) { return a.time < b.time; }
};

}  // namespace zelko
