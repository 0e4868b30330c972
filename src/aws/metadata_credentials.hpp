#pragma once
// Credentials of the machine a process runs on: the container credentials endpoint (ECS
// tasks, EKS pod identity) and the EC2 instance metadata service (IMDSv2). Both are asked
// with a short time limit and a single attempt, so a laptop without either does not wait.
//
//   container  AWS_CONTAINER_CREDENTIALS_RELATIVE_URI on http://169.254.170.2, or
//              AWS_CONTAINER_CREDENTIALS_FULL_URI (https anywhere; http only to a loopback
//              address, 169.254.170.2, 169.254.170.23, fd00:ec2::23 or localhost), with the
//              Authorization header from AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE (read on every
//              fetch) or AWS_CONTAINER_AUTHORIZATION_TOKEN
//   instance   PUT /latest/api/token, then GET /latest/meta-data/iam/security-credentials/
//              for the role name and GET .../<role> for its credentials, at
//              AWS_EC2_METADATA_SERVICE_ENDPOINT, the profile's ec2_metadata_service_endpoint,
//              or http://169.254.169.254; off with AWS_EC2_METADATA_DISABLED=true

#include <chrono>
#include <memory>
#include <optional>

#include "aws/config_files.hpp"
#include "aws/credentials.hpp"
#include "aws/http.hpp"

namespace zelko::aws {

inline constexpr std::chrono::milliseconds METADATA_TIMEOUT{1000};

// The transport the metadata services are asked through (1 s to connect and to answer).
std::shared_ptr<HttpTransport> metadata_transport();

// Whether the container endpoint is configured in the environment.
bool container_credentials_configured(const EnvLookup& env);
// The container's credentials; AwsConfigError when the endpoint is not allowed, cannot be
// reached or answers with anything but credentials.
Credentials container_credentials(const EnvLookup& env, HttpTransport& transport);

bool instance_metadata_disabled(const EnvLookup& env, const IniSection* profile);
// The instance role's credentials; nullopt when the service is disabled, cannot be reached
// within its time limit, or the instance has no role (a laptop: the chain goes on without).
std::optional<Credentials> instance_credentials(const EnvLookup& env, const IniSection* profile,
                                                HttpTransport& transport);
// The same, but every failure is an AwsConfigError saying why (a profile named
// credential_source = Ec2InstanceMetadata expects them).
Credentials required_instance_credentials(const EnvLookup& env, const IniSection* profile, HttpTransport& transport);

}  // namespace zelko::aws
