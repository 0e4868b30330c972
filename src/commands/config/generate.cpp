/*
 * Turns the zelko.json of one deployment into the file for a second one under another service
 * name. The constructor fixes the source path, and execute derives the old namespace from that
 * file, asks for a name, has app_file rewrite the document and hands the result to a Plan. The
 * plan is shown last, in a dry run and a real one alike.
 */
#include "commands/config/generate.hpp"

#include <filesystem>
#include <iostream>
#include <set>

#include "commands/command_env.hpp"
#include "commands/plan.hpp"
#include "commands/config/app_file.hpp"
#include "commands/config/parameter_common.hpp"
#include "io/input.hpp"
#include "util/atomic_file.hpp"
#include "util/core_utils.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace zelko {

namespace {

using json = AppJson;

}  // namespace

Generate::Generate(CommandEnv& env)
    : ConfigCommand(vocab::GENERATE, env.config_context()),
      path_(config_context_->from_path.value_or(Utils::find_zelko_json())) {}

std::string Generate::proposed_name(const std::string& service) { return app_file::proposed_service_name(service); }

void Generate::execute() {
  run_tracked([this] {
    const PlanOptions options = plan_options(config_context_->args, utils_);
    const json source = utils_.get_ci_config(path_);
    const std::string old_ns = utils_.get_namespace(source);
    require_service_namespace(utils_, old_ns, service_root(*context_));
    const std::string service = Utils::get_service_name(old_ns);

    const std::string name = Input::input("Please select a new service name, it CANNOT be: " + service + ":  ",
                                          std::nullopt, proposed_name(service));
    utils_.validate(name != service,
                    "You must select a new service name that differs from the onedesignated in your source zelko.json "
                    "file. (NOT " + service + ")");
    // The trailing slash closes the namespace: a root of /app and the name demo-2 give
    // /app/demo-2/.
    const std::string new_ns = service_root(*context_) + "/" + name + "/";

    json fresh;
    try {
      fresh = app_file::next_deployment(source, old_ns, new_ns);
    } catch (const app_file::AppFileRefusal& refusal) {
      utils_.error_exit(refusal.message());  // a name outside /app/<service>/
    }

    // Run in /srv with the name demo-2, this proposes /srv/demo-2-config.json.
    const std::string suggested = std::filesystem::current_path().string() + "/" + name + "-config.json";
    Plan plan(options.dry_run, vocab::GENERATE.name(), run_env_.env);
    if (plan.dry_run()) {
      // Where to write only matters for the write: the file is shown instead.
      plan.would_ask(suggested, "where to write the new file");
      // The null action records the file without giving the plan anything to write.
      plan.file(suggested, nullptr);
      if (options.form == OutputForm::Text) std::cout << fresh.dump(4) << std::endl;
    } else {
      const std::string target = Input::input("Write new config here?: ", std::nullopt, suggested);
      // The action holds target and fresh by reference, and target ends with this block, so it has
      // to run before show_plan is reached.
      plan.file(target, [&] { write_file_atomically(target, fresh.dump(4) + "\n", 0644); });
      std::cout << c_.fg_gr << "New config successfully generated at location: " << target << c_.rs << std::endl;
    }
    show_plan(plan, options.form, c_);
  });
}

std::unique_ptr<Command> build_config_generate(CommandEnv& env) {
  env.open_config_services();
  return std::make_unique<Generate>(env);
}

}  // namespace zelko
