// `zelko config get NAME...`: the form for scripts of `config get`. Prints the decrypted values
// (or JSON, or dotenv lines) on standard output and nothing else; asks nothing.
#include <algorithm>
#include <cstddef>
#include <map>

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "commands/command_env.hpp"
#include "commands/config/parameter_common.hpp"
#include "commands/script_forms.hpp"
#include "io/data_output.hpp"
#include "util/export_formats.hpp"
#include "util/value_error.hpp"

namespace zelko {

namespace {

using nlohmann::json;

std::optional<std::string> text(const json& entry, const char* key) {
  if (!entry.contains(key) || !entry[key].is_string()) return std::nullopt;
  return entry[key].get<std::string>();
}

// Parameter Store's times are seconds since the epoch, with a fraction.
std::optional<long long> millis_of(const json& entry, const char* key) {
  if (!entry.contains(key) || !entry[key].is_number()) return std::nullopt;
  return static_cast<long long>(entry[key].get<double>() * 1000.0 + 0.5);
}

// A value quoted so that a POSIX shell (eval, source) and python-dotenv both read back exactly
// the value, and neither runs or expands anything in it; nothing when no quoting does both.
std::optional<std::string> env_quote(const std::string& value) {
  try {
    return dotenv_quote(value);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

class GetByName final : public ConfigCommand {
 public:
  explicit GetByName(CommandEnv& env)
      : ConfigCommand(vocab::GET, env.config_context()), ssm_(&env.ssm()), view_(&env.view()) {}

  void execute() override {
    run_tracked([this] { run(); }, false);
  }

 private:
  void run() {
    const ParsedArgs& args = config_context_->args;
    const auto names = script_form::names_of(args);
    const std::string output = script_form::output_of(args, {"value", "json", "env"});
    const bool no_newline = script_form::flag_of(args, vocab::NO_NEWLINE);
    if (no_newline && (output != "value" || names.size() != 1)) {
      script_form::end(script_form::USAGE, "--no-newline is for one name with --output value.");
    }
    std::vector<json> found;
    std::vector<std::string> missing;
    if (output == "json") {
      // Description and key id are in the history entries only, which are read one name each.
      for (const auto& name : names) {
        script_form::guarded(name, [&] {
          auto [entry, latest] = ssm_->get_parameter_details(name);
          (void)latest;
          if (entry.empty()) missing.push_back(name);
          else found.push_back(std::move(entry));
        });
      }
    } else {
      read_values(names, found, missing);
    }
    if (!missing.empty()) {
      // Nothing is printed: a script must not go on with part of what it asked for.
      std::string list;
      for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
      script_form::end(script_form::NOT_FOUND, "parameter not found: " + list);
    }
    if (output == "value") {
      std::string data;
      for (const auto& entry : found) data += text(entry, "Value").value_or("") + (no_newline ? "" : "\n");
      write_data(data);
    } else if (output == "json") {
      json items = json::array();
      for (const auto& entry : found) items.push_back(as_json(entry));
      // One name gives its object; several give an array in the order asked.
      write_data((names.size() == 1 ? items.front() : items).dump(2) + "\n");
    } else {
      PrefixParameters one(1);
      for (const auto& entry : found) one.front().emplace_back(text(entry, "Name").value_or(""), text(entry, "Value").value_or(""));
      script_form::guarded(names.front(), [&] {
        std::string lines;
        for (const auto& [var, entry] : map_to_env(one)) {
          const auto quoted = env_quote(entry.value);
          if (!quoted) {
            script_form::end(script_form::FAILED,
                             "the value of " + entry.parameter +
                                 " holds a quote or a backslash together with $ or a backquote, which no quoting "
                                 "keeps the same for a shell and a dotenv reader; use --output json.");
          }
          lines += var + "=" + *quoted + "\n";
        }
        write_data(lines);
      });
    }
  }

  // Values and names are all a value or env line needs: ten names a request instead of one
  // history read each, kept in the order asked. A batch that fails is read again name by name,
  // so that the error names the parameter it is about.
  void read_values(const std::vector<std::string>& names, std::vector<json>& found,
                   std::vector<std::string>& missing) const {
    for (std::size_t start = 0; start < names.size(); start += SsmDao::get_parameters_batch) {
      const std::vector<std::string> chunk(
          names.begin() + static_cast<std::ptrdiff_t>(start),
          names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), start + SsmDao::get_parameters_batch)));
      std::vector<json> answer;
      bool batched = false;
      try {
        answer = ssm_->get_parameter_values(chunk, true);
        batched = true;
      } catch (const aws::AwsServiceError&) {
      } catch (const aws::AwsValidationError&) {
      } catch (const aws::AwsAnswerLostError&) {
      } catch (const ValueError&) {
      }
      if (!batched) {
        for (const auto& name : chunk) {
          script_form::guarded(name, [&] {
            auto one = ssm_->get_parameter_values({name}, true);
            if (one.empty()) missing.push_back(name);
            else found.push_back(std::move(one.front()));
          });
        }
        continue;
      }
      std::map<std::string, json> by_name;
      for (auto& entry : answer) by_name.emplace(text(entry, "Name").value_or(""), std::move(entry));
      for (const auto& name : chunk) {
        const auto it = by_name.find(name);
        if (it == by_name.end()) missing.push_back(name);
        else found.push_back(it->second);
      }
    }
  }

  json as_json(const json& entry) const {
    json out;
    out["name"] = text(entry, "Name").value_or("");
    out["value"] = text(entry, "Value").value_or("");
    out["type"] = text(entry, "Type").value_or("String");
    out["version"] = entry.contains("Version") && entry["Version"].is_number() ? entry["Version"] : json(nullptr);
    out["description"] = text(entry, "Description").value_or("");
    const auto modified = millis_of(entry, "LastModifiedDate");
    out["last_modified"] = modified ? json(script_form::utc_iso8601(*modified)) : json(nullptr);
    out["key_alias"] = key_alias(text(entry, "KeyId"));
    return out;
  }

  // The short alias of the key, as the role's keys name it; null for a plain value.
  json key_alias(const std::optional<std::string>& key_id) const {
    if (!key_id || key_id->empty()) return nullptr;
    try {
      for (const auto& key : view_->get_authorized_kms_keys_full(run_env_)) {
        if (key.id == *key_id || (key_id->size() > key.id.size() && key_id->ends_with("/" + key.id))) return key.alias;
      }
    } catch (const ValueError&) {
      // A role whose keys cannot be listed still reads values; the alias is then the key's own.
    } catch (const aws::AwsServiceError&) {
    }
    if (key_id->starts_with("alias/")) return key_id->substr(6);
    return *key_id;
  }

  const SsmDao* ssm_;
  const RBACLimitedConfigView* view_;
};

}  // namespace

std::unique_ptr<Command> build_config_get_by_name(CommandEnv& env) { return std::make_unique<GetByName>(env); }

}  // namespace zelko
