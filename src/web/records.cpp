/*
 * Turns the service layer's records into ordered JSON with one json_of overload per type, nested
 * records using the overload of their own type. The controllers sort and filter on these objects,
 * so the field names here are also the values that `sort-key` accepts: after a rename, the old key
 * would sort nothing without raising an error.
 */
#include "web/records.hpp"

namespace zelko::web {

namespace {
// Keeps an absent value as a null field instead of leaving the field out, so a record has the same
// fields whatever it holds.
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json json_of(const KmsKey& key) {
  nlohmann::ordered_json j;
  j["id"] = key.id;
  j["alias"] = key.alias;
  return j;
}

nlohmann::ordered_json json_of(const Role& role) {
  nlohmann::ordered_json j;
  j["role"] = role.role;
  j["full_name"] = or_null(role.full_name);
  return j;
}

nlohmann::ordered_json json_of(const AssumableRole& role) {
  nlohmann::ordered_json j;
  j["account_id"] = role.account_id;
  nlohmann::ordered_json env;
  env["env"] = role.run_env.env;
  // The account of the run environment, kept apart from the role's own `account_id` one level up;
  // this one may be null.
  env["account_id"] = or_null(role.run_env.account_id);
  j["run_env"] = env;
  // or_null builds JSON straight from the value, so a nested record goes through its json_of
  // instead.
  j["role"] = role.role ? json_of(*role.role) : nlohmann::ordered_json(nullptr);
  j["provider_name"] = or_null(role.provider_name);
  j["profile"] = or_null(role.profile);
  return j;
}

nlohmann::ordered_json json_of(const AuditLog& log) {
  nlohmann::ordered_json j;
  j["parameter_name"] = log.parameter_name;
  j["time"] = log.time;
  j["action"] = log.action;
  j["user"] = log.user;
  j["value"] = or_null(log.value);
  j["type"] = or_null(log.type);
  j["description"] = or_null(log.description);
  j["version"] = or_null(log.version);
  j["key_id"] = or_null(log.key_id);
  return j;
}

nlohmann::ordered_json json_of(const AuditLogDetails& d) {
  nlohmann::ordered_json j;
  j["parameter_name"] = d.parameter_name;
  j["time"] = d.time;
  j["action"] = d.action;
  j["user"] = d.user;
  j["value"] = or_null(d.value);
  // The one field that AuditLog's form lacks; it stands beside `value` and does not replace it.
  j["decrypted_value"] = or_null(d.decrypted_value);
  j["type"] = or_null(d.type);
  j["description"] = or_null(d.description);
  j["version"] = or_null(d.version);
  j["key_id"] = or_null(d.key_id);
  return j;
}

nlohmann::ordered_json json_of(const UsageLog& log) {
  nlohmann::ordered_json j;
  j["parameter_name"] = log.parameter_name;
  j["last_updated"] = log.last_updated;
  j["user"] = log.user;
  j["action"] = log.action;
  return j;
}

nlohmann::ordered_json json_of(const UserLog& log) {
  nlohmann::ordered_json j;
  j["user"] = log.user;
  j["parameter"] = log.parameter;
  j["time"] = log.time;
  j["action"] = or_null(log.action);
  j["value"] = or_null(log.value);
  // A nested object, so a filter is compared with its whole JSON text, field names included.
  j["key"] = log.key ? json_of(*log.key) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace zelko::web
