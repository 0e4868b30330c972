// `zelko config history NAME`: every version Parameter Store keeps of one parameter, oldest
// first, as a table or JSON; values only with --show-values.
#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "commands/command_env.hpp"
#include "commands/config/parameter_common.hpp"
#include "commands/script_forms.hpp"
#include "io/data_output.hpp"
#include "util/table.hpp"

namespace zelko {

namespace {

using nlohmann::json;

// Fills the table's value column without --show-values; the JSON output has null there instead.
constexpr const char* HIDDEN = "(hidden)";
constexpr const char* PERSON_TIME = "%Y-%m-%d %H:%M:%S %Z";

// A missing key and a non-string both give an empty string. The contains test has to come first,
// because operator[] on a const json object requires the key to exist.
std::string text(const json& entry, const char* key) {
  return entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>() : std::string();
}

json number_or_null(const json& entry, const char* key) {
  return entry.contains(key) && entry[key].is_number() ? entry[key] : json(nullptr);
}

// Seconds become milliseconds, rounded to the nearest by adding a half before the cast cuts the
// fraction: 12.3456 gives 12346.1 and then 12346. An entry without a date counts as 0, the epoch
// itself.
long long millis_of(const json& entry) {
  return entry.contains("LastModifiedDate") && entry["LastModifiedDate"].is_number()
             ? static_cast<long long>(entry["LastModifiedDate"].get<double>() * 1000.0 + 0.5)
             : 0;
}

// Collects the pages of the history in memory first and then renders the whole list, as a JSON
// array or a grid.
class History final : public ConfigCommand {
 public:
  explicit History(CommandEnv& env) : ConfigCommand(vocab::HISTORY, env.config_context()), ssm_(&env.ssm()) {}

  void execute() override {
    run_tracked([this] { run(); }, false);
  }

 private:
  void run() {
    const ParsedArgs& args = config_context_->args;
    const std::string name = script_form::exactly(args, 1, "zelko config history NAME [--output table|json]").front();
    const std::string output = script_form::output_of(args, {"table", "json"});
    const bool show = script_form::flag_of(args, vocab::SHOW_VALUES);
    std::vector<json> versions;
    script_form::guarded(name, [&] {
      std::optional<std::string> token;
      do {
        // Decryption is requested with --show-values alone, so a plain listing does not ask for
        // secrets it would hide.
        json input{{"Name", name}, {"WithDecryption", show}};
        if (token) input["NextToken"] = *token;
        json page;
        try {
          page = ssm_->client().call("GetParameterHistory", input);
        } catch (const aws::AwsServiceError& e) {
          // A missing parameter gets its own exit status; other service errors go on to guarded,
          // which was given the name.
          if (is_parameter_not_found(e)) script_form::end(script_form::NOT_FOUND, "parameter not found: " + name);
          throw;
        }
        if (page.contains("Parameters") && page["Parameters"].is_array())
          for (auto& v : page["Parameters"]) versions.push_back(std::move(v));
        // The token is replaced on every pass, since keeping the old one would ask for the same
        // page again. Two answers with a token and one without make three calls.
        token = page.contains("NextToken") && page["NextToken"].is_string()
                    ? std::optional<std::string>(page["NextToken"].get<std::string>())
                    : std::nullopt;
      } while (token);
    });
    // An answer without entries is treated as an unknown name too.
    if (versions.empty()) script_form::end(script_form::NOT_FOUND, "parameter not found: " + name);

    if (output == "json") {
      json items = json::array();
      for (const auto& v : versions) {
        items.push_back({{"name", text(v, "Name")},
                         {"version", number_or_null(v, "Version")},
                         {"type", text(v, "Type")},
                         {"value", show ? json(text(v, "Value")) : json(nullptr)},
                         {"description", text(v, "Description")},
                         {"last_modified", script_form::utc_iso8601(millis_of(v))},
                         {"user", text(v, "LastModifiedUser")}});
      }
      write_data(items.dump(2) + "\n");
      return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& v : versions) {
      const json version = number_or_null(v, "Version");
      // Cells follow the order of the headers given to render_grid below; a version that is not a
      // number leaves its cell blank.
      rows.push_back({version.is_number() ? version.dump() : "", local_time_text(millis_of(v), PERSON_TIME),
                      text(v, "LastModifiedUser"), text(v, "Type"), text(v, "Description"),
                      show ? text(v, "Value") : HIDDEN});
    }
    write_data(render_grid({"Version", "Last modified", "User", "Type", "Description", "Value"}, rows));
  }

  const SsmDao* ssm_;
};

}  // namespace

std::unique_ptr<Command> build_config_history(CommandEnv& env) { return std::make_unique<History>(env); }

}  // namespace zelko
