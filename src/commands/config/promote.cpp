/*
 * Runs a promotion as a chain of questions followed by a loop of single copies. execute derives
 * the possible destinations from the user's assumable roles, asks for a prefix and a destination,
 * and opens a session for the same role there. Values are read through ssm_, which belongs to the
 * source, and written through a second SsmDao built on the destination's session. The writes go
 * through a local Plan, which also carries the dry run and is shown at the end.
 */
#include "commands/config/promote.hpp"

#include <algorithm>
#include <iostream>

#include "aws/errors.hpp"
#include "aws/ssm.hpp"
#include "commands/config/parameter_common.hpp"
#include "commands/plan.hpp"
#include "io/input.hpp"
#include "commands/command_env.hpp"

namespace zelko {

Promote::Promote(CommandEnv& env)
    : ConfigCommand(vocab::PROMOTE, env.config_context()),
      ssm_(&env.ssm()),
      completer_(&env.completer()),
      session_manager_(&env.session_manager()) {}

std::vector<std::string> Promote::destination_envs() const {
  std::vector<std::string> envs;
  // Without configured defaults the list is empty, which execute treats as having nowhere to
  // promote to.
  if (!config_context_->defaults) return envs;
  for (const auto& r : config_context_->defaults->assumable_roles) {
    if (r.role_name() != role_.role || r.run_env == run_env_) continue;
    // A role may be listed more than once for one environment; the search keeps the first mention,
    // so the menu shows each environment once and in the order of the roles.
    if (std::find(envs.begin(), envs.end(), r.run_env.env) == envs.end()) envs.push_back(r.run_env.env);
  }
  return envs;
}

std::vector<nlohmann::json> Promote::parameters_under(const std::string& prefix) const {
  auto found = ssm_->get_all_parameters({prefix});
  if (found.empty()) {
    // The prefix may name one parameter rather than a namespace.
    auto [latest, is_latest] = ssm_->get_parameter_details(prefix, 0);
    // An answer without a Value counts as no parameter. The list then stays empty and
    // ask_for_parameters asks again.
    if (latest.is_object() && latest.contains("Value")) found.push_back(std::move(latest));
  }
  // Copying the back end's own parameters (account ids, key ids) into another account would
  // point that account's back end at this one.
  std::erase_if(found, [](const nlohmann::json& p) {
    // Entries without a Name are dropped as well, which lets execute read the name with at().
    return !p.contains("Name") || is_back_end_name(p.at("Name").get<std::string>());
  });
  return found;
}

std::vector<nlohmann::json> Promote::ask_for_parameters() const {
  const std::string message =
      "Please input a namespace prefix to promote: (i.e. " + service_root(*context_) + "/foo/): ";
  while (true) {
    const std::string prefix = Input::input(message, completer_->live());
    try {
      auto found = parameters_under(prefix);
      if (!found.empty()) return found;
      out_.warn("\nNo parameters found. Try again.\n");
    } catch (const aws::AwsServiceError& e) {
      // A service error is shown and the prefix is asked for again, so a mistyped or denied prefix
      // does not end the run.
      std::cout << c_.fg_rd << "ERROR: >> " << e.what() << c_.rs << std::endl;
    }
  }
}

void Promote::execute() {
  run_tracked([this] {
    const PlanOptions options = plan_options(config_context_->args, utils_);
    const auto envs = destination_envs();
    // Checked before anything is asked: without a second environment there is nothing to do.
    utils_.validate(!envs.empty(), "Your role " + role_.role + " may not be assumed in any run environment other than " +
                                       run_env_.env + ", so there is nowhere to promote to.");
    const auto parameters = ask_for_parameters();
    const std::string count = std::to_string(parameters.size());
    out_.notify("\nFound [[" + count + "]] " + (parameters.size() == 1 ? "parameter" : "parameters") +
                " to migrate.\n");
    const std::string destination = Input::select("Please select the destination environment.", envs);

    // defaults is present here: without it destination_envs returns an empty list and the
    // validation above has ended the run.
    const auto& defaults = *config_context_->defaults;
    // The result is used without a check against end() because destination was picked from envs,
    // and destination_envs took each of those from a role that meets both conditions. If several
    // roles match, the first is used.
    const auto role = std::find_if(defaults.assumable_roles.begin(), defaults.assumable_roles.end(),
                                   [&](const AssumableRole& r) {
                                     return r.role_name() == role_.role && r.run_env.env == destination;
                                   });
    const aws::Session session = session_manager_->get_session(GlobalEnvironment{*role, defaults.region}, false);
    const SsmDao target{aws::SsmClient(session)};
    Plan plan(options.dry_run, vocab::PROMOTE.name(), destination);

    for (const auto& p : parameters) {
      const std::string name = p.at("Name").get<std::string>();
      // Encrypted parameters are recognised by their key id in the listing and skipped before any
      // question or read of the value. A null KeyId counts as no key.
      if (p.contains("KeyId") && !p.at("KeyId").is_null()) {
        out_.print("Skipping param: [[" + name + "]]. It is encrypted and cannot be migrated.");
        continue;
      }
      // A dry run records the question and carries on as if the answer were yes, so the plan also
      // shows the write that would follow.
      if (plan.dry_run()) {
        plan.would_ask(name, "promote this parameter");
      } else if (!Input::y_n_input("Would you like to promote: " + name + "?", true)) {
        continue;
      }
      // The value is read only after the answer, not taken from the earlier listing, so a
      // parameter deleted in the meantime is noticed and skipped.
      const auto value = ssm_->get_parameter(name);
      if (!value) {
        out_.warn("Skipping param: [[" + name + "]]. It no longer exists.");
        continue;
      }
      const std::string description = p.contains("Description") && p.at("Description").is_string()
                                          ? p.at("Description").get<std::string>()
                                          : std::string();
      PlannedValue after;
      after.value = *value;
      after.type = "String";
      after.description = description;
      // The state before the write is read from the destination, not the source. The lambda holds
      // this pass's name, value and description by reference, so it is valid only until the pass
      // ends.
      plan.put(name, stored_state(target, name), after,
               [&] { target.set_parameter(name, *value, description, std::string("String")); });
      if (!plan.dry_run()) out_.success("Successfully promoted [[" + name + "]] to [[" + destination + "]].\r\n");
    }
    show_plan(plan, options.form, c_);
  });
}

std::unique_ptr<Command> build_config_promote(CommandEnv& env) {
  // The services are opened before the constructor runs, which stores pointers to objects obtained
  // from env; those objects have to outlive the command.
  env.open_config_services();
  return std::make_unique<Promote>(env);
}

}  // namespace zelko
