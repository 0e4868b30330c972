#pragma once
// The JSON forms of the records the web API answers with, keys in the order the browser
// application reads them.

#include <nlohmann/json.hpp>

#include "data/roles.hpp"
#include "data/audit_log.hpp"
#include "data/kms_dao.hpp"
#include "data/usage_log.hpp"
#include "data/user_log.hpp"
#include "svc/audit_service.hpp"

namespace zelko::web {

nlohmann::ordered_json json_of(const KmsKey& key);
nlohmann::ordered_json json_of(const Role& role);
nlohmann::ordered_json json_of(const AssumableRole& role);
nlohmann::ordered_json json_of(const AuditLog& log);
nlohmann::ordered_json json_of(const AuditLogDetails& details);
nlohmann::ordered_json json_of(const UsageLog& log);
nlohmann::ordered_json json_of(const UserLog& log);

template <typename T>
nlohmann::ordered_json json_list(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& i : items) out.push_back(json_of(i));
  return out;
}

}  // namespace zelko::web
