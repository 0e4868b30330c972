/*
 * Writes AWS CLI profiles, holding either temporary keys or a command that fetches them on use.
 * build_iam_export() picks the mode from the options and signs in only for the modes that write
 * keys. The constructor used then decides which optional members are filled, and execute()
 * branches on those. In the command mode, each profile calls back into this program's
 * credential-process command for its role.
 */
#include "commands/iam/export.hpp"

#include <filesystem>

#include "aws/errors.hpp"
#include "aws/sts.hpp"
#include "settings/aws_config.hpp"
#include "io/utils.hpp"
#include "commands/command_env.hpp"
#include "commands/pools.hpp"

namespace zelko::iam {

namespace {

// One POSIX shell word: bare when it needs no quoting, else in single quotes.
std::string shell_word(const std::string& word) {
  // An empty word is not plain: unquoted it would vanish from the command line, so it becomes ''.
  // The listed characters have no special meaning to the shell in an argument.
  const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                             "0123456789@%+=:,./_-") == std::string::npos;
  if (plain) return word;
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
  // added and the quoting reopened: it's becomes 'it'\''s'.
  for (char ch : word) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

// The running program, as an absolute path, so the setting works from any directory and PATH.
std::string this_program() {
  std::error_code ec;
  // The link exists where /proc does, as on Linux. If it cannot be read, the bare command name is
  // returned, and PATH then has to find it when the setting is used.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) return exe.string();
  return std::string(CLI_NAME);
}

}  // namespace

// For program "/opt/my apps/zelko", environment "dev" and role "admin", only the program is
// quoted: '/opt/my apps/zelko' iam credential-process --env dev --role followed by the role's
// name. The local profile is added only when given, so the later run starts from the same
// identity.
std::string credential_process_command(const std::string& program, const AssumableRole& role,
                                       const std::optional<std::string>& local_profile) {
  std::string out = shell_word(program) + " iam credential-process --env " + shell_word(role.run_env.env) +
                    " --role " + shell_word(role.role_name());
  if (local_profile) out += " --profile " + shell_word(*local_profile);
  return out;
}

Export::Export(const IAMContext& context, std::optional<aws::Session> env_session,
               std::optional<SessionsByRole> all_sessions)
    : IAMCommand(vocab::EXPORT, context),
      env_session_(std::move(env_session)),
      all_sessions_(std::move(all_sessions)) {}

Export::Export(const IAMContext& context, std::vector<AssumableRole> credential_process_roles,
               std::optional<std::string> local_profile)
    : IAMCommand(vocab::EXPORT, context),
      credential_process_roles_(std::move(credential_process_roles)),
      local_profile_(std::move(local_profile)) {}

void Export::write_credential_processes() const {
  const std::string region = context_->defaults ? context_->defaults->region : std::string("us-east-1");
  // An empty list arrives when no role was selected or none matched; it ends the run before the
  // AWS files are opened.
  if (credential_process_roles_->empty()) {
    utils_.error_exit("Unable to generate credentials for environment: " + run_env_.env);
  }
  AWSConfig files(c_);
  const std::string program = this_program();
  for (const auto& role : *credential_process_roles_) {
    // The cache key names the profile, while the command inside it names the role by environment
    // and role name.
    files.write_credential_process(credential_process_command(program, role, local_profile_), region,
                                   role.cache_key());
  }
}

void Export::execute() {
  // Usage is counted; the credential commands show no version notice.
  run_tracked(
      [this] {
        // This member is set only by the second constructor, so its presence, even with an empty
        // list, selects the command mode.
        if (credential_process_roles_) {
          write_credential_processes();
          return;
        }
        const std::string region = context_->defaults ? context_->defaults->region : std::string("us-east-1");
        AWSConfig files(c_);
        // Shared by both key modes. A missing session and missing or incomplete credentials all
        // end in the given failure text before this profile is written.
        const auto write = [&](const std::optional<aws::Session>& session, const std::string& profile,
                               const std::string& failure) {
          const std::optional<aws::Credentials> none;
          const auto& credentials = session ? session->credentials() : none;
          if (!credentials || !credentials->complete()) utils_.error_exit(failure);
          files.write_credentials(credentials->access_key_id, credentials->secret_access_key,
                                  credentials->session_token, region, profile);
        };
        // When the sessions of all roles are present, the environment session is not used and
        // "default" is left alone unless a role bears that name.
        if (!all_sessions_) {
          write(env_session_, DEFAULT_PROFILE, "Unable to generate credentials for environment: " + run_env_.env);
          return;
        }
        for (const auto& [role_name, session] : *all_sessions_) {
          write(session, role_name, "Unable to generate credentials for role: " + role_name);
        }
      },
      false);
}

}  // namespace zelko::iam

