// What a service error means to the program: one table for the command line and the web
// interface, so a denial of the key reads the same in both.

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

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

// AWS, the network and the local AWS setup failing are told in one line; anything else (a
// fault of the program, or a region that no file explains) is left to the error handler.
TEST(OutsideFailures, AreToldInOneLineAndOtherErrorsAreNot) {
  struct Case {
    const char* label;
    std::exception_ptr error;
    const char* line;  // nullptr: not an outside failure
  };
  const std::vector<Case> cases = {
      {"service error", std::make_exception_ptr(AwsServiceError("InternalServerError", "oops", 500, "r",
                                                                "GetParameterHistory", "gave up after 3 attempts in 0.9 s")),
       "AWS answered with an error: An error occurred (InternalServerError) when calling the GetParameterHistory "
       "operation: oops (gave up after 3 attempts in 0.9 s)"},
      {"answer lost", std::make_exception_ptr(AwsAnswerLostError("http://h/", "reset; gave up after 3 attempts in 1.0 s",
                                                                 56, false, "Scan")),
       "The network lost the request: The answer from the endpoint URL: \"http://h/\" was lost when calling the Scan "
       "operation (reset; gave up after 3 attempts in 1.0 s)"},
      {"no connection", std::make_exception_ptr(AwsConnectionError("http://h/", "Connection refused", 7, false)),
       "AWS could not be reached: Could not connect to the endpoint URL: \"http://h/\" (Connection refused), retried "
       "with back off until the time allowed ran out"},
      {"damaged answer", std::make_exception_ptr(AwsResponseError("The answer to Query is malformed: it has no array Items")),
       "AWS sent an answer that cannot be used: The answer to Query is malformed: it has no array Items"},
      {"local setup", std::make_exception_ptr(AwsConfigError("Unable to parse config file: /h/.aws/config: line 2")),
       "Unable to parse config file: /h/.aws/config: line 2"},
      {"region that is no region", std::make_exception_ptr(AwsRegionError("Provided region_name 'x!' doesn't match")),
       nullptr},
      {"program fault", std::make_exception_ptr(std::logic_error("bad state")), nullptr},
      {"refused request", std::make_exception_ptr(AwsValidationError("Missing required parameter")), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto line = outside_failure_text(c.error);
    if (c.line == nullptr) {
      EXPECT_FALSE(line.has_value()) << *line;
    } else {
      ASSERT_TRUE(line.has_value());
      EXPECT_EQ(*line, c.line);
    }
  }
  EXPECT_FALSE(outside_failure_text(nullptr).has_value());
}

}  // namespace
}  // namespace zelko::aws
