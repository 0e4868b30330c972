/*
 * Deletes one parameter at a time and looks up its replication mappings first, as source and as
 * destination. A source is refused, a destination goes together with its mapping after a yes, and
 * another name is simply deleted. The question loop in execute asks for names, passes them to
 * delete_param and lets report_failure turn an exception into a message, so one failed name does
 * not end the session.
 */
#include "commands/config/delete.hpp"

#include <iostream>

#include "commands/config/parameter_common.hpp"
#include "io/input.hpp"
#include "util/text.hpp"
#include "commands/command_env.hpp"
#include "commands/script_forms.hpp"

namespace zelko {

// The pointers are borrowed from env, which must outlive this command.
Delete::Delete(CommandEnv& env)
    : ConfigCommand(vocab::DELETE, env.config_context()),
      ssm_(&env.ssm()),
      view_(&env.view()),
      cfg_(&env.services().config_dao()),
      repl_(&env.replication()),
      completer_(&env.completer()) {}

// Only y or n in either case, or an empty line for no, ends the loop; "yes" is asked again.
bool Delete::confirm_destination(const std::string& name, const std::string& user) const {
  const PromptText prompt{
      {c_.rd, name + " is an active replication destination created by "},
      {c_.bl, user + ". "},
      {c_.rd, "Do you want to ALSO delete this replication config and permanently delete " + name + "? "},
      {"", "(y/N): "},
  };
  const EditorRequest request{prompt, WordCompleter{{"Y", "N"}}, std::nullopt, {}, zelko_style()};
  while (true) {
    const std::string line = Input::editor_line(request);
    const std::string_view answer = trim(line);
    if (answer.empty() || answer == "n" || answer == "N") return false;
    if (answer == "y" || answer == "Y") return true;
  }
}

bool Delete::delete_param(const std::string& name, std::optional<bool> destination_answer) const {
  const auto sources = repl_->get_cfgs_by_src(name);
  const auto destination = repl_->get_config_repl(name);

  // Tested before the destination case, because a name can be both. In a chain A to B to C, B is
  // refused until the mapping to C is gone, and no question about B is asked.
  if (!sources.empty()) {
    out_.error(
        "You're attempting to delete a key that is the source for at least one replication config.\n[[" + name +
        "]] is actively replicating to these destinations:\n");
    for (const auto& config : sources) {
      out_.warn("Dest: [[" + literal(config.destination) + "]]. This config was created by [[" + literal(config.user) +
                "]]. ");
    }
    out_.print("\r\n[[" + name +
               "]] is a replication SOURCE. Deleting this source would effectively BREAK replication to the above "
               "printed destinations. You may NOT delete sources that are actively replicating. Please delete the "
               "above printed DESTINATIONS first. Once they have been deleted, you will be allowed to delete this "
               "SOURCE.");
    return false;
  }

  if (destination) {
    // A given answer replaces the question, also when it is false: then nothing is deleted.
    const bool agreed = destination_answer ? *destination_answer : confirm_destination(name, destination->user);
    if (!agreed) return false;
    // The mapping goes first; if this throws, the parameter is still untouched.
    repl_->delete_config(name);
    try {
      ssm_->delete_parameter(name);
    } catch (const aws::AwsServiceError& e) {
      // The mapping is gone either way; a parameter already missing is what was asked for.
      if (!is_parameter_not_found(e)) throw;
    }
    out_.success("[[" + name + "]] and replication config destination deleted successfully.");
    return true;
  }

  try {
    ssm_->delete_parameter(name);
  } catch (const aws::AwsServiceError& e) {
    if (is_access_denied(e)) {
      out_.error("You do not have permissions to delete: " + name);
      return false;
    }
    // A name that does not exist falls through to the success line and returns true; other errors
    // go to the caller.
    if (!is_parameter_not_found(e)) throw;
  }
  std::cout << c_.fg_gr << terminal_safe(name) << " deleted successfully." << c_.rs << "\r\n" << std::flush;
  return true;
}

void Delete::report_failure(const std::string& name, const std::exception& e) const {
  // Null when the exception did not come from the service, which is why each test below checks the
  // pointer first.
  const auto* service = dynamic_cast<const aws::AwsServiceError*>(&e);
  const std::string message = service ? service->message() : std::string(e.what());
  if (service && is_access_denied(*service)) {
    out_.error("\n\nYou do not have permissions to delete config values at the path: [[" + name + "]]");
    out_.warn("Your role of " + role_.role +
              " may delete keys under the following namespaces: " + authorized_namespaces_text(*view_));
    out_.print("Error message: " + message);
  } else if (service && is_parameter_not_found(*service)) {
    out_.error("The specified Name: [[" + name + "]] does not exist in the selected environment. Please try again.");
  } else {
    out_.error("Exception caught attempting to delete config: " + message);
  }
}

void Delete::execute() {
  // Piped answers that run out mean a script: name the form made for it.
  const Input::ScopedScriptForm scripted(script_form::CONFIG_DELETE);
  run_tracked([this] {
    while (true) {
      const std::string name = Input::input("PS Name to Delete: ", completer_->live());
      try {
        // A refusal goes straight back to the name prompt; a reported exception goes on to the
        // question about another.
        if (!delete_param(name)) continue;
        // Reached only after a true result, so a name that was kept or failed stays among the
        // completions.
        completer_->remove_word(name);
      } catch (const std::exception& e) {
        report_failure(name, e);
      }
      std::cout << std::endl;
      if (!plain_yes("Delete another? (Y/n): ", true)) return;
    }
  });
}

std::unique_ptr<Command> build_config_delete(CommandEnv& env) {
  env.open_config_services();
  return std::make_unique<Delete>(env);
}

}  // namespace zelko
