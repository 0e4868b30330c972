// The standard retry mode as the clients apply it: which failures are retried, how long
// each wait is, when the client gives up, and the shared retry quota.

#include <gtest/gtest.h>

#include "aws/encoding.hpp"
#include "aws/json_protocol.hpp"
#include "aws/retry_policy.hpp"
#include "aws/ssm.hpp"
#include "support.hpp"

namespace zelko::aws {
namespace {

using namespace std::chrono_literals;
using test::ScriptedTransport;
using test::TestSession;

// The value "v" in this success body is what a test looks for to prove that the answer after a
// failure was the one parsed and returned.
const std::string PARAMETER_OK = R"({"Parameter":{"Name":"/a","Type":"String","Value":"v","Version":1}})";

// One scripted answer. The label names the generated test, so it must be unique within its suite
// and hold only letters, digits and underscores. The UnretriedFailure cases also use it as the
// error code they expect.
struct Failure {
  std::string label;
  int status;
  std::string body;
  Headers headers;
};

class RetriedFailure : public ::testing::TestWithParam<Failure> {};

// A failure and then a success are queued, so two requests and a single wait show that the client
// retried once and stopped as soon as it had a good answer.
TEST_P(RetriedFailure, IsRetriedAfterAJitteredWait) {
  TestSession t;
  const auto& f = GetParam();
  t.transport->answer(f.status, f.body, f.headers);
  t.transport->answer(200, PARAMETER_OK);
  const SsmClient ssm(t.make());
  EXPECT_EQ(ssm.get_parameter({"/a"}).parameter.value, "v");
  EXPECT_EQ(t.transport->requests.size(), 2U);
  // rand 0.5 * 2^0 s
  EXPECT_EQ(t.waits, std::vector<std::chrono::milliseconds>{500ms});
}

// With status 400 the error code decides. It may stand alone in __type, follow a namespace and
// "#", or come in the x-amzn-ErrorType header with more text after a colon. The 502 and 503
// answers name no error at all, so there the status alone has to lead to the retry.
INSTANTIATE_TEST_SUITE_P(
    Answers, RetriedFailure,
    ::testing::Values(
        Failure{"throttling_exception", 400, R"({"__type":"ThrottlingException","message":"Rate exceeded"})", {}},
        Failure{"namespaced_throttling", 400,
                R"({"__type":"com.amazonaws.dynamodb.v20120810#ProvisionedThroughputExceededException"})", {}},
        Failure{"too_many_requests", 429, R"({"__type":"TooManyRequestsException"})", {}},
        Failure{"request_limit_exceeded", 400, R"({"__type":"RequestLimitExceeded"})", {}},
        Failure{"throttling_in_header", 400, "", {{"x-amzn-ErrorType", "Throttling:http://internal.amazon.com/"}}},
        Failure{"internal_error_500", 500, R"({"__type":"InternalServerError"})", {}},
        Failure{"bad_gateway_no_body", 502, "<html>Bad Gateway</html>", {}},
        Failure{"unavailable_503", 503, "", {}},
        Failure{"request_timeout", 400, R"({"__type":"RequestTimeoutException"})", {}}),
    [](const auto& p) { return p.param.label; });

class UnretriedFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(UnretriedFailure, FailsAtOnceWithTheServiceError) {
  TestSession t;
  const auto& f = GetParam();
  t.transport->answer(f.status, f.body, f.headers);
  const SsmClient ssm(t.make());
  try {
    ssm.get_parameter({"/a"});
    // FAIL returns from the test body, so a call that wrongly succeeds ends the test here.
    FAIL() << "expected an AwsServiceError";
  } catch (const AwsServiceError& e) {
    // With no body and no header to name an error, the status number becomes the code, which is
    // why the last case is labelled "501".
    EXPECT_EQ(e.code(), f.label);
    EXPECT_EQ(e.http_status(), f.status);
  }
  EXPECT_EQ(t.transport->requests.size(), 1U);
  EXPECT_TRUE(t.waits.empty());
}

// The 501 case shows that a 5xx status alone does not make an answer retryable. The 403 case must
// report only the part of __type after "#".
INSTANTIATE_TEST_SUITE_P(
    Answers, UnretriedFailure,
    ::testing::Values(Failure{"ParameterNotFound", 400, R"({"__type":"ParameterNotFound","message":""})", {}},
                      Failure{"AccessDeniedException", 400, R"({"__type":"AccessDeniedException"})", {}},
                      Failure{"ExpiredTokenException", 400, R"({"__type":"ExpiredTokenException"})", {}},
                      Failure{"UnrecognizedClientException", 403,
                              R"({"__type":"com.amazon.coral.service#UnrecognizedClientException"})", {}},
                      Failure{"501", 501, "", {}}),
    [](const auto& p) { return p.param.label; });

TEST(Retry, GivesUpAfterMaxAttemptsWithDoublingWaits) {
  // max_attempts counts the first request too: 1 means no retry and no wait, while 5 means five
  // requests and four waits.
  for (int attempts : {1, 3, 5}) {
    SCOPED_TRACE(attempts);
    TestSession t;
    for (int i = 0; i < attempts; ++i) t.transport->answer(400, R"({"__type":"ThrottlingException"})");
    SessionOptions o;
    o.max_attempts = attempts;
    // A factor of 1.0 turns every wait into its upper bound, which makes the doubling exact and
    // testable.
    o.random = [] { return 1.0; };
    const SsmClient ssm(t.make(o));
    EXPECT_THROW(
        {
          try {
            ssm.get_parameter({"/a"});
          } catch (const AwsServiceError& e) {
            EXPECT_EQ(e.code(), "ThrottlingException");
            // Rethrown so that EXPECT_THROW still sees the exception after its code was checked;
            // swallowing it here would fail the outer check.
            throw;
          }
        },
        AwsServiceError);
    EXPECT_EQ(t.transport->requests.size(), static_cast<std::size_t>(attempts));
    std::vector<std::chrono::milliseconds> expected;
    // For five attempts this gives 1000, 2000, 4000 and 8000 ms; for one attempt the list stays
    // empty.
    for (int i = 1; i < attempts; ++i) expected.push_back(std::chrono::milliseconds(1000 << (i - 1)));
    EXPECT_EQ(t.waits, expected);
  }
}

TEST(Retry, BackoffIsFullJitterUnderTheCap) {
  RetryPolicy p;
  p.random = [] { return 1.0; };
  // The bound is 1000 ms doubled per attempt and cut at 20000: attempt 5 gives 16000, while
  // attempt 6 would give 32000 and is held at 20000.
  const std::vector<long long> top = {1000, 2000, 4000, 8000, 16000, 20000, 20000};
  for (int attempt = 1; attempt <= 7; ++attempt) EXPECT_EQ(p.backoff(attempt).count(), top[attempt - 1]) << attempt;
  p.random = [] { return 0.0; };
  EXPECT_EQ(p.backoff(4).count(), 0);
  p.random = [] { return 0.25; };
  // The bound for attempt 3 is 4000 ms, and a quarter of it is 1000.
  EXPECT_EQ(p.backoff(3).count(), 1000);
  p.random = nullptr;  // the real generator stays inside [0, cap]
  for (int i = 0; i < 200; ++i) {
    const auto d = p.backoff(2).count();
    EXPECT_GE(d, 0);
    EXPECT_LE(d, 2000);
  }
}

TEST(Retry, ConnectionFailuresAreRetriedThenSurfaceAsEndpointConnectionError) {
  TestSession t;
  t.transport->fail_to_connect();
  t.transport->fail_to_connect(true);
  t.transport->fail_to_connect();
  const SsmClient ssm(t.make());
  try {
    ssm.get_parameter({"/a"});
    FAIL() << "expected a connection error";
  } catch (const EndpointConnectionError& e) {
    const auto* aws = dynamic_cast<const AwsConnectionError*>(&e);
    // The caught object must also be an AwsConnectionError, which is where the curl code is read
    // from. The assertion ends the test before a null pointer could be used.
    ASSERT_NE(aws, nullptr);
    EXPECT_EQ(aws->curl_code(), 7);
    EXPECT_NE(std::string(e.what()).find("https://ssm.us-east-1.amazonaws.com/"), std::string::npos);
  }
  EXPECT_EQ(t.transport->requests.size(), 3U);
  EXPECT_EQ(t.waits.size(), 2U);
}

TEST(Retry, EveryAttemptIsSignedAfresh) {
  TestSession t;
  t.transport->answer(503, "");
  t.transport->answer(200, PARAMETER_OK);
  auto now = *parse_iso8601("2024-01-01T00:00:00Z");
  SessionOptions o;
  // Each reading moves the clock on by 7 seconds, so the dates below hold only if the clock is
  // read once per attempt and not before the first signing.
  o.clock = [&now] {
    const auto t0 = now;
    now += std::chrono::seconds(7);
    return t0;
  };
  const SsmClient ssm(t.make(o));
  ssm.get_parameter({"/a"});
  ASSERT_EQ(t.transport->requests.size(), 2U);
  const auto& a = t.transport->requests[0];
  const auto& b = t.transport->requests[1];
  EXPECT_EQ(test::header_value(a, "X-Amz-Date"), "20240101T000000Z");
  EXPECT_EQ(test::header_value(b, "X-Amz-Date"), "20240101T000007Z");
  // The signature covers the date, so it has to change even though the body stays the same.
  EXPECT_NE(test::header_value(a, "Authorization"), test::header_value(b, "Authorization"));
  EXPECT_EQ(a.body, b.body);
}

TEST(Retry, DamagedDynamoDbAnswerIsFetchedAgain) {
  TestSession t;
  const std::string body = R"({"Items":[],"Count":0,"ScannedCount":0})";
  // Flipping the lowest bit guarantees a checksum that differs from the body's. The client must
  // treat this 200 answer as failed and fetch it again.
  t.transport->answer(200, body, {{"x-amz-crc32", std::to_string(crc32(body) ^ 1U)}});
  t.transport->answer(200, body, {{"x-amz-crc32", std::to_string(crc32(body))}});
  const JsonServiceClient ddb(t.make().client_config(Service::DynamoDb), "DynamoDB_20120810", "1.0");
  EXPECT_EQ(ddb.call("Scan", {{"TableName", "t"}})["Count"], 0);
  EXPECT_EQ(t.transport->requests.size(), 2U);

  TestSession never;
  // Every attempt gets a wrong checksum, so the call ends in an AwsResponseError, although each
  // status was 200.
  for (int i = 0; i < 3; ++i) never.transport->answer(200, body, {{"x-amz-crc32", "1"}});
  const JsonServiceClient bad(never.make().client_config(Service::DynamoDb), "DynamoDB_20120810", "1.0");
  EXPECT_THROW(bad.call("Scan", {{"TableName", "t"}}), AwsResponseError);
}

TEST(Retry, QuotaStopsRetriesWhenExhaustedAndRefillsOnSuccess) {
  RetryQuota q;
  int taken = 0;
  while (q.acquire(RetryQuota::RETRY_COST)) ++taken;
  // The refusal of even one more unit on the next line shows that the capacity is an exact
  // multiple of RETRY_COST.
  EXPECT_EQ(taken, RetryQuota::CAPACITY / RetryQuota::RETRY_COST);
  EXPECT_FALSE(q.acquire(1));
  q.release(RetryQuota::TIMEOUT_RETRY_COST);
  // A refused request must take nothing, or the exact amount could not be acquired on the next
  // line.
  EXPECT_FALSE(q.acquire(RetryQuota::TIMEOUT_RETRY_COST + 1));
  EXPECT_TRUE(q.acquire(RetryQuota::TIMEOUT_RETRY_COST));
  q.release(100000);
  EXPECT_EQ(q.available(), RetryQuota::CAPACITY);

  // Through a client: 100 calls failing twice each use the whole quota; the next failure
  // is reported at once.
  TestSession t;
  SessionOptions o;
  o.max_attempts = 2;
  const SsmClient ssm(t.make(o));
  // Each call makes one retry and fails, so its cost is not given back. The count of 100 depends
  // on CAPACITY / RETRY_COST and must change with them.
  for (int i = 0; i < 100; ++i) {
    t.transport->answer(500, "");
    t.transport->answer(500, "");
    EXPECT_THROW(ssm.get_parameter({"/a"}), AwsServiceError);
  }
  EXPECT_EQ(t.transport->requests.size(), 200U);
  // One answer is enough here: with the quota empty the client may not send a second request,
  // although max_attempts would allow it.
  t.transport->answer(500, "");
  EXPECT_THROW(ssm.get_parameter({"/a"}), AwsServiceError);
  EXPECT_EQ(t.transport->requests.size(), 201U);
  EXPECT_EQ(t.transport->remaining(), 0U);
}

}  // namespace
}  // namespace zelko::aws
