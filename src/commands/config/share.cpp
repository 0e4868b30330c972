#include "commands/config/share.hpp"

#include <iostream>

#include "commands/config/parameter_common.hpp"
#include "data/replication_config.hpp"
#include "io/input.hpp"
#include "io/utils.hpp"

namespace zelko {

Share::Share(std::shared_ptr<const SsmDao> ssm, std::shared_ptr<const ReplicationDao> repl,
             std::shared_ptr<SharedWordCompleter> completer, bool colors_enabled,
             std::shared_ptr<const ConfigContext> context)
    : ConfigCommand(vocab::SHARE, colors_enabled, std::move(context)),
      ssm_(std::move(ssm)),
      repl_(std::move(repl)),
      completer_(std::move(completer)),
      out_(colors_enabled) {}

std::string Share::ask(const std::string& question) const {
  return Input::input(PromptText{{c_.bl, question}}, completer_->snapshot(), std::nullopt, false, 0, {},
                      zelko_style());
}

bool Share::share_one() {
  std::cout << std::endl;
  const std::string name = ask("Input the PS Name you wish to share: ");
  const std::string root = service_root(*context_);
  if (name.rfind(root + "/", 0) == 0) {
    out_.error("The SOURCE of replication may not be from within the [[" + root + "/]] namespace.\n");
    return false;
  }
  const std::string destination = ask("Input the destination of the shared value: ");

  std::optional<std::string> value;
  try {
    value = ssm_->get_parameter(name);
  } catch (const aws::AwsServiceError& e) {
    if (!is_access_denied(e)) throw;
    if (is_decryption_denied(e)) out_.error("You do not have access to decrypt the value of Name: [[" + name + "]]");
    else out_.error("You do not have access to Name: [[" + name + "]]");
  }
  const Utils utils(colors_enabled_);
  utils.validate(value.has_value(),
                 "Either the Name you provided to share does not exist or you do not have the proper permissions to "
                 "share the provided Name.");

  const auto namespace_ = Utils::parse_namespace(destination);
  // Without an application namespace the back end could not place the copy; the reason has
  // been printed, so the run ends before anything is stored.
  utils.validate(namespace_.has_value(), "The destination " + destination + " is not under " + root +
                                             "/<service>/, so nothing was shared.");

  repl_->put_config_repl(ReplicationConfig(ReplicationConfig::Init{
      .destination = destination,
      .env_alias = run_env_.env,
      .namespace_ = namespace_,
      .source = ReplicationSource(name),
      .type = std::variant<ReplicationType, std::string>(ReplicationType::APP),
      .user = os_login_name(),
  }));
  out_.success("[[" + name + "]] successfully shared.");
  return true;
}

void Share::execute() {
  run_tracked([this] {
    while (true) {
      if (!share_one()) continue;
      if (!plain_yes("Share another? (y/N): ", false)) return;
    }
  });
}

}  // namespace zelko
