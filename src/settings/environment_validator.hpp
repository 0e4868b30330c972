#pragma once
// Refuses to run a bastion user's commands while AWS credential variables are set: they
// would silently override the sessions zelko manages.

#include "settings/cli_defaults.hpp"

namespace zelko {

class EnvironmentValidator {
 public:
  static const std::vector<std::string>& RESTRICTED_ENV_VARS();

  explicit EnvironmentValidator(const CLIDefaults& defaults) : defaults_(defaults) {}
  EnvironmentValidator& validate_all();
  EnvironmentValidator& validate_environment_variables();

 private:
  const CLIDefaults& defaults_;
};

}  // namespace zelko
