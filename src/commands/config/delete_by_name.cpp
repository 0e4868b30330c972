// `zelko config delete NAME... --yes`: the form for scripts of `config delete`. Deletes through
// the same path as the question form, with its replication guards: a source that replicates
// is refused, and a destination is deleted with its mapping only with --with-mapping.
#include <iostream>

#include "commands/command.hpp"
#include "commands/command_env.hpp"
#include "commands/config/delete.hpp"
#include "commands/config/parameter_common.hpp"
#include "commands/script_forms.hpp"
#include "util/exit_request.hpp"
#include "util/program.hpp"

namespace zelko {

namespace {

using script_form::end;

class DeleteByName final : public ConfigCommand {
 public:
  explicit DeleteByName(CommandEnv& env)
      : ConfigCommand(vocab::DELETE, env.config_context()), env_(&env), ssm_(&env.ssm()), repl_(&env.replication()) {}

  void execute() override {
    run_tracked([this] { run(); }, false);
  }

 private:
  void run() {
    const ParsedArgs& args = config_context_->args;
    const auto names = script_form::names_of(args);
    if (!script_form::flag_of(args, vocab::YES)) {
      end(script_form::USAGE, "deleting asks for --yes when no question is asked; nothing was deleted.");
    }
    const bool with_mapping = script_form::flag_of(args, vocab::WITH_MAPPING);
    const Delete deleter(*env_);
    int status = script_form::OK;
    for (const auto& name : names) {
      script_form::guarded(name, [&] {
        const bool destination = repl_->get_config_repl(name).has_value();
        if (destination && !with_mapping) {
          std::cerr << CLI_NAME << ": " << name
                    << " is a replication destination; add --with-mapping to delete it and its mapping.\n";
          status = script_form::FAILED;
          return;
        }
        if (!destination && repl_->get_cfgs_by_src(name).empty() && !ssm_->get_parameter_encrypted(name)) {
          std::cerr << CLI_NAME << ": parameter not found: " << name << "\n";
          if (status == script_form::OK) status = script_form::NOT_FOUND;
          return;
        }
        // The guards print why a name is kept (a source that replicates, a denial).
        if (!deleter.delete_param(name, true)) status = script_form::FAILED;
      });
    }
    if (status != script_form::OK) throw ExitRequest{status};
  }

  CommandEnv* env_;
  const SsmDao* ssm_;
  const ReplicationDao* repl_;
};

}  // namespace

std::unique_ptr<Command> build_config_delete_by_name(CommandEnv& env) {
  return std::make_unique<DeleteByName>(env);
}

}  // namespace zelko
