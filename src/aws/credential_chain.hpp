#pragma once
// The standard credential chain, in the order of the AWS SDKs:
//
//   1. AWS_ACCESS_KEY_ID + AWS_SECRET_ACCESS_KEY (+ AWS_SESSION_TOKEN)        } skipped for a
//   2. web identity: AWS_WEB_IDENTITY_TOKEN_FILE + AWS_ROLE_ARN               } profile named
//      (+ AWS_ROLE_SESSION_NAME), through STS AssumeRoleWithWebIdentity        } in code
//   3. the profile in the shared files, by its kind:
//        role_arn + source_profile | credential_source  STS AssumeRole, with external_id,
//            role_session_name, duration_seconds and mfa_serial (the code comes from the
//            MfaCodeSource); source profiles may chain, a cycle is refused
//        role_arn + web_identity_token_file             AssumeRoleWithWebIdentity
//        sso_session | sso_start_url ...                the CLI's SSO sign-in (sso.hpp)
//        aws_access_key_id in the credentials file      static keys
//        credential_process                             an external command
//        aws_access_key_id in the config file           static keys
//   4. the container credentials endpoint, 5. the instance metadata service
//      (metadata_credentials.hpp)
//
// The profile's shape is checked when the chain is built (a cycle, a missing source
// profile, an unknown credential_source are AwsConfigErrors at once); nothing is fetched
// until credentials are first needed. Assumed-role credentials are kept between runs in
// ~/.aws/cli/cache, in the AWS CLI's file names and format (owner-only files), so the CLI
// and zelko share them and an MFA code is asked once per role session, not once per run.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "aws/config_files.hpp"
#include "aws/credential_provider.hpp"
#include "aws/http.hpp"
#include "aws/sso.hpp"

namespace zelko::aws {

// Asks the user for the current code of the MFA device `mfa_serial`.
using MfaCodeSource = std::function<std::string(const std::string& mfa_serial)>;

struct ChainSettings {
  EnvLookup env;
  std::shared_ptr<const SharedConfigFiles> files;
  std::string region;         // where STS is asked
  ClientConfigMaker clients;  // STS and SSO endpoints, transport, retries
  MfaCodeSource mfa_code;     // null: a profile with mfa_serial cannot be used
  std::shared_ptr<HttpTransport> metadata;  // container and instance metadata
  std::chrono::milliseconds process_timeout{60'000};
  std::function<Timestamp()> now;  // null: the system clock
};

// Assumed-role credentials the AWS CLI cache holds are used while more than this is left.
inline constexpr std::chrono::minutes ROLE_CACHE_MIN_LIFETIME{15};

// The credentials of the chain for `profile`; `skip_environment` leaves out steps 1 and 2.
std::shared_ptr<CredentialProvider> credential_chain(const ChainSettings& settings, const std::string& profile,
                                                     bool skip_environment);

// ~/.aws/cli/cache
std::filesystem::path role_cache_dir(const EnvLookup& env);

}  // namespace zelko::aws
