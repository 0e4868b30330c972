/*
 * Prints one role's session as the JSON that AWS tools expect from a credential_process command.
 * The builder passes in the environment's session, execute() checks that its credentials are
 * complete, and credential_process_json() shapes the text that goes out.
 */
#include "commands/iam/credential_process.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "aws/encoding.hpp"
#include "commands/command_env.hpp"
#include "io/data_output.hpp"
#include "io/utils.hpp"

namespace zelko::iam {

std::string credential_process_json(const aws::Credentials& credentials) {
  nlohmann::ordered_json out;
  out["Version"] = 1;
  out["AccessKeyId"] = credentials.access_key_id;
  out["SecretAccessKey"] = credentials.secret_access_key;
  // Left out rather than written empty, so keys without a token do not appear to have one.
  if (!credentials.session_token.empty()) out["SessionToken"] = credentials.session_token;
  // Without an expiry the member is absent. With one, fractions are rounded down: 10:00:59.9 is
  // given as 10:00:59, never later than the real end.
  if (credentials.expiration) {
    // Whole seconds: the session caches keep no more, and every reader accepts this form.
    out["Expiration"] = aws::format_iso8601(std::chrono::floor<std::chrono::seconds>(*credentials.expiration));
  }
  return out.dump() + "\n";
}

CredentialProcess::CredentialProcess(const IAMContext& context, std::optional<aws::Session> env_session)
    : IAMCommand(vocab::CREDENTIAL_PROCESS, context), env_session_(std::move(env_session)) {}

void CredentialProcess::execute() {
  run_tracked(
      [this] {
        // Gives the reference below an empty value to bind to when there is no session, so one
        // test covers no session, no credentials and incomplete ones.
        const std::optional<aws::Credentials> none;
        const auto& credentials = env_session_ ? env_session_->credentials() : none;
        if (!credentials || !credentials->complete()) {
          utils_.error_exit("Unable to generate credentials for environment: " + run_env_.env);
        }
        write_data(credential_process_json(*credentials));
      },
      false);
}

}  // namespace zelko::iam

namespace zelko {

std::unique_ptr<Command> build_iam_credential_process(CommandEnv& env) {
  return std::make_unique<iam::CredentialProcess>(env.iam_context(), env.environment_session());
}

}  // namespace zelko
