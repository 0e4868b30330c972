#pragma once
// Sessions for users of a central "bastion" account: the IAM user's long-lived keys sit in an
// AWS CLI profile, and every run-environment role is reached through STS AssumeRole, with an
// MFA code when the organisation requires one. Which roles a user may take and which accounts
// exist is published as parameters in the bastion account.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/sessions/session_provider.hpp"
#include "aws/iam.hpp"
#include "aws/sts.hpp"
#include "data/ssm_dao.hpp"

namespace zelko {

class BastionSessionProvider final : public SessionProvider {
 public:
  // Resolves the bastion profile at once: a profile missing from the AWS CLI files is an
  // error for the caller, before anything is asked.
  BastionSessionProvider(CLIDefaults defaults, SignInFrom from,
                         NowSeconds now = system_now_seconds());

  aws::Session get_session(const GlobalEnvironment& env, bool prompt, bool exit_on_fail = true,
                           const std::optional<std::string>& mfa = std::nullopt) override;
  // Every listed role in every published environment, grouped by environment.
  std::vector<AssumableRole> get_assumable_roles() override;
  // The serial of the first MFA device of the defaults' user, if any.
  std::optional<std::string> get_mfa_serial();
  // Temporary credentials in the profile (the sandbox) rather than an IAM user's keys.
  bool is_role_session() const;
  void cleanup_session_cache() override;

  const std::string& profile_name() const { return profile_name_; }

 protected:
  // A role session keeps the bastion profile's settings (endpoints, retries, time limits,
  // CA bundle), so every client of the run, the role sessions' STS checks among them,
  // resolves its endpoint from the same profile as the bastion calls.
  aws::Session make_session(const aws::Credentials& credentials, const std::string& region) const override;

 private:
  ZelkoAWSSession assume(const GlobalEnvironment& env, std::optional<std::string>& code);
  std::string next_mfa_code();
  // `user` of the defaults, looked up in IAM (and kept) when the record lacks it.
  std::string user_name();

  const SsmDao& ssm();
  const aws::StsClient& sts();
  const aws::IamClient& iam();

  std::string profile_name_;
  aws::Session bastion_;
  CacheManager role_sessions_;

  // The clients are made on first use, once, whichever thread asks first.
  std::mutex clients_lock_;
  std::unique_ptr<SsmDao> ssm_;
  std::unique_ptr<aws::StsClient> sts_;
  std::unique_ptr<aws::IamClient> iam_;
  // `user` and `mfa_serial` of the defaults are written while other threads assume roles.
  std::mutex defaults_lock_;
  // Typed codes are asked one at a time, whatever thread needs one.
  std::mutex prompt_lock_;
};

}  // namespace zelko
