#pragma once
// A run environment: one deployment stage (dev, qa, prod, ...) living in its own account.
// Equal by name alone; the account id is informational.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zelko {

struct RunEnv {
  std::string env;
  std::optional<std::string> account_id;

  RunEnv() = default;
  explicit RunEnv(std::string e, std::optional<std::string> account = std::nullopt)
      : env(std::move(e)), account_id(std::move(account)) {}

  const std::string& str() const { return env; }
  friend bool operator==(const RunEnv& a, const RunEnv& b) { return a.env == b.env; }
};

void to_json(nlohmann::json& j, const RunEnv& r);
void from_json(const nlohmann::json& j, RunEnv& r);

}  // namespace zelko

template <>
struct std::hash<zelko::RunEnv> {
  std::size_t operator()(const zelko::RunEnv& r) const { return std::hash<std::string>{}(r.env); }
};
