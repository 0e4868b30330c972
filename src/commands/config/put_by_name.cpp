// `zelko config put NAME --value V`: the form for scripts of `config put`. Writes one
// parameter from the command line (or a file, or standard input) after the same checks as the
// questions of `config put`, and asks nothing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "commands/command_env.hpp"
#include "commands/config/parameter_common.hpp"
#include "commands/config/put_checks.hpp"
#include "commands/script_forms.hpp"
#include "util/list_rendering.hpp"

namespace zelko {

namespace {

using nlohmann::json;
using script_form::end;
using script_form::USAGE;
using script_form::FAILED;

// A missing key and a value that is not a string both come back as nullopt, so a caller handles
// either case with one test or a value_or. The empty entry of a parameter that does not exist
// gives nullopt too.
std::optional<std::string> text(const json& entry, const char* key) {
  if (!entry.contains(key) || !entry[key].is_string()) return std::nullopt;
  return entry[key].get<std::string>();
}

// Settles the value and the options before it looks at the stored parameter, and writes last, so a
// refusal at any step leaves the parameter as it was. The services are borrowed from the
// CommandEnv, which must outlive the command.
class PutByName final : public ConfigCommand {
 public:
  explicit PutByName(CommandEnv& env)
      : ConfigCommand(vocab::PUT, env.config_context()), ssm_(&env.ssm()), view_(&env.view()) {}

  void execute() override {
    run_tracked([this] { run(); }, false);
  }

 private:
  void run() {
    const ParsedArgs& args = config_context_->args;
    const std::string name = script_form::exactly(args, 1, script_form::CONFIG_PUT).front();
    const std::string value = value_of(args);
    const auto type_given = script_form::text_of(args, vocab::TYPE);
    const auto key_alias = script_form::text_of(args, vocab::KEY);
    // The type is matched exactly, case included, so "string" is refused.
    if (type_given && *type_given != "String" && *type_given != "SecureString") {
      end(USAGE, "--type must be String or SecureString.");
    }
    if (key_alias && type_given && *type_given == "String") end(USAGE, "--key encrypts a SecureString, not a String.");

    script_form::guarded(name, [&] {
      if (const auto refusal = put_name_refusal(*view_, name, ssm_)) end(FAILED, *refusal);
      const auto [current, latest] = ssm_->get_parameter_details(name);
      (void)latest;
      const bool exists = !current.empty();
      if (exists && !script_form::flag_of(args, vocab::OVERWRITE)) {
        end(FAILED, name + " already exists; add --overwrite to replace it.");
      }
      // With --key alone, a stored String becomes a SecureString; with neither option, a stored
      // SecureString stays one and a new name becomes a String.
      const auto current_type = exists ? text(current, "Type") : std::nullopt;
      // Without --type an existing parameter keeps its type; --key alone means a secret.
      const std::string type = type_given ? *type_given : key_alias ? "SecureString" : current_type.value_or("String");
      // Applies with --overwrite as well: --type String over a stored SecureString stops here,
      // before a key is chosen.
      if (const auto refusal = put_type_refusal(name, current_type, type)) end(FAILED, *refusal);
      std::optional<std::string> key_id;
      // The stored KeyId counts only while the parameter is a secret. For a String that now
      // becomes one, key_for goes on to the role's own key.
      if (type == "SecureString") key_id = key_for(key_alias, current_type == "SecureString" ? text(current, "KeyId") : std::nullopt);
      const auto description_given = script_form::text_of(args, vocab::DESCRIPTION);
      const std::string description = description_given ? *description_given : text(current, "Description").value_or("");

      // Value, type, description and key must all match. A change of the key alone still writes,
      // so a secret can be moved to another key with its value unchanged.
      if (exists && text(current, "Value") == value && current_type == type &&
          text(current, "Description").value_or("") == description && same_key(text(current, "KeyId"), key_id)) {
        // A write that changes nothing would only add a version.
        out_.notify(name + " is already stored with this value; nothing was written.");
        return;
      }
      ssm_->set_parameter(name, value, description, type, key_id);
      out_.success("[[" + name + "]] saved successfully.");
    });
  }

  std::string value_of(const ParsedArgs& args) const {
    const auto value = script_form::text_of(args, vocab::VALUE);
    const auto file = script_form::text_of(args, vocab::VALUE_FILE);
    // Equal answers mean that both options were given, or neither. The run has to end here, since
    // the code below dereferences file whenever value is absent.
    if (value.has_value() == file.has_value()) end(USAGE, "give the value with exactly one of --value and --value-file.");
    std::string data;
    if (value) {
      data = *value;
    } else if (*file == "-") {
      data = script_form::read_standard_input("The value");
    } else {
      std::error_code ec;
      // The bytes are kept as they are, so a newline at the end of the file becomes part of the
      // value.
      std::ifstream in(*file, std::ios::binary);
      // On Linux a directory can open as a stream and then read as nothing, so it is tested for by
      // itself. The error_code overload keeps that test from throwing.
      if (!in || std::filesystem::is_directory(*file, ec)) end(USAGE, "cannot read --value-file " + *file + ".");
      data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (data.empty()) end(USAGE, "the value is empty; Parameter Store keeps no empty values.");
    return data;
  }

  // The id of the key a secret is written with: the alias asked for, else the key it has now,
  // else the role's only key.
  std::string key_for(const std::optional<std::string>& alias, const std::optional<std::string>& current) const {
    if (alias) return view_->get_authorized_key_id(*alias, run_env_);
    if (current && !current->empty()) return *current;
    const auto keys = view_->get_authorized_kms_keys();
    if (keys.empty()) {
      end(FAILED, "Your role of " + role_.role +
                      " may not encrypt with any KMS key, so it cannot store secrets in this environment.");
    }
    // Taking one of several keys would be a guess, so the run ends and lists them.
    if (keys.size() > 1) end(USAGE, "name the key with --key, one of: " + render_list(keys));
    return view_->get_authorized_key_id(keys.front(), run_env_);
  }

  static bool same_key(const std::optional<std::string>& current, const std::optional<std::string>& wanted) {
    // No wanted key means the write is a String, which matches a stored key that is absent or
    // empty.
    if (!wanted) return !current || current->empty();
    // The stored id may be a full ARN while the wanted one is bare: an ARN ending in "key/1234"
    // matches "1234". The slash keeps "234" from matching it too.
    return current && (*current == *wanted || current->ends_with("/" + *wanted));
  }

  const SsmDao* ssm_;
  const RBACLimitedConfigView* view_;
};

}  // namespace

std::unique_ptr<Command> build_config_put_by_name(CommandEnv& env) { return std::make_unique<PutByName>(env); }

}  // namespace zelko
