#pragma once
// Where AWS work happens: a role as the user names it, one role the user may assume in one
// account, and such a role plus a region (the key of sessions and per-environment caches).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/run_env.hpp"

namespace zelko {

inline constexpr const char* ZELKO_ROLE_NAME_PREFIX = "zelko-";
inline constexpr const char* ZELKO_DEFAULT_ROLE_NAME = "zelko-default";
// Placeholder account for roles whose sessions never use it.
inline constexpr const char* DUMMY_ACCOUNT_ID = "1234567899";

// The IAM role name for a role in a run environment: "<prefix><env>-<role>", the prefix
// being "zelko-" unless ZELKO_ROLE_PREFIX_OVERRIDE is set (organisations that renamed the
// roles of their installation).
std::string role_name_prefix();
std::string role_full_name(const std::string& run_env, const std::string& role);

struct Role {
  std::string role;
  std::optional<std::string> full_name;

  Role() = default;
  explicit Role(std::string r, std::optional<std::string> full = std::nullopt)
      : role(std::move(r)), full_name(std::move(full)) {}
  const std::string& str() const { return role; }
  friend bool operator==(const Role& a, const Role& b) { return a.role == b.role; }
};

struct AssumableRole {
  std::string account_id;
  RunEnv run_env;
  std::optional<Role> role;
  std::optional<std::string> provider_name;
  std::optional<std::string> profile;

  // The session-cache key: the role's full name.
  std::string cache_key() const;
  std::string role_arn() const;
  std::string role_name() const { return role ? role->role : std::string(); }

  static std::vector<std::string> tabulate_header() { return {"Account #", "Environment", "Role"}; }
  // The account id is shown only by its first five digits.
  std::vector<std::string> tabulate_data() const;
  // A one-row grid table of tabulate_data under tabulate_header.
  std::string str() const;
  // The record's fields as a map, for `print()`.
  void print() const;

  static AssumableRole from_profile(const std::string& profile);
  static AssumableRole default_from_role_env(const Role& role, const RunEnv& env);

  friend bool operator==(const AssumableRole& a, const AssumableRole& b) {
    return a.account_id == b.account_id && a.role_name() == b.role_name() && a.run_env == b.run_env &&
           a.profile == b.profile;
  }
};

struct GlobalEnvironment {
  AssumableRole role;
  std::string region;

  std::string cache_key() const;
  // All fields, nested ones included (unlike AssumableRole's own equality).
  friend bool operator==(const GlobalEnvironment& a, const GlobalEnvironment& b) {
    return identical(a.role, b.role) && a.region == b.region;
  }

 private:
  static bool identical(const AssumableRole& a, const AssumableRole& b) {
    auto full = [](const AssumableRole& r) { return r.role ? r.role->full_name : std::nullopt; };
    return a == b && a.role.has_value() == b.role.has_value() && full(a) == full(b) &&
           a.provider_name == b.provider_name && a.run_env.account_id == b.run_env.account_id;
  }
};

void to_json(nlohmann::json& j, const Role& r);
void from_json(const nlohmann::json& j, Role& r);
void to_json(nlohmann::json& j, const AssumableRole& r);
void from_json(const nlohmann::json& j, AssumableRole& r);

}  // namespace zelko

template <>
struct std::hash<zelko::Role> {
  std::size_t operator()(const zelko::Role& r) const { return std::hash<std::string>{}(r.role); }
};
template <>
struct std::hash<zelko::AssumableRole> {
  std::size_t operator()(const zelko::AssumableRole& r) const {
    return std::hash<std::string>{}(r.account_id + "-" + r.role_name() + "-" + r.run_env.env);
  }
};
template <>
struct std::hash<zelko::GlobalEnvironment> {
  std::size_t operator()(const zelko::GlobalEnvironment& g) const {
    return std::hash<zelko::AssumableRole>{}(g.role) * 31u + std::hash<std::string>{}(g.region);
  }
};
