/*
 * Shared helpers for the config commands: free functions that keep no state and take the view, DAO
 * or context they work on as arguments. Before a write, choose_type_and_key settles the type and
 * key, and proposed_state joins the answer with the value and description so the result can be
 * compared with what is stored. The others resolve the namespace root and config file, list stored
 * names, read simple answers and format times.
 */
#include "commands/config/parameter_common.hpp"

#include <time.h>

#include <ctime>

#include "svc/parameter_sharing.hpp"

#include "io/input.hpp"
#include "util/list_rendering.hpp"
#include "util/text.hpp"
#include "io/utils.hpp"

namespace zelko {

bool is_parameter_not_found(const aws::AwsServiceError& e) {
  return aws::classify(e) == aws::ServiceErrorKind::not_found;
}

TypeAndKey choose_type_and_key(const RBACLimitedConfigView& view, const RunEnv& run_env, const Output& out,
                               const std::string& name, const std::optional<ParameterState>& current) {
  const bool was_secret = current && current->type == "SecureString";
  bool secret = Input::is_secret(was_secret);
  // Only a step down from SecureString to String reaches this second question. The question asks
  // about plain text, so its answer is negated: a yes makes secret false, and the default of no
  // keeps it true.
  if (!secret && was_secret) {
    out.warn(secret_exposure_warning(name));
    secret = !Input::y_n_input("Store " + name + " as a plain String anyway?", false);
    if (secret) out.notify(name + " stays a SecureString.");
  }
  if (!secret) return {"String", std::nullopt};
  const auto keys = view.get_authorized_kms_keys();
  // Storing a secret in the clear because no key is allowed would be worse than not storing it.
  Utils::stc_validate(!keys.empty(),
                        "Your role of " + view.role().role +
                            " may not encrypt with any KMS key, so it cannot store secrets in this environment.");
  // A single allowed key is used whatever key the stored value has now.
  if (keys.size() == 1) return {"SecureString", view.get_authorized_key_id(keys.front(), run_env)};
  // The key the secret has now is offered first, when the role may use it.
  std::optional<std::string> offered;
  if (was_secret && current->key_id) {
    for (const auto& alias : keys) {
      // Aliases are resolved to key ids before the comparison. If none matches, offered stays
      // empty and the menu gets no preferred key.
      if (same_kms_key(view.get_authorized_key_id(alias, run_env), current->key_id)) {
        offered = alias;
        break;
      }
    }
  }
  const std::string alias = Input::select_kms_key(keys, offered);
  return {"SecureString", view.get_authorized_key_id(alias, run_env)};
}

ParameterState proposed_state(const std::string& value, const std::string& description, const TypeAndKey& choice) {
  return {value, description, choice.type, choice.key_id};
}

void refuse_back_end_name(const Utils& utils, const std::string& name) {
  if (const auto refusal = refuse_parameter_name(name)) utils.error_exit(*refusal);
}

std::string authorized_namespaces_text(const RBACLimitedConfigView& view) {
  return render_list(view.get_authorized_namespaces());
}

bool plain_yes(const std::string& prompt, bool empty_is_yes) {
  const std::string line = Input::plain_line(prompt);
  const std::string_view answer = trim(line);
  // An answer of blanks alone is empty after trimming and follows empty_is_yes, while a
  // spelled-out "yes" counts as no.
  if (answer.empty()) return empty_is_yes;
  return answer == "y" || answer == "Y";
}

std::string service_root(const CommandContext& context) {
  return service_root_of(context.defaults ? context.defaults->service_ns : std::string());
}

std::string config_path(const ConfigContext& context) {
  return context.ci_config_path.value_or(Utils::find_zelko_json());
}

std::set<std::string> listed_names(const SsmDao& ssm, const std::string& ns) {
  std::set<std::string> names;
  for (const auto& p : ssm.get_all_parameters({ns})) names.insert(p.at("Name").get<std::string>());
  return names;
}

std::string ask_parameter_name(const SharedWordCompleter& completer, const Color& c, const std::string& question) {
  return Input::input(PromptText{{c.bl, question}}, completer.live(), std::nullopt, false, 0, {}, zelko_style());
}

std::string local_time_text(long long millis, const char* format) {
  // Integer division drops the milliseconds: 1999 gives second 1.
  const time_t seconds = static_cast<time_t>(millis / 1000);
  struct tm local {};
  char text[64];
  // strftime returns 0 when the text and its terminator do not fit in the 64 bytes, and the buffer
  // must not be read then, so the number is returned instead.
  if (localtime_r(&seconds, &local) == nullptr || std::strftime(text, sizeof text, format, &local) == 0) {
    return std::to_string(millis);
  }
  return text;
}

}  // namespace zelko
