#include "commands/config/parameter_common.hpp"

#include "svc/parameter_sharing.hpp"

#include "io/input.hpp"
#include "util/list_rendering.hpp"
#include "util/text.hpp"
#include "io/utils.hpp"

namespace zelko {

bool is_parameter_not_found(const aws::AwsServiceError& e) {
  return aws::classify(e) == aws::ServiceErrorKind::not_found;
}

TypeAndKey choose_type_and_key(const RBACLimitedConfigView& view, const RunEnv& run_env) {
  if (!Input::is_secret()) return {"String", std::nullopt};
  const auto keys = view.get_authorized_kms_keys();
  // Storing a secret in the clear because no key is allowed would be worse than not storing it.
  Utils(false).validate(!keys.empty(),
                        "Your role of " + view.role().role +
                            " may not encrypt with any KMS key, so it cannot store secrets in this environment.");
  const std::string alias = keys.size() == 1 ? keys.front() : Input::select_kms_key(keys);
  return {"SecureString", view.get_authorized_key_id(alias, run_env)};
}

std::string authorized_namespaces_text(const RBACLimitedConfigView& view) {
  return render_list(view.get_authorized_namespaces());
}

bool plain_yes(const std::string& prompt, bool empty_is_yes) {
  const std::string line = Input::plain_line(prompt);
  const std::string_view answer = trim(line);
  if (answer.empty()) return empty_is_yes;
  return answer == "y" || answer == "Y";
}

std::string service_root(const CommandContext& context) {
  return service_root_of(context.defaults ? context.defaults->service_ns : std::string());
}

}  // namespace zelko
