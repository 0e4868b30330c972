#pragma once
// `zelko config list`: the names the role may see, in a full-screen list that filters as the
// user types and shows the value and description of the name looked up.

#include <memory>
#include <optional>
#include <string>

#include "commands/command.hpp"
#include "commands/config/get.hpp"
#include "io/list_form.hpp"
#include "svc/config_service.hpp"
#include "svc/config_view.hpp"

namespace zelko {

// The panel's texts for a parameter whose KMS key the user may not use.
inline constexpr const char* UNDECRYPTABLE_VALUE = "Undecryptable";
inline constexpr const char* UNDECRYPTABLE_DESCRIPTION = "You do not have access to decrypt this parameter.";

// What a panel shows for a name: its value and description (neither for a name that does
// not exist), the undecryptable texts, or nothing when it could not be read at all.
std::optional<ParameterTexts> panel_texts(const ConfigService& config_svc, const std::string& name);

class List final : public ConfigCommand {
 public:
  // Built with the collaborators every config command of the factory may take; the list only
  // needs the view for its names and the service for its look-ups.
  explicit List(CommandEnv& env);

  void execute() override;

 private:
  const RBACLimitedConfigView* view_;
  const ConfigService* config_svc_;
};

}  // namespace zelko
