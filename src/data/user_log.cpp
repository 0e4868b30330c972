/*
 * Copies audit and usage records field by field into the common UserLog shape, where only audit
 * records can bring a value or a key.
 */
#include "data/user_log.hpp"

#include <utility>

namespace zelko {

UserLog UserLog::from_audit_log(const AuditLog& log, std::optional<KmsKey> key) {
  return UserLog{log.user, log.parameter_name, log.time, log.action, log.value, std::move(key)};
}

UserLog UserLog::from_usage_log(const UsageLog& log) {
  return UserLog{log.user, log.parameter_name, log.last_updated, log.action, std::nullopt, std::nullopt};
}

}  // namespace zelko
