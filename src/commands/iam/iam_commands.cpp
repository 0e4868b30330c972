/*
 * Puts AWS credentials into the AWS CLI's files, or puts the earlier ones back, with AWSConfig
 * doing the file work in both cases. Export gets its sessions at construction, so running it only
 * checks and writes them, while Restore keeps no state of its own.
 */
#include "commands/iam/iam_commands.hpp"

#include "settings/aws_config.hpp"
#include "util/utils.hpp"

namespace zelko::iam {

namespace {

constexpr const char* DEFAULT_PROFILE = "default";

}  // namespace

Export::Export(std::shared_ptr<const IAMContext> context, std::optional<aws::Session> env_session,
               std::optional<SessionsByRole> all_sessions)
    : IAMCommand(vocab::EXPORT, context),
      env_session_(std::move(env_session)),
      all_sessions_(std::move(all_sessions)) {}

void Export::execute() {
  // Usage is counted; the credential commands show no version notice.
  run_tracked(
      [this] {
        const std::string region = context_->defaults ? context_->defaults->region : std::string("us-east-1");
        AWSConfig files(c_);
        const auto write = [&](const std::optional<aws::Session>& session, const std::string& profile,
                               const std::string& failure) {
          // Stands in when there is no session, so a missing session and missing credentials fail
          // the same check.
          const std::optional<aws::Credentials> none;
          const auto& credentials = session ? session->credentials() : none;
          // The dereferences below rely on error_exit ending the run.
          if (!credentials || !credentials->complete()) Utils(colors_enabled_).error_exit(failure);
          files.write_credentials(credentials->access_key_id, credentials->secret_access_key,
                                  credentials->session_token, region, profile);
        };
        if (!all_sessions_) {
          write(env_session_, DEFAULT_PROFILE, "Unable to generate credentials for environment: " + run_env_.env);
          return;
        }
        // Each role is written before the next is checked: if the second of three fails, the first
        // profile is already written and the third is untouched. An empty map writes nothing.
        for (const auto& [role_name, session] : *all_sessions_) {
          write(session, role_name, "Unable to generate credentials for role: " + role_name);
        }
      },
      false);
}

Restore::Restore(std::shared_ptr<const IAMContext> context) : IAMCommand(vocab::IAM_RESTORE, context) {}

void Restore::execute() {
  run_tracked([this] { AWSConfig(c_).restore(DEFAULT_PROFILE); }, false);
}

}  // namespace zelko::iam
