#pragma once
// `zelko config get`: reads parameters by name, with their descriptions. Also the reader
// that put (copy sources), sync and browse use.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/command.hpp"
#include "data/ssm_dao.hpp"
#include "io/output.hpp"
#include "svc/config_view.hpp"

namespace zelko {

using ValueAndDescription = std::pair<std::optional<std::string>, std::optional<std::string>>;

class Get final : public ConfigCommand {
 public:
  explicit Get(CommandEnv& env);

  void execute() override;

  // The decrypted value, or nothing when the parameter does not exist. Access errors propagate.
  std::optional<std::string> get(const std::string& name) const;
  // Value and description of the newest version; both empty when it does not exist.
  ValueAndDescription get_param_and_desc(const std::string& name) const;
  // The same, with an access denial reported and answered as (nothing, nothing).
  ValueAndDescription get_val_and_desc(const std::string& name) const;

 private:
  const SsmDao* ssm_;
  SharedWordCompleter* completer_;
};

}  // namespace zelko
