#pragma once
// Where each service is reached and which region its signatures name. Regional services
// live at <prefix>.<region>.<partition DNS suffix>; IAM is global per partition and signs
// for the partition's home region. A configured endpoint URL replaces the address and
// keeps the session's region for signing.

#include <optional>
#include <string>
#include <string_view>

namespace zelko::aws {

// Sso is the IAM Identity Center portal (GetRoleCredentials), SsoOidc its token service.
enum class Service { Ssm, Kms, DynamoDb, Sts, Iam, Sso, SsoOidc };

struct ServiceInfo {
  Service service;
  std::string_view name;             // "ssm", also the key under a [services] section
  std::string_view env_suffix;       // AWS_ENDPOINT_URL_<suffix>
  std::string_view endpoint_prefix;  // host label
  std::string_view signing_name;     // SigV4 service name
};

const ServiceInfo& service_info(Service service);

struct Partition {
  std::string name;        // "aws", "aws-cn", "aws-us-gov", ...
  std::string dns_suffix;  // "amazonaws.com", "amazonaws.com.cn", ...
};

Partition partition_of(std::string_view region);

// A region must be a DNS label: letters, digits and '-', not starting or ending with '-'.
bool valid_region(std::string_view region);

struct Endpoint {
  std::string url;  // scheme://host[:port][/base-path]
  std::string signing_region;
  std::string signing_name;
  bool configured = false;  // came from an override rather than the standard pattern
};

// The standard endpoint. `region` may be empty only for IAM (global) and STS (the global
// endpoint); otherwise AwsConfigError. An invalid region is an AwsConfigError too.
Endpoint standard_endpoint(Service service, std::string_view region);

// An endpoint at a configured URL (validated: absolute http or https with a host).
Endpoint configured_endpoint(Service service, const std::string& url, std::string_view region);

}  // namespace zelko::aws
