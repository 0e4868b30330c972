/*
 * Looks parameters up by name and prints each value with its description until the user declines
 * another. execute passes the name from the prompt to get_val_and_desc, which wraps
 * get_param_and_desc with the handling of denials, so one forbidden name does not end the loop.
 */
#include "commands/config/get.hpp"

#include <iostream>

#include "commands/config/parameter_common.hpp"
#include "io/input.hpp"
#include "commands/command_env.hpp"
#include "commands/script_forms.hpp"

namespace zelko {

Get::Get(CommandEnv& env)
    : ConfigCommand(vocab::GET, env.config_context()),
      ssm_(&env.ssm()),
      completer_(&env.completer()) {}

std::optional<std::string> Get::get(const std::string& name) const { return ssm_->get_parameter(name); }

ValueAndDescription Get::get_param_and_desc(const std::string& name) const {
  return ssm_->get_parameter_with_description(name);
}

ValueAndDescription Get::get_val_and_desc(const std::string& name) const {
  try {
    return get_param_and_desc(name);
  } catch (const aws::AwsServiceError& e) {
    // Failures other than a denial go on to the caller. A refused decryption has to satisfy
    // is_access_denied too, or it would never reach the more specific message.
    if (!is_access_denied(e)) throw;
    if (is_decryption_denied(e)) out_.error("\nYou do not have access to decrypt the value of: [[" + name + "]]");
    else out_.error("\nYou do not have access to Parameter: [[" + name + "]]");
    return {std::nullopt, std::nullopt};
  }
}

void Get::execute() {
  // Piped answers that run out mean a script: name the form made for it.
  const Input::ScopedScriptForm scripted(script_form::CONFIG_GET);
  run_tracked([this] {
    bool again = true;
    while (again) {
      const std::string name = Input::input("PS Name: ", completer_->live());
      const auto [value, description] = get_val_and_desc(name);
      // An empty value stands for a missing name or for a denial already reported.
      if (value) {
        out_.print("[[Value:]] " + literal(*value));
        out_.print("[[Description:]] " + literal(description && !description->empty() ? *description : "None specified"));
      } else {
        out_.error("Invalid PS Name specified.");
      }
      again = Input::y_n_input("\nGet another?", false, true);
      std::cout << std::endl;
    }
  });
}

std::unique_ptr<Command> build_config_get(CommandEnv& env) {
  env.open_config_services();
  return std::make_unique<Get>(env);
}

}  // namespace zelko
