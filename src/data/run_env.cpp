/*
 * Converts a RunEnv to and from JSON: env is required, while a missing or null account_id reads as
 * absent and a numeric one as text.
 */
#include "data/run_env.hpp"

#include <nlohmann/json.hpp>

namespace zelko {

void to_json(nlohmann::json& j, const RunEnv& r) {
  j = nlohmann::json{{"env", r.env}, {"account_id", nullptr}};
  if (r.account_id) j["account_id"] = *r.account_id;
}

void from_json(const nlohmann::json& j, RunEnv& r) {
  r.env = j.at("env").get<std::string>();
  r.account_id.reset();
  if (auto it = j.find("account_id"); it != j.end() && !it->is_null()) {
    r.account_id = it->is_string() ? it->get<std::string>() : it->dump();
  }
}

}  // namespace zelko
