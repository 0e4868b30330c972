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
#include <optional>
#include <stdexcept>
#include <vector>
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

namespace zelko::aws {

// -- Signing in without the AWS CLI ----------------------------------------------------------
// `aws sso login` done here: the OAuth device authorization of SSO OIDC (RegisterClient,
// StartDeviceAuthorization, CreateToken polled at the service's interval), leaving the same
// files the CLI leaves in ~/.aws/sso/cache, so either tool uses the other's sign-in:
//   <sha1 of the registration's key>.json  {clientId, clientSecret, expiresAt[, scopes]}
//   <sha1 of session name | start URL>.json {startUrl, region, accessToken, expiresAt, clientId,
//                                            clientSecret, registrationExpiresAt[, refreshToken]}
// Both are owner-only. They hold the token and the client secret in the clear because the
// CLI reads them so; nothing else of the sign-in is kept.

struct SsoSignIn {
  std::string profile;
  std::string session_name;  // empty: a legacy profile
  std::string start_url;
  std::string sso_region;
  std::vector<std::string> scopes;  // sso_registration_scopes of the sso-session
};

// The sign-in settings of an SSO profile (its account and role are not needed to sign in);
// nothing when the profile is not an SSO profile, AwsConfigError when it is but is incomplete.
std::optional<SsoSignIn> read_sso_sign_in(const SharedConfigFiles& files, const std::string& profile);

// What the person must do to approve the sign-in.
struct DeviceAuthorization {
  std::string verification_uri;
  std::string verification_uri_complete;
  std::string user_code;
  std::chrono::seconds expires_in{0};
  std::chrono::seconds interval{0};
};

// The device flow ended without a token: the code expired, or the person refused.
class SsoSignInError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DeviceSignInHooks {
  std::function<void(const DeviceAuthorization&)> on_pending;  // show the code, open the page
  std::function<void(std::chrono::seconds)> sleep;             // null sleeps
  std::function<Timestamp()> now;                              // null: the system clock
};

inline constexpr std::chrono::seconds DEVICE_DEFAULT_INTERVAL{5};
inline constexpr std::chrono::seconds DEVICE_SLOW_DOWN_STEP{5};

struct SsoToken {
  std::filesystem::path file;
  std::string access_token;
  Timestamp expires_at;
};

// Signs in afresh (a cached registration still valid for 15 minutes is reused) and writes the
// token file. SsoSignInError for an expired or refused authorization.
SsoToken sso_device_sign_in(const SsoSignIn& sso, const EnvLookup& env, const ClientConfigMaker& clients,
                            const DeviceSignInHooks& hooks);

struct SsoAccount {
  std::string account_id;
  std::string account_name;
  std::vector<std::string> roles;
};

// Every account of the portal with the roles the token may take in it (ListAccounts and
// ListAccountRoles, all pages), in the portal's order.
std::vector<SsoAccount> sso_accounts_and_roles(const std::string& access_token, const std::string& sso_region,
                                               const ClientConfigMaker& clients);

}  // namespace zelko::aws
