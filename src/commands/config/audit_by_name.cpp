// `zelko config audit NAME`: the form for scripts of `config audit`. Every recorded write and
// deletion of one parameter, oldest first, as a table or JSON; values (decrypted) only with
// --show-values.
#include <iostream>

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "commands/command_env.hpp"
#include "commands/config/parameter_common.hpp"
#include "commands/script_forms.hpp"
#include "io/data_output.hpp"
#include "util/program.hpp"
#include "util/table.hpp"

namespace zelko {

namespace {

using nlohmann::json;

// Fills the table's Value column without --show-values. An empty cell there means something else:
// no value was recorded, or it could not be decrypted.
constexpr const char* HIDDEN = "(hidden)";

// Reads the log of the one name given, then writes it in a single call as JSON or a table. Both
// forms get their values from shown_value, and only when --show-values is given, so without it
// nothing is decrypted.
class AuditByName final : public ConfigCommand {
 public:
  explicit AuditByName(CommandEnv& env)
      : ConfigCommand(vocab::AUDIT, env.config_context()), env_(&env), audit_(&env.audit()) {}

  void execute() override {
    run_tracked([this] { run(); }, false);
  }

 private:
  void run() {
    const ParsedArgs& args = config_context_->args;
    // The arguments are read before the audit table is queried.
    const std::string name = script_form::exactly(args, 1, script_form::CONFIG_AUDIT).front();
    const std::string output = script_form::output_of(args, {"table", "json"});
    const bool show = script_form::flag_of(args, vocab::SHOW_VALUES);
    std::vector<AuditLog> logs;
    script_form::guarded(name, [&] { logs = audit_->get_audit_logs(name); });
    // An empty log ends the run with NOT_FOUND, so a script sees a distinct outcome instead of an
    // empty table or array.
    if (logs.empty()) script_form::end(script_form::NOT_FOUND, "no audit entries for " + name);

    if (output == "json") {
      json items = json::array();
      for (const auto& log : logs) {
        // Null stands for a hidden value as well as for a missing or undecryptable one; unlike the
        // table, JSON does not mark the difference.
        const auto value = show ? shown_value(log) : std::nullopt;
        items.push_back({{"name", log.parameter_name},
                         {"time", script_form::utc_iso8601(log.time)},
                         {"user", log.user},
                         {"action", log.action},
                         {"version", log.version ? json(*log.version) : json(nullptr)},
                         {"type", log.type ? json(*log.type) : json(nullptr)},
                         {"description", log.description ? json(*log.description) : json(nullptr)},
                         {"value", value ? json(*value) : json(nullptr)}});
      }
      write_data(items.dump(2) + "\n");
      return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& log : logs) {
      // Times are local with their zone here, but UTC in the JSON; the description appears only in
      // the JSON.
      rows.push_back({local_time_text(log.time, "%Y-%m-%d %H:%M:%S %Z"), log.user, log.action,
                      log.version ? std::to_string(*log.version) : "", log.type.value_or(""),
                      show ? shown_value(log).value_or("") : HIDDEN});
    }
    write_data(render_grid({"Time", "User", "Action", "Version", "Type", "Value"}, rows));
  }

  // The value as written, decrypted for a secret; nothing when it cannot be.
  std::optional<std::string> shown_value(const AuditLog& log) const {
    if (!log.value) return std::nullopt;
    // An entry recorded without a type counts as "String", so its value is returned as it stands.
    if (log.type.value_or("String") != AuditLog::Type::SECURE_STRING) return log.value;
    try {
      return env_->kms().decrypt_parameter(log.parameter_name, *log.value);
    } catch (const std::exception& e) {
      // Reported on standard error to keep it out of the data; the entry stays in the output
      // without its value, and the remaining entries are still shown.
      std::cerr << CLI_NAME << ": the value of version " << (log.version ? std::to_string(*log.version) : "?")
                << " could not be decrypted: " << e.what() << "\n";
      return std::nullopt;
    }
  }

  // Kept so that kms() is asked for only once a secret has to be decrypted.
  CommandEnv* env_;
  const AuditDao* audit_;
};

}  // namespace

// No config services are opened here, unlike for the interactive audit: the name comes from the
// arguments, so no completion is needed.
std::unique_ptr<Command> build_config_audit_by_name(CommandEnv& env) { return std::make_unique<AuditByName>(env); }

}  // namespace zelko
