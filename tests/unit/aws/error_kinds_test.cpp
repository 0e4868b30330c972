// What a service error means to the program: one table for the command line and the web
// interface, so a denial of the key reads the same in both.

#include <gtest/gtest.h>

#include <string>

#include "aws/errors.hpp"

namespace zelko::aws {
namespace {

struct KindCase {
  std::string label;
  std::string code;
  std::string message;
  ServiceErrorKind kind;
};

class ServiceErrorKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ServiceErrorKinds, AreDecidedByCodeAndDenialWording) {
  const auto& c = GetParam();
  const AwsServiceError e(c.code, c.message, 400, "req-1", "GetParameter");
  EXPECT_EQ(classify(e), c.kind);
  const bool denied = c.kind == ServiceErrorKind::access_denied || c.kind == ServiceErrorKind::decryption_denied;
  EXPECT_EQ(is_access_denied(e), denied);
  EXPECT_EQ(is_decryption_denied(e), c.kind == ServiceErrorKind::decryption_denied);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceErrorKinds,
    ::testing::Values(
        KindCase{"kms_status_wording", "AccessDeniedException",
                 "User: arn:aws:iam::1:user/u is not authorized to perform: kms:Decrypt (Service: AWSKMS; Status Code: "
                 "400; Error Code: AccessDeniedException; Request ID: 5c1a)",
                 ServiceErrorKind::decryption_denied},
        KindCase{"ciphertext_wording", "AccessDeniedException", "The ciphertext refers to a key you may not use.",
                 ServiceErrorKind::decryption_denied},
        KindCase{"plain_denial", "AccessDeniedException", "User is not authorized to perform ssm:GetParameter",
                 ServiceErrorKind::access_denied},
        KindCase{"denial_without_message", "AccessDeniedException", "", ServiceErrorKind::access_denied},
        // The status alone is not the mark: another service's 400 says nothing about the key.
        KindCase{"other_service_status", "AccessDeniedException", "(Service: AWSSimpleSystemsManagement; Status Code: 400;)",
                 ServiceErrorKind::access_denied},
        // The KMS wording under another code is that code's error, not a denial.
        KindCase{"kms_wording_other_code", "ValidationException", "(Service: AWSKMS; Status Code: 400;)",
                 ServiceErrorKind::other},
        // Codes are exact: STS's AccessDenied is not Parameter Store's denial.
        KindCase{"sts_access_denied", "AccessDenied", "Not authorized to perform sts:AssumeRole", ServiceErrorKind::other},
        KindCase{"not_found", "ParameterNotFound", "Parameter /x not found.", ServiceErrorKind::not_found},
        KindCase{"expired_token", "ExpiredTokenException", "The security token included in the request is expired",
                 ServiceErrorKind::expired_token},
        KindCase{"throttled", "ThrottlingException", "Rate exceeded", ServiceErrorKind::other}),
    [](const ::testing::TestParamInfo<KindCase>& c) { return c.param.label; });

}  // namespace
}  // namespace zelko::aws
