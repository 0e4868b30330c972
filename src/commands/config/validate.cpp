#include "commands/config/validate.hpp"

#include <filesystem>
#include <iostream>
#include <set>

#include "commands/command_env.hpp"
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

void Validate::execute() {
  run_tracked([this] {
    const AppFile file = AppFile::load(utils_, path_, service_root(*context_));
    const std::set<std::string> listed = listed_names(*ssm_, file.ns);
    std::cout << std::endl;
    bool missing = false;
    for (const auto& name : file.expected) {
      if (listed.contains(name)) {
        out_.print("Zel found in ParameterStore: [[" + name + "]].");
      } else {
        out_.warn("Zel missing from [[" + run_env_.env + "]] environment Parameter Store: [[" + name + "]]");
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

std::unique_ptr<Command> build_config_validate(CommandEnv& env) {
  env.open_config_services();
  return std::make_unique<Validate>(env);
}

}  // namespace zelko