namespace zelko {

namespace {

// A --profile user's own identity, as temporary credentials: those of the profile's chain
// (an assumed role, SSO, a credential process) as they are, and for the long-lived keys of an
// IAM user a session token of theirs. The keys themselves are never written elsewhere.
aws::Session temporary_session_of_profile(const aws::Session& session, const std::string& profile) {
  // Incomplete credentials are refused first, since the dereference on the next step needs a
  // value.
  const auto credentials = session.credentials();
  Utils::stc_validate(credentials && credentials->complete(),
                      "Unable to read the credentials of the AWS profile " + profile + ".");
  // Temporary credentials are passed on unchanged; only long-lived keys need the STS call below.
  if (credentials->temporary()) return session;
  try {
    return session.with_credentials(aws::StsClient(session).get_session_token());
  } catch (const aws::AwsServiceError& e) {
    Utils::stc_error_exit("Unable to get temporary credentials for the AWS profile " + profile + " (" + e.code() +
                          ": " + e.message() + "). Its long-lived access keys are never copied to another "
                          "profile; nothing was written.");
  }
}

}  // namespace

// The --profile case is settled first, because it rules out two options that the later branches
// accept. Both refusals come before sign_in(), so a wrong combination costs no sign-in.
std::unique_ptr<Command> build_iam_export(CommandEnv& env) {
  const ZelkoContext& run = env.context();
  if (run.profile) {
    // A --profile user has the profile's identity only: no zelko roles to write profiles for.
    const std::string& profile = *run.profile;
    Utils::stc_validate(!run.has_optional_arguments(vocab::CREDENTIAL_PROCESS_OPT),
                        "--credential-process writes an AWS CLI profile for each zelko role; with --profile " +
                            profile + " the AWS CLI can use that profile itself (aws --profile " + profile +
                            "). Nothing was written.");
    Utils::stc_validate(!run.all_profiles, "--all-profiles exports the role of every environment; with --profile " +
                                               profile + " there is only that profile's own identity. Run zelko iam "
                                               "export --profile " + profile + " without --all-profiles.");
    env.sign_in();
    return std::make_unique<iam::Export>(env.iam_context(),
                                         temporary_session_of_profile(env.environment_session(), profile));
  }
  if (run.has_optional_arguments(vocab::CREDENTIAL_PROCESS_OPT)) {
    // Profiles that sign in when used: nothing to sign in to now.
    std::vector<AssumableRole> roles;
    // With --all-profiles, the role is looked up by name in the defaults record, or in an
    // unconfigured one if none exists. Otherwise just the selected role is used. If neither
    // applies, the list stays empty and write_credential_processes() reports it.
    if (run.all_profiles) {
      roles = roles_named(env.defaults().value_or(CLIDefaults::unconfigured()), env.role());
    } else if (run.selected_role) {
      roles.push_back(*run.selected_role);
    }
    return std::make_unique<iam::Export>(env.iam_context(), std::move(roles), run.profile);
  }
  // Signing in comes before the session is asked for. Both the environment session and any
  // sessions of all roles are handed over, and execute() chooses between them.
  env.sign_in();
  const aws::Session& session = env.environment_session();
  return std::make_unique<iam::Export>(env.iam_context(), session, env.all_sessions());
}

}  // namespace zelko
