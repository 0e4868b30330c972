#pragma once
// `zelko login` signs in to every role that setup found, so that later commands find their
// sessions cached and ask for no MFA code until those expire. `zelko login sandbox` sets zelko
// up against the public sandbox instead, replacing whatever setup there was.

#include <memory>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "commands/zelko_context.hpp"
#include "commands/zelko_setup.hpp"
#include "aws/sso.hpp"
#include "settings/aws_config.hpp"

namespace zelko {

// The roles the sandbox offers, in the order they are offered.
const std::vector<std::string>& SANDBOX_ROLES();
inline constexpr const char* SANDBOX_REGION = "us-east-1";
inline constexpr const char* SANDBOX_PROFILE = "zelko-sandbox";
inline constexpr const char* SANDBOX_CREDENTIALS_PATH = "/sandbox-bastion/v1/get-credentials";

// The sandbox service's answer; members other than these three are ignored.
struct SandboxLoginResponse {
  std::string AWS_ACCESS_KEY_ID;
  std::string AWS_SECRET_ACCESS_KEY;
  std::string AWS_SESSION_TOKEN;

  // Throws when the body is not a JSON object with the three texts. The error never repeats
  // the body: it may hold the secrets.
  static SandboxLoginResponse parse(const std::string& body);
};

// The sandbox service's base address: ZELKO_SANDBOX_URL when set, else the build's.
std::string sandbox_base_url();
// The address of the credentials request for a role and user name, or nothing when the base
// address is not an absolute http(s) address.
std::optional<std::string> sandbox_credentials_url(const std::string& base, const std::string& role,
                                                   const std::string& user);

class Login final : public HelpCommand {
 public:
  explicit Login(CommandEnv& env);
  void execute() override;

  void login();
  void login_sandbox();

 private:
  // `--profile` naming an IAM Identity Center profile: the device sign-in, the token saved
  // for the AWS CLI too, and the accounts and roles it opens. False for any other profile.
  bool login_identity_center();
  // Offers the accounts and roles of the sign-in as AWS CLI profiles (existing ones are kept).
  void write_identity_center_profiles(const aws::SsoSignIn& sso, const aws::SharedConfigFiles& files,
                                      const std::vector<aws::SsoAccount>& accounts) const;
  Role sandbox_role() const;
  SandboxLoginResponse fetch_sandbox_credentials(const std::string& role, const std::string& user) const;

  ZelkoSetup setup_;
  const ZelkoContext* zelko_context_;
  CLIDefaults defaults_;
};

}  // namespace zelko
