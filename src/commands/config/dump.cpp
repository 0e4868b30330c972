// `zelko config dump`: every value under a prefix as one JSON object, on the terminal or in a
// file. Nothing else uses the class, so it lives here with its builder and needs no header.

#include <iostream>

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "commands/command_env.hpp"
#include "commands/config/parameter_common.hpp"
#include "io/utils.hpp"
#include "util/atomic_file.hpp"
#include "svc/config_view.hpp"
#include "util/text.hpp"

namespace zelko {

class Dump final : public ConfigCommand {
 public:
  explicit Dump(CommandEnv& env);
  void execute() override;

 private:
  const SsmDao* ssm_;
  SharedWordCompleter* completer_;
};

Dump::Dump(CommandEnv& env)
    : ConfigCommand(vocab::DUMP, env.config_context()),
      ssm_(&env.ssm()),
      completer_(&env.completer()) {}

void Dump::execute() {
  run_tracked([this] {
    std::string prefix = config_context_->prefix.value_or("");
    if (trim(prefix).empty()) prefix = ask_parameter_name(*completer_, c_, "Please input a Prefix to dump from: ");
    // Parameter Store refuses to list a path that does not start at the root.
    utils_.validate(prefix.starts_with("/"), "The prefix " + prefix +
                                                 " must begin with \"/\", such as /app/demo-time.");

    // Stored values, not decrypted: a secret is written as its ciphertext.
    nlohmann::json dumped = nlohmann::json::object();
    for (const auto& p : ssm_->read_all_parameters({prefix}, /*decrypt=*/false)) {
      dumped[p.at("Name").get<std::string>()] = p.at("Value");
    }
    const std::string text = dumped.dump(4);
    if (const auto& out = config_context_->out_file; out && !out->empty()) {
      // Private, also over a file that was readable by others before: plain values are
      // configuration that may still be sensitive, and secrets are their ciphertext.
      write_file_atomically(*out, text + "\n", 0600, /*force_mode=*/true);
    } else {
      // Often read on the terminal: the same JSON, with no character in it the terminal obeys.
      std::cout << json_terminal_safe(text) << std::endl;
    }
  });
}

std::unique_ptr<Command> build_config_dump(CommandEnv& env) {
  env.open_config_services();
  return std::make_unique<Dump>(env);
}

}  // namespace zelko
