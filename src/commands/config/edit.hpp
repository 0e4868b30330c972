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
  Edit(std::shared_ptr<const SsmDao> ssm, bool colors_enabled, std::shared_ptr<const ConfigContext> context,
       std::shared_ptr<const RBACLimitedConfigView> config_view, std::shared_ptr<SharedWordCompleter> completer);

  void execute() override;

 private:
  void edit(const std::string& name);

  std::shared_ptr<const SsmDao> ssm_;
  std::shared_ptr<const RBACLimitedConfigView> view_;
  std::shared_ptr<SharedWordCompleter> completer_;
  Output out_;
};

}  // namespace zelko
