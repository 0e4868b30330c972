// `zelko config share SOURCE DESTINATION`: the form for scripts of `config share`. Stores the
// replication mapping after the same refusals as the question form, and asks nothing.
#include "commands/command.hpp"
#include "commands/command_env.hpp"
#include "commands/config/parameter_common.hpp"
#include "commands/script_forms.hpp"
#include "svc/parameter_sharing.hpp"
#include "util/platform.hpp"
#include "util/text.hpp"

namespace zelko {

namespace {

using script_form::end;

// "[[x]]" marks a highlight for the terminal; a line on standard error carries none.
std::string unmarked(std::string text) {
  for (const char* mark : {"[[", "]]"})
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, 2);
  return text;
}

class ShareByName final : public ConfigCommand {
 public:
  explicit ShareByName(CommandEnv& env)
      : ConfigCommand(vocab::SHARE, env.config_context()), ssm_(&env.ssm()), repl_(&env.replication()) {}

  void execute() override {
    run_tracked([this] { run(); }, false);
  }

 private:
  void run() {
    const auto names = script_form::exactly(config_context_->args, 2, script_form::CONFIG_SHARE);
    const std::string& source = names[0];
    const std::string& destination = names[1];
    const ParameterSharing sharing(*ssm_, *repl_, service_root(*context_));
    if (const auto refusal = sharing.source_refusal(source)) end(script_form::FAILED, unmarked(*refusal));
    script_form::guarded(source, [&] {
      if (!ssm_->get_parameter_encrypted(source)) end(script_form::NOT_FOUND, "parameter not found: " + source);
      try {
        sharing.share({.source = source, .destination = destination, .env_alias = run_env_.env, .user = os_login_name()});
      } catch (const ShareRefused& refused) {
        end(script_form::FAILED, unmarked(refused.note().empty() ? refused.verdict()
                                                                  : refused.note() + " " + refused.verdict()));
      }
    });
    out_.success(ParameterSharing::success_message(source));
  }

  const SsmDao* ssm_;
  const ReplicationDao* repl_;
};

}  // namespace

std::unique_ptr<Command> build_config_share_by_name(CommandEnv& env) { return std::make_unique<ShareByName>(env); }

}  // namespace zelko
