/*
 * Runs the full-screen list: names are read up front from the role's view, and each look-up the
 * list makes goes back through a callback to the config service. A denied decryption is turned
 * into panel text there, so it does not end the list.
 */
#include "commands/config/list.hpp"

#include <stdexcept>
#include <utility>

#include "io/utils.hpp"

namespace zelko {

std::optional<ParameterTexts> panel_texts(const ConfigService& config_svc, const std::string& name) {
  try {
    const auto found = config_svc.get_parameter_with_description(name);
    if (!found) return std::nullopt;
    return ParameterTexts{found->first, found->second};
  } catch (const ParameterUndecryptable&) {
    return ParameterTexts{UNDECRYPTABLE_VALUE, UNDECRYPTABLE_DESCRIPTION};
  }
}

List::List(std::shared_ptr<const RBACLimitedConfigView> config_view, std::shared_ptr<const ConfigService> config_svc,
           std::shared_ptr<SharedWordCompleter>, bool colors_enabled, std::shared_ptr<const ConfigContext> context,
           std::shared_ptr<const Get>)
    : ConfigCommand(vocab::LIST, colors_enabled, std::move(context)),
      view_(std::move(config_view)),
      config_svc_(std::move(config_svc)) {}

void List::execute() {
  run_tracked([this] {
    const ListApp::Lookup lookup = [this](const std::string& name) { return panel_texts(*config_svc_, name); };
    // Read outside the try, so a failure to get the names is not reported as a failure to show the
    // list.
    auto names = view_->get_config_names();
    try {
      ListApp::run(std::move(names), lookup);
    } catch (const std::runtime_error& e) {
      Utils(false).error_exit(std::string("The list could not be shown: ") + e.what());
    }
  });
}

}  // namespace zelko
