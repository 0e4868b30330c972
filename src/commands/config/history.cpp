#include "commands/config/history.hpp"

#include <time.h>

#include <iostream>

#include <nlohmann/json.hpp>

#include "io/input.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"

namespace zelko {

namespace {

std::string ask_name(const SharedWordCompleter& completer, const Color& c, const std::string& question) {
  return Input::input(PromptText{{c.bl, question}}, completer.snapshot(), std::nullopt, false, 0, {}, zelko_style());
}

}  // namespace

std::string local_ctime(long long millis) {
  const time_t seconds = static_cast<time_t>(millis / 1000);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return std::to_string(millis);
  char text[64];
  return std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local) > 0 ? std::string(text)
                                                                              : std::to_string(millis);
}

// ---- audit ----

Audit::Audit(std::shared_ptr<const SsmDao> ssm, std::shared_ptr<const AuditDao> audit,
             std::shared_ptr<SharedWordCompleter> completer, bool colors_enabled,
             std::shared_ptr<const ConfigContext> context)
    : ConfigCommand(vocab::AUDIT, colors_enabled, std::move(context)),
      ssm_(std::move(ssm)),
      audit_(std::move(audit)),
      completer_(std::move(completer)),
      out_(colors_enabled) {}

void Audit::execute() {
  run_tracked([this] {
    for (;;) {
      const std::string name = ask_name(*completer_, c_, "Please input a PS Name : ");
      const std::vector<AuditLog> logs = audit_->get_audit_logs(name);
      if (logs.empty()) {
        out_.warn("\nNo results found for: [[" + name + "]]");
      } else {
        out_.print("\nFound [[" + std::to_string(logs.size()) + "]] results.");
      }
      for (const auto& log : logs) {
        std::cout << "Parameter: " << log.parameter_name << "\r\nTime: " << local_ctime(log.time)
                  << "\r\nUser: " << log.user << "\r\nAction: " << log.action << "\r\n"
                  << std::endl;
      }
      const std::string again = to_lower(trim(Input::plain_line("Audit another? (Y/n): ")));
      std::cout << std::endl;
      if (!again.empty() && again != "y") return;
    }
  });
}

// ---- dump ----

Dump::Dump(std::shared_ptr<const SsmDao> ssm, std::shared_ptr<SharedWordCompleter> completer, bool colors_enabled,
           std::shared_ptr<const ConfigContext> context)
    : ConfigCommand(vocab::DUMP, colors_enabled, std::move(context)),
      ssm_(std::move(ssm)),
      completer_(std::move(completer)) {}

void Dump::execute() {
  run_tracked([this] {
    std::string prefix = config_context_->prefix.value_or("");
    if (trim(prefix).empty()) prefix = ask_name(*completer_, c_, "Please input a Prefix to dump from: ");

    std::vector<std::string> names;
    for (const auto& p : ssm_->get_all_parameters({prefix})) names.push_back(p.at("Name").get<std::string>());
    // Stored values, not decrypted: a secret is written as its ciphertext.
    nlohmann::json dumped = nlohmann::json::object();
    for (const auto& p : ssm_->get_parameter_values(names, /*decrypt=*/false)) {
      dumped[p.at("Name").get<std::string>()] = p.at("Value");
    }
    const std::string text = dumped.dump(4);
    if (const auto& out = config_context_->out_file; out && !out->empty()) {
      // Private by default: plain values are configuration that may still be sensitive.
      write_file_atomically(*out, text + "\n", 0600);
    } else {
      std::cout << text << std::endl;
    }
  });
}

}  // namespace zelko
