/*
 * Stops a bastion user's run when the environment sets AWS credentials, a profile or a default
 * region. validate_all decides by provider whether to look; validate_environment_variables scans
 * whatever the provider is, and on a hit prints an unset command for each variable found before it
 * calls error_exit.
 */
#include "settings/environment_validator.hpp"

#include <cstdlib>
#include <iostream>

#include "io/output.hpp"
#include "util/list_rendering.hpp"
#include "io/utils.hpp"

namespace zelko {

const std::vector<std::string>& EnvironmentValidator::RESTRICTED_ENV_VARS() {
  static const std::vector<std::string> v{"AWS_ACCESS_KEY_ID", "AWS_DEFAULT_REGION", "AWS_PROFILE",
                                          "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"};
  return v;
}

EnvironmentValidator& EnvironmentValidator::validate_all() {
  if (defaults_.provider == Provider::AWS_BASTION) validate_environment_variables();
  return *this;
}

EnvironmentValidator& EnvironmentValidator::validate_environment_variables() {
  // A variable set to an empty string counts as unset, so AWS_PROFILE= passes.
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  // Any non-empty value skips the scan, even "0" or "false".
  if (set("ZELKO_TESTS_ENABLED")) return *this;
  std::vector<std::string> found;
  for (const auto& name : RESTRICTED_ENV_VARS())
    if (set(name.c_str())) found.push_back(name);
  if (found.empty()) return *this;

  const std::string listed = render_list(found);
  Output(colors_for())
      .error_h2("AWS Environment overrides detected.\n\n " + listed +
                " is currently set in your environment. AWS_* prefixed environment variables can interfere with "
                "zelko operations and may cause unpredictable behavior. Please unset all AWS_ prefixed ENV "
                "variables before continuing.");
  std::cout << "\nTo unset the problematic variables, please run the following command(s) in your shell: \n"
            << std::endl;
  for (const auto& name : found) std::cout << "unset " << name << std::endl;
  Utils(colors_for()).error_exit("Invalid environment detected, exiting.");
}

}  // namespace zelko
