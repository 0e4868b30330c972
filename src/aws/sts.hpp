#pragma once
// AWS Security Token Service (query protocol, Version 2011-06-15). Regional endpoints;
// without a region the global sts.amazonaws.com.

#include <optional>
#include <string>

#include "aws/query_protocol.hpp"
#include "aws/session.hpp"

namespace zelko::aws {

struct CallerIdentity {
  std::string user_id{};
  std::string account{};
  std::string arn{};
};

struct AssumedRoleUser {
  std::string assumed_role_id{};
  std::string arn{};
};

struct AssumeRoleRequest {
  std::string role_arn{};
  std::string role_session_name{};  // 2 to 64
  std::optional<int> duration_seconds{};  // 900 to 43200
  std::optional<std::string> serial_number{};  // MFA device, with token_code
  std::optional<std::string> token_code{};     // six digits
  std::optional<std::string> external_id{};
  std::optional<std::string> policy{};
};

struct AssumeRoleResult {
  Credentials credentials{};  // with expiration
  AssumedRoleUser assumed_role_user{};
  std::optional<int> packed_policy_size{};
  std::string source_identity{};
};

struct AssumeRoleWithSamlRequest {
  std::string role_arn{};
  std::string principal_arn{};
  std::string saml_assertion{};  // Base64, as the identity provider gave it
  std::optional<int> duration_seconds{};
  std::optional<std::string> policy{};
};

struct AssumeRoleWithSamlResult {
  Credentials credentials{};
  AssumedRoleUser assumed_role_user{};
  std::optional<int> packed_policy_size{};
  std::string subject{};
  std::string subject_type{};
  std::string issuer{};
  std::string audience{};
  std::string name_qualifier{};
};

struct AssumeRoleWithWebIdentityRequest {
  std::string role_arn{};
  std::string role_session_name{};
  std::string web_identity_token{};  // the OIDC token, as the identity provider issued it
  std::optional<int> duration_seconds{};
};

class StsClient : public QueryServiceClient {
 public:
  explicit StsClient(const Session& session);
  explicit StsClient(ClientConfig config);

  CallerIdentity get_caller_identity() const;
  AssumeRoleResult assume_role(const AssumeRoleRequest& request) const;
  // Temporary credentials of the caller's own identity (an IAM user's long-term keys);
  // duration 900 to 129600 seconds, the service's default (12 hours) when none is given.
  Credentials get_session_token(std::optional<int> duration_seconds = std::nullopt) const;
  // Sent unsigned: the SAML assertion is the proof, so no credentials are needed.
  AssumeRoleWithSamlResult assume_role_with_saml(const AssumeRoleWithSamlRequest& request) const;
  // Sent unsigned too: the identity token is the proof.
  AssumeRoleResult assume_role_with_web_identity(const AssumeRoleWithWebIdentityRequest& request) const;
};

}  // namespace zelko::aws
