/*
 * Runs the full-screen list and supplies the text for a name when the list asks for it. execute
 * fetches the names once, then gives ListApp::run those names and a callback into panel_texts,
 * which reads through the config service.
 */
#include "commands/config/list.hpp"

#include <stdexcept>
#include <utility>

#include "io/utils.hpp"
#include "commands/command_env.hpp"

namespace zelko {

std::optional<ParameterTexts> panel_texts(const ConfigService& config_svc, const std::string& name) {
  try {
    const auto found = config_svc.get_parameter_with_description(name);
    if (!found) return std::nullopt;
    return ParameterTexts{found->first, found->second};
  } catch (const ParameterUndecryptable&) {
    // A refused key becomes ordinary panel text instead of an error; other exceptions pass through
    // to the caller.
    return ParameterTexts{UNDECRYPTABLE_VALUE, UNDECRYPTABLE_DESCRIPTION};
  }
}

List::List(CommandEnv& env)
    : ConfigCommand(vocab::LIST, env.config_context()),
      view_(&env.view()),
      config_svc_(&env.config_service()) {}

void List::execute() {
  run_tracked([this] {
    const ListApp::Lookup lookup = [this](const std::string& name) { return panel_texts(*config_svc_, name); };
    auto names = view_->get_config_names();
    try {
      ListApp::run(std::move(names), lookup);
    } catch (const std::runtime_error& e) {
      plain().error_exit(std::string("The list could not be shown: ") + e.what());
    }
  });
}

std::unique_ptr<Command> build_config_list(CommandEnv& env) {
  env.open_config_services();
  return std::make_unique<List>(env);
}

}  // namespace zelko
