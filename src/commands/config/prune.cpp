/*
 * Compares what is stored under the file's namespace with what the file expects and offers the
 * difference for removal. Parameters are handled first and replication mappings second; both
 * passes record into the same plan_, which is shown once after them. In a dry run no question is
 * asked and the plan takes the entries instead. Otherwise each removal needs its own yes, and an
 * empty answer keeps the item.
 */
#include "commands/config/prune.hpp"

#include <filesystem>
#include <iostream>
#include <set>

#include "commands/config/parameter_common.hpp"
#include "io/input.hpp"
#include "util/atomic_file.hpp"
#include "util/core_utils.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"
#include "commands/command_env.hpp"

namespace zelko {

// Members are initialised in the order the class declares them, not the order written here. plan_
// reads options_.dry_run, so options_ has to stay declared before plan_.
Prune::Prune(CommandEnv& env)
    : ConfigCommand(vocab::PRUNE, env.config_context()),
      ssm_(&env.ssm()),
      repl_(&env.replication()),
      delete_(env),
      file_(AppFile::load(utils_, config_path(*config_context_), service_root(*context_))),
      options_(plan_options(config_context_->args, utils_)),
      plan_(options_.dry_run, vocab::PRUNE.name(), run_env_.env) {}

void Prune::execute() {
  run_tracked([this] {
    prune_names();
    prune_mappings();
    show_plan(plan_, options_.form, c_);
  });
}

void Prune::prune_names() {
  std::cout << std::endl;
  out_.notify("Checking for stray config names.\r\n");
  bool any = false;
  // The loop walks a separate set of names gathered beforehand, so deleting a parameter inside it
  // does not disturb the iteration.
  for (const auto& name : listed_names(*ssm_, file_.ns)) {
    // Back-end names are passed over even though the file does not mention them, so they are never
    // offered for deletion.
    if (file_.expected.contains(name) || is_back_end_name(name)) continue;
    any = true;
    if (plan_.dry_run()) {
      plan_guarded_deletion(plan_, *ssm_, *repl_, name, "stray");
      continue;
    }
    // The removal is recorded only when delete_param returns true. The plan gets nullptr as its
    // action because the deletion has already been done by then.
    if (Input::y_n_input(name + " exists in ParameterStore but does not exist in your config, do you want to delete it?",
                         /*default_yes=*/false)) {
      // delete_param reports refusals (replication sources, denials) itself.
      if (delete_.delete_param(name)) plan_.remove(name, PlannedValue{}, nullptr);
    } else {
      out_.notify("OK, skipping due to user selection.");
    }
  }
  // any is set as soon as a stray is found, even if the user keeps it, so this message means that
  // none existed.
  if (!any) std::cout << c_.fg_bl << "No stray keys found." << c_.rs << std::endl;
}

void Prune::prune_mappings() {
  std::cout << std::endl;
  out_.notify("Checking for stray replication configs.");
  const std::string root = service_root(*context_);
  bool any = false;
  for (const auto& mapping : repl_->get_all_configs(file_.ns)) {
    if (!file_.is_stray_mapping(mapping, root)) continue;
    any = true;
    // The mapping's texts are the back end's records, written by whoever shared: shown, not obeyed.
    const std::string question = "Remote replication config with " + c_.fg_bl + file_.ns + c_.rs +
                                 " replication mapping of: " + c_.fg_bl + terminal_safe(mapping.source_text()) +
                                 " -> " + terminal_safe(mapping.destination) + c_.rs +
                                 " does not exist in your zelko.json. Should this be removed? (y/N): ";
    const std::string type(enum_value(mapping.type));
    // Only the mapping goes; the destination parameter stays.
    const auto remove = [&] { repl_->delete_config(mapping.destination); };
    if (plan_.dry_run()) {
      plan_.would_ask(mapping.destination, "remove the stray mapping " + mapping.source_text() + " -> " +
                                               mapping.destination);
      // Both modes hand the plan the same entry and action; plan_ has known since its construction
      // whether this is a dry run.
      plan_.mapping(Plan::MappingAction::Remove, mapping.destination, mapping.source_text(), type, std::nullopt, remove);
      continue;
    }
    std::string answer;
    // Case and surrounding blanks are ignored, so " Y " is a yes. Anything other than y, n or an
    // empty line, "yes" included, is asked again, and an empty line counts as no.
    do {
      answer = to_lower(trim(Input::plain_line(question)));
    } while (!answer.empty() && answer != "y" && answer != "n");
    if (answer == "y") {
      plan_.mapping(Plan::MappingAction::Remove, mapping.destination, mapping.source_text(), type, std::nullopt, remove);
    }
  }
  if (!any) {
    out_.success("No remote replication configs found available for prune under namespace: [[" + file_.ns + "]]");
  }
}

std::unique_ptr<Command> build_config_prune(CommandEnv& env) {
  env.open_config_services();
  return std::make_unique<Prune>(env);
}

}  // namespace zelko
