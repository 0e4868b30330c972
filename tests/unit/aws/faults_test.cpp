// One call against endpoints that fail the way networks and broken front ends do: a server
// that accepts and never answers, one that resets the connection after reading the request,
// one that cuts its answer short, and answers that are whole but empty or of the wrong shape.
// A call has one retry policy with one deadline: the connectivity retry around it and the
// client's own attempts never multiply, and a lost answer is no connectivity failure.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "aws/errors.hpp"
#include "aws/ssm.hpp"
#include "fault_server.hpp"
#include "support.hpp"
#include "support/test_support.hpp"
#include "util/retry.hpp"

namespace zelko::aws {
namespace {

using namespace std::chrono_literals;
using test::FaultServer;
using test::ScriptedTransport;
using test::TestSession;

const std::string PARAMETER_OK = R"({"Parameter":{"Name":"/a","Type":"String","Value":"v","Version":1}})";

// A session on the real transport aimed at `url`, with the time limits of `env`; the
// transport's own limits are short too, so that a run that ignored the policy still ends.
struct RealSession {
  test::TempDir home;
  std::vector<std::chrono::milliseconds> waits;

  Session make(const std::string& url, test::EnvMap env, bool real_sleep = false) {
    SessionOptions o;
    o.credentials = Credentials{"AKIDTEST", "secret", "", std::nullopt, ""};
    o.region = "us-east-1";
    o.endpoint_url = url;
    HttpOptions quick;
    quick.connect_timeout = 1000ms;
    quick.request_timeout = 300ms;
    o.http = quick;
    if (!real_sleep) o.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    o.random = [] { return 0.5; };
    o.env = test::env_of(std::move(env), home.path());
    return Session(std::move(o));
  }
};

// Runs `op` inside the connectivity retry as the data-access objects do, with recorded
// waits; gives what it printed and the error it ended with (null when it succeeded).
std::pair<std::string, std::exception_ptr> run_retried(const std::function<void()>& op) {
  RetryOptions opts;
  opts.print_error = true;
  opts.sleep = [](std::chrono::milliseconds) {};
  test::CoutCapture out;
  try {
    with_retry(op, opts);
    return {out.str(), nullptr};
  } catch (...) {
    return {out.str(), std::current_exception()};
  }
}

bool is_connectivity_failure(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const EndpointConnectionError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string what_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "(not an exception)";
  }
}

struct LostAnswer {
  std::string label;
  FaultServer::Fault fault;
};

class LostAnswerTest : public ::testing::TestWithParam<LostAnswer> {};

// The answer went astray after the request reached the server: the standard mode's three
// attempts, no connectivity notice, and an error saying what happened and that it gave up.
TEST_P(LostAnswerTest, IsTriedThreeTimesInAllAndIsNoConnectivityFailure) {
  FaultServer server(GetParam().fault);
  RealSession rs;
  const SsmClient ssm(rs.make(server.url(), {{"ZELKO_AWS_READ_TIMEOUT", "0.3"}, {"ZELKO_AWS_CALL_TIMEOUT", "20"}}));
  const auto start = std::chrono::steady_clock::now();
  const auto [printed, error] = run_retried([&] { ssm.get_parameter({"/a", true}); });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(server.requests(), 3);
  EXPECT_FALSE(is_connectivity_failure(error)) << what_of(error);
  EXPECT_EQ(printed.find(RETRY_NOTICE), std::string::npos) << printed;
  EXPECT_NE(what_of(error).find(server.url()), std::string::npos) << what_of(error);
  EXPECT_NE(what_of(error).find("gave up after 3 attempts"), std::string::npos) << what_of(error);
  // Which request of a run was lost: a person must not have to guess.
  EXPECT_NE(what_of(error).find("when calling the GetParameter operation"), std::string::npos) << what_of(error);
  EXPECT_EQ(rs.waits, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

INSTANTIATE_TEST_SUITE_P(Faults, LostAnswerTest,
                         ::testing::Values(LostAnswer{"hang", FaultServer::Fault::Hang},
                                           LostAnswer{"reset", FaultServer::Fault::Reset},
                                           LostAnswer{"truncated", FaultServer::Fault::Truncate}),
                         [](const auto& p) { return p.param.label; });

TEST(CallDeadline, EndsTheCallWithItsAttemptsAndWaits) {
  // Waits really pass here: 1 s is spent before the third attempt could start.
  FaultServer server(FaultServer::Fault::Hang);
  RealSession rs;
  const SsmClient ssm(rs.make(server.url(), {{"ZELKO_AWS_READ_TIMEOUT", "0.4"}, {"ZELKO_AWS_CALL_TIMEOUT", "1"}},
                              true));
  const auto start = std::chrono::steady_clock::now();
  const auto [printed, error] = run_retried([&] { ssm.get_parameter({"/a", true}); });
  const auto spent = std::chrono::steady_clock::now() - start;
  ASSERT_NE(error, nullptr);
  EXPECT_LT(spent, 1500ms);
  EXPECT_GE(spent, 800ms);
  EXPECT_EQ(server.requests(), 2);
  EXPECT_NE(what_of(error).find("No answer in time"), std::string::npos) << what_of(error);
}

TEST(CallDeadline, TimeLimitsComeFromTheEnvironmentOrTheProfile) {
  struct Case {
    test::EnvMap env;
    std::string profile;
    std::chrono::milliseconds connect, attempt, total;
  };
  const std::vector<Case> cases{
      {{}, "", 5000ms, 20000ms, 60000ms},
      {{{"ZELKO_AWS_CONNECT_TIMEOUT", "0.25"}, {"ZELKO_AWS_READ_TIMEOUT", "2"}, {"ZELKO_AWS_CALL_TIMEOUT", "9"}},
       "cli_connect_timeout = 7\ncli_read_timeout = 8\n", 250ms, 2000ms, 9000ms},
      {{}, "cli_connect_timeout = 3\ncli_read_timeout = 0\n", 3000ms, 60000ms, 60000ms},
      // No attempt may outlast the call.
      {{{"ZELKO_AWS_CALL_TIMEOUT", "4"}}, "", 4000ms, 4000ms, 4000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    TestSession t;
    t.home.write(".aws/config", "[default]\n" + c.profile);
    SessionOptions o;
    o.env = test::env_of(c.env, t.home.path());
    const auto retry = t.make(o).client_config(Service::Ssm).retry;
    EXPECT_EQ(retry.connect_timeout, c.connect);
    EXPECT_EQ(retry.attempt_timeout, c.attempt);
    EXPECT_EQ(retry.total_budget, c.total);
  }
  TestSession bad;
  SessionOptions o;
  o.env = test::env_of({{"ZELKO_AWS_READ_TIMEOUT", "soon"}}, bad.home.path());
  EXPECT_THROW(bad.make(o), AwsConfigError);
}

// A refused connection never reached the service: the connectivity retry alone repeats it,
// with its notice, twelve tries in all, not twelve times the client's three.
TEST(ConnectivityRetry, AloneRepeatsAFailureToConnect) {
  TestSession t;
  for (int i = 0; i < 12; ++i) t.transport->fail_to_connect();
  const SsmClient ssm(t.make());
  const auto [printed, error] = run_retried([&] { ssm.get_parameter({"/a", true}); });
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(is_connectivity_failure(error)) << what_of(error);
  EXPECT_EQ(t.transport->requests.size(), 12U);
  std::size_t notices = 0;
  for (auto at = printed.find(RETRY_NOTICE); at != std::string::npos; at = printed.find(RETRY_NOTICE, at + 1)) {
    ++notices;
  }
  EXPECT_EQ(notices, 11U);
}

// A request sent again after its answer was lost counts for the whole call, even when a
// failure to connect in between makes the connectivity retry start the operation again.
TEST(ConnectivityRetry, ResendsOfALostAnswerAreCountedOncePerCall) {
  TestSession t;
  const auto lost = [](const HttpRequest& r) -> HttpResponse {
    throw AwsAnswerLostError(r.url, "Connection reset by peer", 56, false);
  };
  t.transport->then(lost);
  t.transport->fail_to_connect();
  t.transport->then(lost);
  t.transport->then(lost);
  const SsmClient ssm(t.make());
  PutParameterRequest put;
  put.name = "/a";
  put.value = "v";
  const auto [printed, error] = run_retried([&] { ssm.put_parameter(put); });
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(is_connectivity_failure(error)) << what_of(error);
  // Three requests may have reached the service, one never did.
  EXPECT_EQ(t.transport->requests.size(), 4U);
  EXPECT_EQ(t.transport->remaining(), 0U);
  // A write that makes a new version each time is never sent on a reused connection.
  for (const auto& r : t.transport->requests) EXPECT_TRUE(r.fresh_connection);
}

// An operation of many requests (pages, batches) gives each request the whole budget: the
// deadline belongs to one request and its tries, not to a long listing.
TEST(CallDeadline, EachRequestOfAnOperationHasItsOwn) {
  TestSession t;
  t.transport->then([](const HttpRequest&) {
    std::this_thread::sleep_for(300ms);  // longer than the whole budget, yet answered
    return HttpResponse{200, {}, PARAMETER_OK};
  });
  t.transport->answer(200, PARAMETER_OK);
  SessionOptions o;
  o.env = test::env_of({{"ZELKO_AWS_CALL_TIMEOUT", "0.25"}}, t.home.path());
  const SsmClient ssm(t.make(o));
  const auto [printed, error] = run_retried([&] {
    ssm.get_parameter({"/a", true});
    ssm.get_parameter({"/b", true});
  });
  EXPECT_EQ(error, nullptr) << what_of(error);
  ASSERT_EQ(t.transport->requests.size(), 2U);
  for (const auto& r : t.transport->requests) {
    EXPECT_GT(r.timeout, 200ms);
    EXPECT_LE(r.timeout, 250ms);
  }
}

// A service error the policy retries says, once the attempts are spent, that it was retried;
// one that is never retried says nothing of the kind.
TEST(ServiceErrorAfterRetries, SaysItWasRetried) {
  const std::string failure = R"({"__type":"InternalServerError","message":"We encountered an internal error."})";
  TestSession t;
  for (int i = 0; i < 3; ++i) t.transport->answer(500, failure);
  try {
    SsmClient(t.make()).get_parameter({"/a", true});
    FAIL() << "no error";
  } catch (const AwsServiceError& e) {
    EXPECT_EQ(e.code(), "InternalServerError");
    EXPECT_NE(std::string(e.what()).find("when calling the GetParameter operation: We encountered an internal error. "
                                         "(gave up after 3 attempts in "),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(t.transport->requests.size(), 3U);

  TestSession once;
  once.transport->answer(400, R"({"__type":"ParameterNotFound","message":"no such name"})");
  try {
    SsmClient(once.make()).get_parameter({"/a", true});
    FAIL() << "no error";
  } catch (const AwsServiceError& e) {
    EXPECT_EQ(std::string(e.what()), "An error occurred (ParameterNotFound) when calling the GetParameter operation: "
                                     "no such name");
  }
}

struct Answer {
  std::string label;
  std::string body;
  std::function<void(const SsmClient&)> call;
};

const auto GET = [](const SsmClient& s) { s.get_parameter({"/a", true}); };
const auto PUT = [](const SsmClient& s) {
  PutParameterRequest p;
  p.name = "/a";
  p.value = "v";
  s.put_parameter(p);
};

class MalformedAnswer : public ::testing::TestWithParam<Answer> {};

// A whole answer without the fields the caller relies on is reported as malformed, at once,
// never read as an empty value or a successful write.
TEST_P(MalformedAnswer, IsReportedAsSuch) {
  TestSession t;
  t.transport->answer(200, GetParam().body);
  const SsmClient ssm(t.make());
  try {
    GetParam().call(ssm);
    FAIL() << "a malformed answer passed";
  } catch (const AwsResponseError& e) {
    EXPECT_NE(std::string(e.what()).find("malformed"), std::string::npos) << e.what();
  }
  EXPECT_EQ(t.transport->requests.size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MalformedAnswer,
    ::testing::Values(
        Answer{"put_without_version", "{}", PUT},
        Answer{"put_with_text_version", R"({"Version":"one"})", PUT},
        Answer{"get_without_parameter", "{}", GET},
        Answer{"get_without_value", R"({"Parameter":{"Name":"/a","Type":"String"}})", GET},
        Answer{"get_parameters_without_list", R"({"InvalidParameters":[]})",
               [](const SsmClient& s) { s.get_parameters({{"/a"}, true}); }},
        Answer{"describe_without_list", R"({"NextToken":"x"})",
               [](const SsmClient& s) { s.describe_parameters({}); }},
        Answer{"history_without_list", "{}",
               [](const SsmClient& s) { s.get_parameter_history({"/a", true, std::nullopt, std::nullopt}); }}),
    [](const auto& p) { return p.param.label; });

// An answer cut short (empty, or JSON that stops midway) is fetched again like a lost one;
// when it never comes whole the error says so.
TEST(DamagedAnswer, IsFetchedAgainThenReported) {
  for (const std::string damaged : {"", "   ", R"({"Parameter":{"Name":"/a","Va)"}) {
    SCOPED_TRACE("[" + damaged + "]");
    TestSession t;
    t.transport->answer(200, damaged);
    t.transport->answer(200, PARAMETER_OK);
    EXPECT_EQ(SsmClient(t.make()).get_parameter({"/a", true}).parameter.value, "v");
    EXPECT_EQ(t.transport->requests.size(), 2U);
    EXPECT_FALSE(t.transport->requests[0].fresh_connection);

    TestSession never;
    for (int i = 0; i < 3; ++i) never.transport->answer(200, damaged);
    EXPECT_THROW(PUT(SsmClient(never.make())), AwsResponseError);
    EXPECT_EQ(never.transport->requests.size(), 3U);
  }
}

}  // namespace
}  // namespace zelko::aws
