#pragma once
// Credentials of an IAM Identity Center (SSO) profile, from the sign-in the AWS CLI keeps
// (`aws sso login`). The CLI caches the access token in ~/.aws/sso/cache/<sha1>.json, named
// by the SHA-1 of the sso-session's name, or of the start URL for a legacy profile that
// carries sso_start_url itself; the token is exchanged for role credentials with the portal's
// GetRoleCredentials. A token within REFRESH_WINDOW of its expiry is renewed through SSO OIDC
// CreateToken with its refresh token (sso-session profiles only, as in the CLI), and the
// cache file is rewritten as the CLI writes it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "aws/client.hpp"
#include "aws/config_files.hpp"

namespace zelko::aws {

struct SsoProfile {
  std::string profile;
  std::string session_name;  // empty: a legacy profile
  std::string start_url;
  std::string sso_region;
  std::string account_id;
  std::string role_name;
};

// The SSO settings of `profile`; AwsConfigError naming what is missing or contradictory.
SsoProfile read_sso_profile(const SharedConfigFiles& files, const std::string& profile, const IniSection& section);

std::filesystem::path sso_token_cache_file(const EnvLookup& env, const SsoProfile& sso);

// Makes the client configuration (endpoint, transport, retries) of a service in a region.
using ClientConfigMaker = std::function<ClientConfig(Service, const std::string& region)>;

inline constexpr std::chrono::minutes SSO_TOKEN_REFRESH_WINDOW{15};

// The role credentials. AwsConfigError telling the user to run `aws sso login --profile
// <profile>` when the token is missing, expired and not renewable, or refused.
Credentials sso_credentials(const SsoProfile& sso, const EnvLookup& env, const ClientConfigMaker& clients,
                            const std::function<Timestamp()>& now);

}  // namespace zelko::aws
