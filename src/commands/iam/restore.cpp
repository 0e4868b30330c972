#include "commands/iam/restore.hpp"

#include "commands/command_env.hpp"
#include "commands/iam/export.hpp"
#include "settings/aws_config.hpp"

namespace zelko::iam {

Restore::Restore(const IAMContext& context) : IAMCommand(vocab::IAM_RESTORE, context) {}

void Restore::execute() {
  run_tracked([this] { AWSConfig(c_).restore(DEFAULT_PROFILE); }, false);
}

}  // namespace zelko::iam

namespace zelko {

std::unique_ptr<Command> build_iam_restore(CommandEnv& env) {
  // Signed in like every iam command, though restoring needs no session.
  env.sign_in();
  env.environment_session();
  return std::make_unique<iam::Restore>(env.iam_context());
}

}  // namespace zelko
