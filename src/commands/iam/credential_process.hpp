#pragma once
// `zelko iam credential-process`: the credentials of the AWS CLI's credential_process setting.

#include <optional>
#include <string>

#include "aws/session.hpp"
#include "commands/command.hpp"

namespace zelko::iam {

// `zelko iam credential-process`: the selected role's session in the JSON the AWS CLI and SDKs
// read from a credential_process command, on standard output and nowhere else.
class CredentialProcess final : public IAMCommand {
 public:
  CredentialProcess(const IAMContext& context, std::optional<aws::Session> env_session);
  void execute() override;

 private:
  std::optional<aws::Session> env_session_;
};

// The credential_process JSON (Version 1) of complete credentials; Expiration in ISO 8601
// UTC when the credentials expire.
std::string credential_process_json(const aws::Credentials& credentials);

}  // namespace zelko::iam
