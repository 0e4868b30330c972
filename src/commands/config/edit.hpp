#pragma once
// `zelko config edit`: changes a parameter's value and description in a full-screen form.

#include <memory>

#include "commands/command.hpp"
#include "data/ssm_dao.hpp"
#include "io/output.hpp"
#include "svc/config_view.hpp"

namespace zelko {

class Edit final : public ConfigCommand {
 public:
  explicit Edit(CommandEnv& env);

  void execute() override;

 private:
  void edit(const std::string& name);

  const SsmDao* ssm_;
  const RBACLimitedConfigView* view_;
  SharedWordCompleter* completer_;
};

}  // namespace zelko
