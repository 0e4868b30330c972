#pragma once
// `zelko iam export` hands the temporary credentials of the current role (or of the role in
// every environment) to other tools through the AWS CLI's files.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/roles.hpp"
#include "aws/session.hpp"
#include "commands/command.hpp"

namespace zelko::iam {

// The profile export writes the environment session to, and restore puts back.
inline constexpr const char* DEFAULT_PROFILE = "default";

// Sessions keyed by the full name of their role ("zelko-dev-devops").
using SessionsByRole = std::map<std::string, aws::Session>;

class Export final : public IAMCommand {
 public:
  // With `all_sessions` (--all-profiles) each session goes to the profile named after its
  // role; otherwise the environment session goes to the profile "default".
  Export(const IAMContext& context, std::optional<aws::Session> env_session,
         std::optional<SessionsByRole> all_sessions = std::nullopt);
  // With --credential-process: a profile per role, named after it, whose credentials come
  // from running `zelko iam credential-process` for that role; no keys are written.
  Export(const IAMContext& context, std::vector<AssumableRole> credential_process_roles,
         std::optional<std::string> local_profile);
  void execute() override;

 private:
  void write_credential_processes() const;

  std::optional<aws::Session> env_session_;
  std::optional<SessionsByRole> all_sessions_;
  std::optional<std::vector<AssumableRole>> credential_process_roles_;
  std::optional<std::string> local_profile_;
};

// The command line of a credential_process setting for one role, quoted for the AWS CLI's
// own splitting of that setting (POSIX shell words).
std::string credential_process_command(const std::string& program, const AssumableRole& role,
                                       const std::optional<std::string>& local_profile);

}  // namespace zelko::iam
