#pragma once
// `zelko iam export` hands the temporary credentials of the current role (or of the role in
// every environment) to other tools through the AWS CLI's files; `zelko iam restore` puts
// back the long-lived keys that export moved aside.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "aws/session.hpp"
#include "cli/command.hpp"

namespace zelko::iam {

// Sessions keyed by the full name of their role ("zelko-dev-devops").
using SessionsByRole = std::map<std::string, aws::Session>;

class Export final : public IAMCommand {
 public:
  // With `all_sessions` (--all-profiles) each session goes to the profile named after its
  // role; otherwise the environment session goes to the profile "default".
  Export(std::shared_ptr<const IAMContext> context, std::optional<aws::Session> env_session,
         std::optional<SessionsByRole> all_sessions = std::nullopt);
  void execute() override;

 private:
  std::optional<aws::Session> env_session_;
  std::optional<SessionsByRole> all_sessions_;
};

class Restore final : public IAMCommand {
 public:
  explicit Restore(std::shared_ptr<const IAMContext> context);
  void execute() override;
};

}  // namespace zelko::iam
