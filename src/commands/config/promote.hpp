#pragma once
// `zelko config promote`: copies the plain parameters under a prefix from the current run
// environment into another environment the same role may use. Encrypted values stay behind:
// their keys belong to the source account.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions/session_provider.hpp"
#include "commands/command.hpp"
#include "data/ssm_dao.hpp"
#include "svc/config_view.hpp"
#include "io/output.hpp"
#include "io/utils.hpp"

namespace zelko {

class Promote final : public ConfigCommand {
 public:
  explicit Promote(CommandEnv& env);
  void execute() override;

  // The run environments other than the current one where the invocation's role may be assumed.
  std::vector<std::string> destination_envs() const;

 private:
  // Asks for a prefix until something is found under it (or it is itself a parameter).
  std::vector<nlohmann::json> ask_for_parameters() const;
  std::vector<nlohmann::json> parameters_under(const std::string& prefix) const;

  const SsmDao* ssm_;
  SharedWordCompleter* completer_;
  SessionManager* session_manager_;
};

}  // namespace zelko
