/*
 * Builds the names, ARNs and cache keys that identify where AWS work runs, and converts roles to
 * and from JSON. The full name held by a Role becomes AssumableRole's cache key, which completes
 * the ARN and, with a region appended, forms the GlobalEnvironment key. Absent optional fields are
 * written as null and read back as absent.
 */
#include "data/roles.hpp"

#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

#include "util/table.hpp"

namespace zelko {

namespace {
std::optional<std::string> opt_text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  // A missing key and an explicit null both count as absent; a number such as 123 becomes the text
  // "123".
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : it->dump();
}
}  // namespace

std::string role_name_prefix() {
  const char* override_prefix = std::getenv("ZELKO_ROLE_PREFIX_OVERRIDE");
  return override_prefix != nullptr ? std::string(override_prefix) : std::string(ZELKO_ROLE_NAME_PREFIX);
}

// With the default prefix, "dev" and "admin" give "zelko-dev-admin".
std::string role_full_name(const std::string& run_env, const std::string& role) {
  return role_name_prefix() + run_env + "-" + role;
}

// Empty when there is no role or no full name, as after from_profile, whose Role gets only the
// short name; role_arn then ends in ":role/".
std::string AssumableRole::cache_key() const { return role && role->full_name ? *role->full_name : std::string(); }

std::string AssumableRole::role_arn() const { return "arn:aws:iam::" + account_id + ":role/" + cache_key(); }

std::vector<std::string> AssumableRole::tabulate_data() const {
  // "1234567899" is shown as "12345 REDACTED".
  return {account_id.substr(0, 5) + " REDACTED", run_env.env, role_name()};
}

std::string AssumableRole::str() const { return render_grid(tabulate_header(), {tabulate_data()}); }

void AssumableRole::print() const { std::cout << nlohmann::json(*this).dump() << std::endl; }

// The profile name doubles as the environment name and the role name.
AssumableRole AssumableRole::from_profile(const std::string& profile) {
  return AssumableRole{DUMMY_ACCOUNT_ID, RunEnv(profile), Role(profile), std::string("profile"), profile};
}

AssumableRole AssumableRole::default_from_role_env(const Role& role, const RunEnv& env) {
  return AssumableRole{DUMMY_ACCOUNT_ID, env, role, std::string("0"), std::nullopt};
}

std::string GlobalEnvironment::cache_key() const { return role.cache_key() + "-" + region; }

void to_json(nlohmann::json& j, const Role& r) {
  j = nlohmann::json{{"role", r.role}, {"full_name", nullptr}};
  if (r.full_name) j["full_name"] = *r.full_name;
}

void from_json(const nlohmann::json& j, Role& r) {
  r.role = j.at("role").get<std::string>();
  r.full_name = opt_text(j, "full_name");
}

void to_json(nlohmann::json& j, const AssumableRole& r) {
  j = nlohmann::json{{"account_id", r.account_id}, {"run_env", r.run_env}, {"role", nullptr},
                     {"provider_name", nullptr}, {"profile", nullptr}};
  if (r.role) j["role"] = *r.role;
  if (r.provider_name) j["provider_name"] = *r.provider_name;
  if (r.profile) j["profile"] = *r.profile;
}

void from_json(const nlohmann::json& j, AssumableRole& r) {
  const auto& acct = j.at("account_id");
  r.account_id = acct.is_string() ? acct.get<std::string>() : acct.dump();
  r.run_env = j.at("run_env").get<RunEnv>();
  // Clears what the target held before, so JSON without a role cannot leave an old one in place.
  r.role.reset();
  if (auto it = j.find("role"); it != j.end() && !it->is_null()) r.role = it->get<Role>();
  r.provider_name = opt_text(j, "provider_name");
  r.profile = opt_text(j, "profile");
}

}  // namespace zelko
