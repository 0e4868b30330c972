/*
 * Checks that each name a zelko.json expects is present in the environment's parameter listing,
 * without writing to the store. The text form prints a line per name and ends with an error if one
 * is missing. The json form gathers the same comparison into a report and turns the outcome into
 * an exit status. Both load the file first, because its namespace decides what is listed.
 */
#include "commands/config/validate.hpp"

#include <filesystem>
#include <iostream>
#include <set>

#include "commands/command_env.hpp"
#include "commands/plan.hpp"
#include "io/data_output.hpp"
#include "util/exit_request.hpp"
#include "commands/config/app_file.hpp"
#include "commands/config/parameter_common.hpp"
#include "io/input.hpp"
#include "util/atomic_file.hpp"
#include "util/core_utils.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace zelko {

Validate::Validate(CommandEnv& env)
    : ConfigCommand(vocab::VALIDATE, env.config_context()),
      ssm_(&env.ssm()),
      path_(config_path(*config_context_)) {}

namespace {

// The exit statuses of the json form, one per kind of problem, for a CI job to tell apart.
constexpr int NAMES_MISSING = 1;
constexpr int FILE_UNUSABLE = 2;
constexpr int ENVIRONMENT_UNREADABLE = 3;

}  // namespace

void Validate::execute() {
  const auto form = parse_output_form(config_context_->args.text(vocab::OUTPUT.standardized_name()), false);
  // An unknown form is refused before the file or the store is touched, and the dereference below
  // depends on that.
  utils_.validate(form.has_value(), "Unknown output form " +
                                        config_context_->args.text(vocab::OUTPUT.standardized_name()).value_or("") +
                                        ". Choose text or json.");
  if (*form == OutputForm::Json) {
    run_tracked([this] { execute_json(); });
    return;
  }
  run_tracked([this] {
    const AppFile file = AppFile::load(utils_, path_, service_root(*context_));
    // One listing of the namespace serves all the lookups below. Only presence is compared, not
    // values.
    const std::set<std::string> listed = listed_names(*ssm_, file.ns);
    std::cout << std::endl;
    bool missing = false;
    for (const auto& name : file.expected) {
      if (listed.contains(name)) {
        out_.print("Zel found in ParameterStore: [[" + name + "]].");
      } else {
        out_.warn("Zel missing from [[" + run_env_.env + "]] environment Parameter Store: [[" + name + "]]");
        // The loop carries on after a missing name, so one run shows all of them.
        missing = true;
      }
    }
    if (missing) {
      std::cout << "\n" << std::endl;
      utils_.error_exit("Your application is missing at least one ParameterStore name that it expects to exist as "
                        "defined in your zelko.json file. To resolve this issue, first try running the `zelko config "
                        "sync` command to validate and synchronize your expected configs.");
    }
    out_.success("\nSuccess! All zels have been located in the [[" + run_env_.env + "]] ParameterStore!");
  });
}

void Validate::execute_json() {
  nlohmann::json report = {{"config", path_}, {"environment", run_env_.env}};
  // Writes the report as it stands, then throws for a non-zero code. The failure branches below
  // rely on that throw: without it the code would go on to use a file that was not loaded or a
  // listing that was not read.
  const auto finish = [&](const std::string& status, int code) {
    report["status"] = status;
    report["exit_status"] = code;
    write_data(machine_json(report));
    if (code != 0) throw ExitRequest{code};
  };
  // Optional so that the file can be built inside the try block and still be used after it.
  std::optional<AppFile> file;
  try {
    file.emplace(AppFile::load(utils_, path_, service_root(*context_)));
  } catch (const ExitRequest&) {
    // The reason is the message just printed for the person.
    finish("invalid_config", FILE_UNUSABLE);
  }
  report["namespace"] = file->ns;
  std::set<std::string> listed;
  try {
    listed = listed_names(*ssm_, file->ns);
  } catch (const std::exception& e) {
    // The report keeps the config, environment and namespace gathered so far and adds the error
    // text.
    report["error"] = e.what();
    finish("unreadable", ENVIRONMENT_UNREADABLE);
  }
  nlohmann::json found = nlohmann::json::array(), missing = nlohmann::json::array();
  // Each expected name goes into exactly one array, so found and missing together make up
  // expected.
  for (const auto& name : file->expected) (listed.contains(name) ? found : missing).push_back(name);
  report["expected"] = file->expected;
  report["found"] = found;
  report["missing"] = missing;
  finish(missing.empty() ? "ok" : "missing", missing.empty() ? 0 : NAMES_MISSING);
}

std::unique_ptr<Command> build_config_validate(CommandEnv& env) {
  env.open_config_services();
  return std::make_unique<Validate>(env);
}

}  // namespace zelko
