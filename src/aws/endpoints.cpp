/*
 * Works out the URL, signing region and signing name for a service from two fixed tables, one of
 * services and one of region prefixes. standard_endpoint builds the address from the region's
 * partition, while configured_endpoint keeps a given URL and fills in only the signing data. Both
 * reject a malformed non-empty region with AwsRegionError before it can reach a host name or a
 * signature.
 */
#include "aws/endpoints.hpp"

#include <array>
#include <cctype>

#include "aws/errors.hpp"
#include "aws/http.hpp"

namespace zelko::aws {

namespace {

// One row per Service value; a value without a row makes service_info throw. The host label and
// the signing name are separate columns because they differ for the two SSO services.
constexpr std::array<ServiceInfo, 7> SERVICES{{
    {Service::Ssm, "ssm", "SSM", "ssm", "ssm"},
    {Service::Kms, "kms", "KMS", "kms", "kms"},
    {Service::DynamoDb, "dynamodb", "DYNAMODB", "dynamodb", "dynamodb"},
    {Service::Sts, "sts", "STS", "sts", "sts"},
    {Service::Iam, "iam", "IAM", "iam", "iam"},
    {Service::Sso, "sso", "SSO", "portal.sso", "awsssoportal"},
    {Service::SsoOidc, "sso_oidc", "SSO_OIDC", "oidc", "sso-oauth"},
}};

struct PartitionRule {
  std::string_view prefix;
  std::string_view name;
  std::string_view dns_suffix;
  // IAM's single endpoint and the region it signs for.
  std::string_view iam_host;
  std::string_view iam_region;
};

// Most specific prefixes first.
constexpr std::array<PartitionRule, 6> PARTITIONS{{
    {"cn-", "aws-cn", "amazonaws.com.cn", "iam.cn-north-1.amazonaws.com.cn", "cn-north-1"},
    {"us-gov-", "aws-us-gov", "amazonaws.com", "iam.us-gov.amazonaws.com", "us-gov-west-1"},
    {"us-isob-", "aws-iso-b", "sc2s.sgov.gov", "iam.us-isob-east-1.sc2s.sgov.gov", "us-isob-east-1"},
    {"us-isof-", "aws-iso-f", "csp.hci.ic.gov", "iam.us-isof-south-1.csp.hci.ic.gov", "us-isof-south-1"},
    {"us-iso-", "aws-iso", "c2s.ic.gov", "iam.us-iso-east-1.c2s.ic.gov", "us-iso-east-1"},
    {"eu-isoe-", "aws-iso-e", "cloud.adc-e.uk", "iam.eu-isoe-west-1.cloud.adc-e.uk", "eu-isoe-west-1"},
}};

// Kept out of the table because its empty prefix would match any region. It also serves the empty
// region and names with an unknown prefix.
constexpr PartitionRule COMMERCIAL{"", "aws", "amazonaws.com", "iam.amazonaws.com", "us-east-1"};

const PartitionRule& rule_for(std::string_view region) {
  for (const auto& r : PARTITIONS) {
    // substr shortens itself for a region shorter than the prefix, which then fails to match. The
    // trailing '-' in the prefixes keeps "us-isob-east-1" from matching "us-iso-".
    if (region.substr(0, r.prefix.size()) == r.prefix) return r;
  }
  return COMMERCIAL;
}

}  // namespace

// The reference points into the constant table and stays valid for the life of the program.
const ServiceInfo& service_info(Service service) {
  for (const auto& s : SERVICES) {
    if (s.service == service) return s;
  }
  throw std::logic_error("unknown service");
}

Partition partition_of(std::string_view region) {
  const auto& r = rule_for(region);
  return {std::string(r.name), std::string(r.dns_suffix)};
}

bool valid_region(std::string_view region) {
  // 63 is the longest label DNS allows. The region is pasted into a host name, so a '.' or '/' in
  // it would change which host is addressed.
  if (region.empty() || region.size() > 63 || region.front() == '-' || region.back() == '-') return false;
  for (char c : region) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') return false;
  }
  return true;
}

Endpoint standard_endpoint(Service service, std::string_view region) {
  const auto& info = service_info(service);
  if (!region.empty() && !valid_region(region)) {
    throw AwsRegionError("Provided region_name '" + std::string(region) + "' doesn't match a supported format.");
  }
  Endpoint e;
  e.signing_name = std::string(info.signing_name);
  // The region only selects the partition here: "cn-northwest-1" leads to
  // iam.cn-north-1.amazonaws.com.cn and signs for cn-north-1. An empty region gives the commercial
  // endpoint.
  if (service == Service::Iam) {
    const auto& r = rule_for(region);
    e.url = "https://" + std::string(r.iam_host);
    e.signing_region = std::string(r.iam_region);
    return e;
  }
  if (region.empty()) {
    if (service == Service::Sts) {
      e.url = "https://sts.amazonaws.com";
      e.signing_region = "us-east-1";
      return e;
    }
    throw AwsConfigError("You must specify a region.");
  }
  const auto& r = rule_for(region);
  e.url = "https://" + std::string(info.endpoint_prefix) + "." + std::string(region) + "." + std::string(r.dns_suffix);
  e.signing_region = std::string(region);
  return e;
}

Endpoint configured_endpoint(Service service, const std::string& url, std::string_view region) {
  // Parsing serves only as a check; the endpoint keeps the text as configured apart from trailing
  // slashes.
  if (!parse_url(url)) throw AwsConfigError("Invalid endpoint: " + url);
  if (!region.empty() && !valid_region(region)) {
    throw AwsRegionError("Provided region_name '" + std::string(region) + "' doesn't match a supported format.");
  }
  Endpoint e;
  e.url = url;
  while (e.url.size() > 1 && e.url.back() == '/') e.url.pop_back();
  e.signing_name = std::string(service_info(service).signing_name);
  // Emulators and private endpoints accept any region; the global services sign for the
  // commercial home region when none is configured, as the SDKs do.
  e.signing_region = region.empty() ? "us-east-1" : std::string(region);
  e.configured = true;
  return e;
}

}  // namespace zelko::aws
