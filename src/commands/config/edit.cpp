/*
 * Changes one parameter, or creates it, through a form. execute asks for the name and turns
 * service errors into messages; edit reads the present state, shows the form, asks for type and
 * key, checks the input and writes. A cancelled form or an unchanged result ends the command
 * without a write.
 */
#include "commands/config/edit.hpp"

#include <iostream>

#include "commands/config/parameter_common.hpp"
#include "io/edit_form.hpp"
#include "io/input.hpp"
#include "io/utils.hpp"
#include "util/text.hpp"
#include "commands/command_env.hpp"

namespace zelko {

Edit::Edit(CommandEnv& env)
    : ConfigCommand(vocab::EDIT, env.config_context()),
      ssm_(&env.ssm()),
      view_(&env.view()),
      completer_(&env.completer()) {}

void Edit::execute() {
  run_tracked([this] {
    const std::string name = Input::input("Please input a PS Name: ", completer_->live());
    // Refused before the parameter is read or the form opens.
    refuse_back_end_name(utils_, name);
    try {
      edit(name);
    } catch (const aws::AwsServiceError& e) {
      // The narrower test comes first, so a denied decryption gets its own message and not the
      // general one.
      if (is_decryption_denied(e)) {
        std::cout << c_.fg_rd << "\nYou do not have access to decrypt the value of: " << terminal_safe(name) << c_.rs
                  << std::endl;
      } else if (is_access_denied(e)) {
        std::cout << c_.fg_rd << "\nYou do not have access to Parameter: " << terminal_safe(name) << c_.rs << std::endl;
      } else {
        utils_.error_exit(std::string("Exception caught attempting to add config: ") + e.what());
      }
    } catch (const aws::AwsValidationError& e) {
      // A write Parameter Store would refuse (a description over its length): nothing was sent,
      // and the run ends as a refused write does.
      utils_.error_exit(std::string("Exception caught attempting to add config: ") + e.what());
    }
  });
}

void Edit::edit(const std::string& name) {
  // Empty for a name that does not exist yet; the form then starts blank and the write creates the
  // parameter.
  const auto current = current_parameter(*ssm_, name);
  EditResult result;
  try {
    result = EditApp::run(name, current ? current->value : "", current ? current->description : "");
  } catch (const std::runtime_error& e) {
    plain().error_exit(std::string("The edit form could not be shown: ") + e.what());
  }
  if (!result.accepted) {
    out_.notify("Nothing was changed.");
    return;
  }
  const TypeAndKey choice = choose_type_and_key(*view_, run_env_, out_, name, current);
  // Both checks run before either result is tested, so a bad name does not hide a bad value.
  const bool name_ok = utils_.is_valid_input(name, "Parameter name");
  const bool value_ok = utils_.is_valid_input(result.value, name);
  if (!name_ok || !value_ok) utils_.error_exit("Invalid input detected, please resolve the issue and retry.");
  // Compares value, description, type and key with the present state, so saving without a change
  // sends nothing.
  if (classify_write(current, proposed_state(result.value, result.description, choice)) == WriteChange::none) {
    out_.notify(unchanged_write_notice(name));
    return;
  }
  ssm_->set_parameter(name, result.value, result.description, choice.type, choice.key_id);
  std::cout << c_.fg_gr << terminal_safe(name) << " saved successfully." << c_.rs << std::endl;
}

std::unique_ptr<Command> build_config_edit(CommandEnv& env) {
  env.open_config_services();
  return std::make_unique<Edit>(env);
}

}  // namespace zelko
