/*
 * Asks for a parameter name, prints its change log entry by entry, and repeats until the user
 * declines. Names are asked for with the help of the shared completer, and the entries come from
 * the audit DAO.
 */
#include "commands/config/audit.hpp"

#include <iostream>

#include "commands/command_env.hpp"
#include "commands/config/parameter_common.hpp"
#include "io/input.hpp"
#include "util/text.hpp"
#include "commands/script_forms.hpp"

namespace zelko {

std::string local_ctime(long long millis) { return local_time_text(millis, "%a %b %e %H:%M:%S %Y"); }

Audit::Audit(CommandEnv& env)
    : ConfigCommand(vocab::AUDIT, env.config_context()),
      ssm_(&env.ssm()),
      audit_(&env.audit()),
      completer_(&env.completer()) {}

void Audit::execute() {
  // Piped answers that run out mean a script: name the form made for it.
  const Input::ScopedScriptForm scripted(script_form::CONFIG_AUDIT);
  run_tracked([this] {
    for (;;) {
      const std::string name = ask_parameter_name(*completer_, c_, "Please input a PS Name : ");
      const std::vector<AuditLog> logs = audit_->get_audit_logs(name);
      if (logs.empty()) {
        out_.warn("\nNo results found for: [[" + name + "]]");
      } else {
        out_.print("\nFound [[" + std::to_string(logs.size()) + "]] results.");
      }
      for (const auto& log : logs) {
        // The recorded texts pass through terminal_safe before they reach the screen; the time is
        // formatted here from a number.
        std::cout << "Parameter: " << terminal_safe(log.parameter_name) << "\r\nTime: " << local_ctime(log.time)
                  << "\r\nUser: " << terminal_safe(log.user) << "\r\nAction: " << terminal_safe(log.action) << "\r\n"
                  << std::endl;
      }
      // Enter alone goes on, and so does " Y ", which is trimmed and lowered to "y".
      const std::string again = to_lower(trim(Input::plain_line("Audit another? (Y/n): ")));
      std::cout << std::endl;
      if (!again.empty() && again != "y") return;
    }
  });
}

std::unique_ptr<Command> build_config_audit(CommandEnv& env) {
  // Signs in and fills the run environment's name cache before the constructor takes its pointers
  // to the services.
  env.open_config_services();
  return std::make_unique<Audit>(env);
}

}  // namespace zelko
