/*
 * Decides from its name and its type whether one parameter may be written, and returns the refusal
 * as text, or nothing when the write may go on. The name checks start with the name alone and end
 * with a request to Parameter Store, made only when nothing earlier refused and an SsmDao was
 * given. The type check needs the stored type, so the caller reads the parameter first.
 */
#include "commands/config/put_checks.hpp"

#include <nlohmann/json.hpp>

#include "svc/parameter_write.hpp"
#include "util/list_rendering.hpp"

namespace zelko {

namespace {

// Whether Parameter Store lists any parameter below `name`: one page of one result is enough.
bool listed_below(const SsmDao& ssm, const std::string& name) {
  const nlohmann::json input{
      {"ParameterFilters", nlohmann::json::array({{{"Key", "Path"}, {"Option", "Recursive"}, {"Values", {name}}}})},
      {"MaxResults", 1}};
  const nlohmann::json answer = ssm.client().call("DescribeParameters", input);
  return answer.contains("Parameters") && answer["Parameters"].is_array() && !answer["Parameters"].empty();
}

}  // namespace

std::optional<std::string> put_name_refusal(const RBACLimitedConfigView& view, const std::string& name,
                                            const SsmDao* ssm) {
  // The same refusal, in the same words, as every other single-parameter write.
  if (auto refusal = refuse_parameter_name(name)) return refusal;
  if (!view.is_authorized_prefix(name)) {
    return "Your role of " + view.role().role + " may not write " + name +
           ". It may add keys under the following namespaces: " + render_list(view.get_authorized_namespaces());
  }
  // The slash at the end keeps siblings apart: for /app/db it looks for /app/db/, which /app/db2
  // does not contain.
  const std::string below = name + "/";
  const auto directory = [&] {
    return "You attempted to store parameter named: " + name +
           ", but it already exists in ParameterStore as a directory: " + below;
  };
  for (const auto& known : view.get_config_names())
    if (known.find(below) != std::string::npos) return directory();
  if (ssm && listed_below(*ssm, name)) return directory();
  return std::nullopt;
}

std::optional<std::string> put_type_refusal(const std::string& name, const std::optional<std::string>& current_type,
                                            const std::string& new_type) {
  // Only the step from SecureString to another type is refused; a new parameter, or a String that
  // becomes a secret, passes.
  if (current_type && *current_type == "SecureString" && new_type != "SecureString") {
    return name + " is a SecureString; writing it as a " + new_type +
           " would keep its value in the clear in its history. Delete it first to store a plain value there.";
  }
  return std::nullopt;
}

}  // namespace zelko
