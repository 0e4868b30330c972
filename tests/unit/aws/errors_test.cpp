// Reading AWS error answers: JSON bodies ("__type", "message"/"Message"), the
// x-amzn-ErrorType header, and the query protocol's namespaced XML.

#include <gtest/gtest.h>

#include "aws/json_protocol.hpp"
#include "aws/query_protocol.hpp"

namespace zelko::aws {
namespace {

// One row for either parser: status, body and headers go in, while code, message and request_id
// are what must come out. Rows are filled by position and the last three are all strings, so
// swapping two of them still compiles. The label becomes part of the test name, so it must be
// unique within its list and hold only letters, digits and underscores.
struct ErrorCase {
  std::string label;
  int status;
  std::string body;
  Headers headers;
  std::string code;
  std::string message;
  std::string request_id;
};

class JsonErrors : public ::testing::TestWithParam<ErrorCase> {};

// The operation name comes from the caller, not from the answer, and must be carried into the
// error unchanged.
TEST_P(JsonErrors, GiveCodeMessageStatusAndRequestId) {
  const auto& c = GetParam();
  const AwsServiceError e = parse_json_error({c.status, c.headers, c.body}, "GetParameter");
  EXPECT_EQ(e.code(), c.code);
  EXPECT_EQ(e.message(), c.message);
  EXPECT_EQ(e.http_status(), c.status);
  EXPECT_EQ(e.request_id(), c.request_id);
  EXPECT_EQ(e.operation(), "GetParameter");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonErrors,
    ::testing::Values(
        ErrorCase{"namespaced_type", 400,
                  R"({"__type":"com.amazonaws.ssm#ParameterNotFound","message":"Parameter /x not found."})",
                  {{"x-amzn-RequestId", "5f1c-77"}}, "ParameterNotFound", "Parameter /x not found.", "5f1c-77"},
        ErrorCase{"capital_message", 400,
                  R"({"__type":"AccessDeniedException","Message":"The ciphertext refers to a key that does not exist"})",
                  {}, "AccessDeniedException", "The ciphertext refers to a key that does not exist", ""},
        ErrorCase{"type_with_colon_suffix", 400,
                  R"({"__type":"aws.dynamodb#ValidationException:http://internal.amazon.com/","message":"bad"})",
                  {{"x-amz-request-id", "r2"}}, "ValidationException", "bad", "r2"},
        ErrorCase{"header_only", 400, "",
                  {{"X-Amzn-ErrorType", "UnrecognizedClientException:http://internal.amazon.com/coral/"}},
                  "UnrecognizedClientException", "", ""},
        ErrorCase{"body_outranks_header", 400, R"({"__type":"ExpiredTokenException","message":"expired"})",
                  {{"x-amzn-ErrorType", "Other"}}, "ExpiredTokenException", "expired", ""},
        ErrorCase{"not_json", 502, "<html><body>Bad Gateway</body></html>", {}, "502", "", ""},
        ErrorCase{"json_without_type", 500, R"({"message":"boom"})", {}, "500", "boom", ""},
        ErrorCase{"xml_from_a_front_end", 403,
                  "<ErrorResponse><Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we "
                  "calculated does not match</Message></Error><RequestId>r-7</RequestId></ErrorResponse>",
                  {}, "SignatureDoesNotMatch", "The request signature we calculated does not match", "r-7"}),
    [](const auto& p) { return p.param.label; });

// A class of its own lets the XML rows run against their own parser while sharing the row type.
class XmlErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(XmlErrors, GiveCodeMessageStatusAndRequestId) {
  const auto& c = GetParam();
  const AwsServiceError e = parse_xml_error({c.status, c.headers, c.body}, "AssumeRole");
  EXPECT_EQ(e.code(), c.code);
  EXPECT_EQ(e.message(), c.message);
  EXPECT_EQ(e.http_status(), c.status);
  EXPECT_EQ(e.request_id(), c.request_id);
}

// Elements are found whatever their namespace: a default one in the first row, the prefix "e:" in
// the second, whose " Throttling " must also lose its blanks. The error may sit directly under the
// root or inside an Errors list. That list row has no id in its body, so the header supplies
// "hdr". Plain text falls back to the status, and an empty body to the error header, cut at its
// colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlErrors,
    ::testing::Values(
        ErrorCase{"sts_namespaced", 403,
                  R"(<ErrorResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <Error>
    <Type>Sender</Type>
    <Code>AccessDenied</Code>
    <Message>User: arn:aws:iam::1:user/u is not authorized to perform: sts:AssumeRole</Message>
  </Error>
  <RequestId>c6104cbe-af31-11e0-8154-cbc7ccf896c7</RequestId>
</ErrorResponse>)",
                  {}, "AccessDenied", "User: arn:aws:iam::1:user/u is not authorized to perform: sts:AssumeRole",
                  "c6104cbe-af31-11e0-8154-cbc7ccf896c7"},
        ErrorCase{"prefixed_namespace", 400,
                  R"(<?xml version="1.0"?><e:ErrorResponse xmlns:e="urn:x"><e:Error><e:Code> Throttling </e:Code>)"
                  R"(<e:Message>Rate exceeded</e:Message></e:Error><e:RequestId>r-9</e:RequestId></e:ErrorResponse>)",
                  {}, "Throttling", "Rate exceeded", "r-9"},
        ErrorCase{"errors_list_form", 400,
                  "<Response><Errors><Error><Code>ExpiredToken</Code><Message>The security token included in the "
                  "request is expired</Message></Error></Errors></Response>",
                  {{"x-amzn-RequestId", "hdr"}}, "ExpiredToken", "The security token included in the request is expired",
                  "hdr"},
        ErrorCase{"not_xml", 503, "Service Unavailable", {}, "503", "", ""},
        ErrorCase{"empty_body_with_header", 400, "", {{"x-amzn-ErrorType", "InvalidClientTokenId:http://x"}},
                  "InvalidClientTokenId", "", ""}),
    [](const auto& p) { return p.param.label; });

// Pins the exact wording, which users see and scripts may match. The status 400 and the request id
// are given to the error but stay out of its text.
TEST(ServiceError, ReadsLikeTheAwsCli) {
  const AwsServiceError e("ParameterNotFound", "Parameter /x not found.", 400, "id", "GetParameter");
  EXPECT_STREQ(e.what(), "An error occurred (ParameterNotFound) when calling the GetParameter operation: "
                         "Parameter /x not found.");
  const AwsConnectionError c("https://ssm.eu-west-1.amazonaws.com/", "Could not resolve host", 6, false);
  // Read through the base class, as a handler catching EndpointConnectionError would, so the text
  // must survive that view. The number 6 does not appear in it.
  const EndpointConnectionError& base = c;
  EXPECT_STREQ(base.what(),
               "Could not connect to the endpoint URL: \"https://ssm.eu-west-1.amazonaws.com/\" (Could not resolve host)");
}

}  // namespace
}  // namespace zelko::aws
