/*
 * Asks at the prompt for a source name and a destination, then stores the mapping between them
 * through ParameterSharing. A refused source is reported and asked for again, while a refusal of
 * the mapping itself ends the run. After each stored mapping the user may go round once more; the
 * default answer stops.
 */
#include "commands/config/share.hpp"

#include <iostream>

#include "commands/config/parameter_common.hpp"
#include "svc/parameter_sharing.hpp"
#include "io/input.hpp"
#include "io/utils.hpp"
#include "commands/command_env.hpp"
#include "commands/script_forms.hpp"

namespace zelko {

Share::Share(CommandEnv& env)
    : ConfigCommand(vocab::SHARE, env.config_context()),
      ssm_(&env.ssm()),
      repl_(&env.replication()),
      completer_(&env.completer()) {}

std::string Share::ask(const std::string& question) const {
  return Input::input(PromptText{{c_.bl, question}}, completer_->live(), std::nullopt, false, 0, {},
                      zelko_style());
}

bool Share::share_one() {
  std::cout << std::endl;
  const std::string name = ask("Input the PS Name you wish to share: ");
  const ParameterSharing sharing(*ssm_, *repl_, service_root(*context_));
  // The source is checked before the destination is asked for, so a bad name costs one answer, not
  // two.
  if (const auto refusal = sharing.source_refusal(name)) {
    out_.error(*refusal);
    return false;
  }
  const std::string destination = ask("Input the destination of the shared value: ");
  try {
    sharing.share({.source = name, .destination = destination, .env_alias = run_env_.env, .user = os_login_name()});
  } catch (const ShareRefused& refused) {
    // The reason ends the run before anything is stored.
    if (!refused.note().empty()) out_.error(refused.note());
    utils_.validate(false, refused.verdict());
  }
  out_.success(ParameterSharing::success_message(name));
  return true;
}

void Share::execute() {
  // Piped answers that run out mean a script: name the form made for it.
  const Input::ScopedScriptForm scripted(script_form::CONFIG_SHARE);
  run_tracked([this] {
    while (true) {
      // A refused source skips the question below and starts the next round directly.
      if (!share_one()) continue;
      if (!plain_yes("Share another? (y/N): ", false)) return;
    }
  });
}

std::unique_ptr<Command> build_config_share(CommandEnv& env) {
  // The services are opened first because the constructor takes pointers to them.
  env.open_config_services();
  return std::make_unique<Share>(env);
}

}  // namespace zelko
