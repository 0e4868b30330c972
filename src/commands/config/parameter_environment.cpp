/*
 * Turns the parameters under the given prefixes into a set of variables.
 * ParameterEnvironment::read checks and fetches one prefix at a time through read_prefix, then
 * hands all the lists, in the order of the prefixes, to map_to_env. The check for steering
 * variables is a separate function that read does not call, so a caller has to run it on the
 * resulting set before using the variables.
 */
#include "commands/config/parameter_environment.hpp"

#include <algorithm>

#include "aws/errors.hpp"
#include "util/exit_request.hpp"
#include "util/steering_variables.hpp"
#include "util/value_error.hpp"
#include "io/utils.hpp"

namespace zelko {

std::vector<std::string> prefixes_of(const ConfigContext& context) {
  return context.args.all(vocab::PREFIX.standardized_name());
}

void refuse_steering_variables(const EnvSet& variables, const ConfigContext& context, const Utils& utils,
                               std::string_view consequence) {
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& [name, entry] : variables) named.emplace_back(name, entry.parameter);
  const std::string refusal =
      steering_refusal(named, context.args.all(vocab::ALLOW_ENV.standardized_name()), consequence);
  // An empty refusal text means that no variable was refused.
  utils.validate(refusal.empty(), refusal);
}

namespace {

// The path Parameter Store lists under: the prefix without a trailing "/" (except the root).
std::string listing_path(std::string prefix) {
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  // "/app/demo//" becomes "/app/demo", while "/" stays as it is because the loop stops at one
  // character.
  return prefix;
}

}  // namespace

ParameterEnvironment::ParameterEnvironment(const SsmDao& ssm, const RBACLimitedConfigView& view, const Utils& utils)
    : ssm_(&ssm), view_(&view), utils_(&utils) {}

std::vector<std::pair<std::string, std::string>> ParameterEnvironment::read_prefix(const std::string& prefix) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : ssm_->read_all_parameters({listing_path(prefix)}, /*decrypt=*/true)) {
    out.emplace_back(p.at("Name").get<std::string>(), p.at("Value").get<std::string>());
  }
  return out;
}

EnvSet ParameterEnvironment::read(const std::vector<std::string>& prefixes) const {
  utils_->validate(!prefixes.empty(),
                   std::string("Give at least one --prefix, such as --prefix ") + EXAMPLE_PREFIX + ".");
  PrefixParameters per_prefix;
  for (const auto& prefix : prefixes) {
    // The checks come before the read, so a malformed or unauthorised prefix is never requested.
    // Prefixes earlier in the list have already been read by then.
    utils_->validate(prefix.starts_with("/"),
                     "The prefix " + prefix + " must begin with \"/\", such as /app/demo-time.");
    utils_->validate(view_->is_authorized_prefix(prefix),
                     "Provided prefix of " + prefix + " is not in a valid authorized namespace.");
    try {
      // Each prefix keeps its own list, even an empty one, rather than being merged with the
      // others here.
      per_prefix.push_back(read_prefix(prefix));
    } catch (const aws::AwsServiceError& e) {
      utils_->error_exit("Unable to read the parameters under " + prefix + ": " + e.code() + ". " + e.message());
    }
  }
  try {
    return map_to_env(per_prefix);
  } catch (const ValueError& e) {
    // error_exit must not return: there is no set to hand back after this catch.
    utils_->error_exit(e.what());
  }
}

}  // namespace zelko
