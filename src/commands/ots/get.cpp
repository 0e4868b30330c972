/*
 * Asks for a secret id, checks its form, fetches the secret and prints it. Fetching uses the
 * secret up, so the check comes first and the value is printed as soon as it arrives.
 */
#include "commands/ots/get.hpp"

#include "commands/command_env.hpp"
#include "io/input.hpp"
#include "io/utils.hpp"
#include "commands/script_forms.hpp"

namespace zelko::ots {

Get::Get(CommandEnv& env)
    : OTSCommand(vocab::OTS_GET, env.ots_context()), ots_(&env.ots()) {}

void Get::execute() {
  // Piped answers that run out mean a script: name the form made for it.
  const Input::ScopedScriptForm scripted(script_form::OTS_GET);
  run_tracked([this] {
    const std::string secret_id = Input::input("Please input the secret id you wish to fetch: ");
    // Only the form is tested here; a well-formed id that matches nothing reaches the else branch
    // below.
    utils_
        .validate(OTSService::split_secret_id(secret_id).has_value(), "Provided secret id is not a valid format.");
    if (const auto value = ots_->get_ots(secret_id)) {
      out_.print("\n[[Retrieved Value:]] " + *value);
      out_.warn("\nThis value has been deleted and can no longer be retrieved.");
    } else {
      out_.warn("\nThe value associated with the provided ID does not exist, has already been retrieved, or has "
                "expired.");
    }
  });
}

}  // namespace zelko::ots

namespace zelko {

std::unique_ptr<Command> build_ots_get(CommandEnv& env) {
  // Must precede the constructor, which takes its context and service from env.
  env.sign_in();
  return std::make_unique<ots::Get>(env);
}

}  // namespace zelko
