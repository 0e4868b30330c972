// The adaptive retry mode: a client-side rate limiter that stays out of the way until the
// service throttles, then sends at a rate learnt from the throttling answers. Time is a fake
// clock that only the test (and the limiter's own waits) move.

#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <thread>
#include <vector>

#include "aws/rate_limiter.hpp"
#include "aws/session.hpp"
#include "aws/ssm.hpp"
#include "support.hpp"

namespace zelko::aws {
namespace {

using test::TestSession;

const std::string PARAMETER_OK = R"({"Parameter":{"Name":"/a","Type":"String","Value":"v","Version":1}})";
const std::string THROTTLED = R"({"__type":"ThrottlingException","message":"Rate exceeded"})";

struct FakeTime {
  double now = 1000.0;
  std::vector<double> waits;

  AdaptiveRateLimiter limiter() {
    return AdaptiveRateLimiter([this] { return now; }, [this](double s) {
      waits.push_back(s);
      now += s;
    });
  }
  // Session options whose limiters run on this clock.
  SessionOptions options(RetryMode mode) {
    SessionOptions o;
    o.retry_mode = mode;
    o.rate_clock = [this] { return now; };
    o.rate_sleep = [this](double s) {
      waits.push_back(s);
      now += s;
    };
    return o;
  }
  double waited() const {
    double sum = 0;
    for (double w : waits) sum += w;
    return sum;
  }
};

// Answers arriving `per_second` a second for `seconds`, all successes.
void answer_steadily(FakeTime& time, AdaptiveRateLimiter& l, double per_second, double seconds) {
  const int n = static_cast<int>(std::lround(per_second * seconds));
  for (int i = 0; i < n; ++i) {
    time.now += 1.0 / per_second;
    l.on_response(false);
  }
}

TEST(AdaptiveRateLimiter, HoldsNothingBackUntilTheServiceThrottles) {
  FakeTime time;
  auto l = time.limiter();
  for (int i = 0; i < 1000; ++i) {
    l.acquire();
    l.on_response(false);
  }
  EXPECT_FALSE(l.enabled());
  EXPECT_TRUE(time.waits.empty());
}

TEST(AdaptiveRateLimiter, ThrottlingCutsTheRateToSevenTenthsOfTheMeasuredRate) {
  for (double rate : {10.0, 40.0, 200.0}) {
    SCOPED_TRACE(rate);
    FakeTime time;
    auto l = time.limiter();
    answer_steadily(time, l, rate, 3.0);
    const double measured = l.measured_rate();
    EXPECT_NEAR(measured, rate, rate * 0.1);
    l.on_response(true);
    EXPECT_TRUE(l.enabled());
    // What the service accepted in the last second is the same steady rate, give or take one
    // answer at the window's edge.
    EXPECT_NEAR(l.fill_rate(), measured * 0.7, 0.7 * (1.0 + measured * 0.01));

    // A second throttle while limited cuts again from the limit in force.
    const double limited = l.fill_rate();
    l.on_response(true);
    EXPECT_NEAR(l.fill_rate(), std::max(0.5, std::min(limited, l.measured_rate()) * 0.7), limited * 0.01);
  }
}

TEST(AdaptiveRateLimiter, ThrottlingCutsFromWhatTheServiceAcceptedInTheLastSecond) {
  // Listing names at 20 a second, then parallel reads at 300 a second, throttled 0.2 s in: the
  // rate that was too much is what went through in the last second (16 + 60), neither the
  // listing's rate nor the burst's.
  FakeTime time;
  auto l = time.limiter();
  answer_steadily(time, l, 20.0, 3.0);
  answer_steadily(time, l, 300.0, 0.2);
  l.on_response(true);
  EXPECT_NEAR(l.fill_rate(), 0.7 * 76.0, 0.7 * 2.0);
}

TEST(AdaptiveRateLimiter, AJobThrottledAtOnceCutsFromItsRateSinceItBeganSending) {
  // A client made well before its job, which sends 100 a second and is throttled 0.2 s in
  // (the quota spent by a run just before): 20 answers in 0.2 s are 100 a second, not 20.
  FakeTime time;
  auto l = time.limiter();
  time.now += 5.0;
  for (int i = 0; i < 20; ++i) {
    l.acquire();
    time.now += 0.01;
    l.on_response(false);
  }
  l.acquire();
  l.on_response(true);
  EXPECT_NEAR(l.fill_rate(), 0.7 * 100.0, 0.7 * 10.0);
}

TEST(AdaptiveRateLimiter, ABurstThrottledTogetherCutsTheRateOnce) {
  // Ten workers send at once and are all told to slow down: the answers tell of one rate,
  // which is cut once, not ten times over (0.7^10 would leave a thirtieth of it).
  FakeTime time;
  auto l = time.limiter();
  answer_steadily(time, l, 40.0, 3.0);
  const double measured = l.measured_rate();
  constexpr int WORKERS = 10;
  std::latch sent(WORKERS);
  std::latch answered(1);
  std::vector<std::thread> workers;
  for (int i = 0; i < WORKERS; ++i) {
    workers.emplace_back([&] {
      l.acquire();
      sent.count_down();
      answered.wait();
      l.on_response(true);
    });
  }
  sent.wait();
  time.now += 0.05;
  answered.count_down();
  for (auto& w : workers) w.join();
  EXPECT_TRUE(l.enabled());
  EXPECT_NEAR(l.fill_rate(), measured * 0.7, measured * 0.05);

  // A request sent after the cut and still throttled cuts the rate again.
  const double cut = l.fill_rate();
  l.acquire();
  time.now += 0.05;
  l.on_response(true);
  EXPECT_NEAR(l.fill_rate(), std::min(cut, l.measured_rate()) * 0.7, 1e-9);
}

TEST(AdaptiveRateLimiter, SuccessesRaiseTheRateAlongTheCubicCurve) {
  FakeTime time;
  auto l = time.limiter();
  answer_steadily(time, l, 40.0, 3.0);
  l.on_response(true);
  // The rate that was throttled, as the cut took it.
  const double w_max = l.fill_rate() / 0.7;
  ASSERT_NEAR(w_max, 40.0, 1.5);
  const double throttled_at = time.now;
  const double k = std::cbrt(w_max * (1 - 0.7) / 0.4);

  // Keep answering at the old rate so that the measured rate does not cap the growth.
  double previous = l.fill_rate();
  while (time.now < throttled_at + k + 1.0) {
    answer_steadily(time, l, 40.0, 0.1);
    const double dt = time.now - throttled_at;
    const double cubic = 0.4 * std::pow(dt - k, 3) + w_max;
    EXPECT_NEAR(l.fill_rate(), std::max(0.5, std::min(cubic, 2 * l.measured_rate())), 1e-6) << dt;
    EXPECT_GE(l.fill_rate(), previous - 1e-9) << dt;  // never falls without throttling
    previous = l.fill_rate();
  }
  // Back at the rate that was throttled after k seconds, and past it since.
  EXPECT_GT(l.fill_rate(), w_max);

  // The rate never runs ahead of twice what is actually sent.
  answer_steadily(time, l, 2.0, 5.0);
  EXPECT_LE(l.fill_rate(), 2 * l.measured_rate() + 1e-9);
}

TEST(AdaptiveRateLimiter, OnceThrottledSendsAtTheFillRate) {
  FakeTime time;
  auto l = time.limiter();
  answer_steadily(time, l, 10.0, 3.0);
  l.on_response(true);
  const double rate = l.fill_rate();  // about 7 a second
  ASSERT_GT(rate, 5.0);
  // Nothing saved up before the throttle goes out as a burst: every request waits its turn.
  const int n = static_cast<int>(2 * rate);
  const double start = time.now;
  for (int i = 0; i < n; ++i) l.acquire();
  const double spent = time.now - start;
  EXPECT_NEAR(spent, n / rate, 1e-6);
  EXPECT_NEAR(spent, time.waited(), 1e-9);

  // Later, the bucket holds at most one second of tokens: after a pause, a burst of two
  // seconds' worth takes about a second to send.
  time.now += 5.0;
  const double rested = time.now;
  const double now_rate = l.fill_rate();
  const int m = static_cast<int>(2 * now_rate);
  for (int i = 0; i < m; ++i) l.acquire();
  EXPECT_GE(time.now - rested, (m - now_rate - 1) / now_rate - 1e-9);
  EXPECT_LE(time.now - rested, m / now_rate + 1e-9);

  // At the floor of 0.5 a second (nothing measured yet), each request waits 2 s.
  FakeTime cold;
  auto c = cold.limiter();
  c.on_response(true);
  EXPECT_DOUBLE_EQ(c.fill_rate(), 0.5);
  c.acquire();
  c.acquire();
  EXPECT_NEAR(cold.now - 1000.0, 4.0, 1e-9);
}

TEST(AdaptiveRateLimiter, RetryModeNamesAreTheSdks) {
  EXPECT_EQ(parse_retry_mode("legacy", "x"), RetryMode::Legacy);
  EXPECT_EQ(parse_retry_mode(" standard ", "x"), RetryMode::Standard);
  EXPECT_EQ(parse_retry_mode("adaptive", "x"), RetryMode::Adaptive);
  for (const std::string bad : {"", "Adaptive", "fast"}) {
    EXPECT_THROW(parse_retry_mode(bad, "AWS_RETRY_MODE"), AwsConfigError) << bad;
  }
}

TEST(AdaptiveRateLimiter, ClientsOfAnAdaptiveSessionWaitForTokensAfterThrottling) {
  for (const RetryMode mode : {RetryMode::Standard, RetryMode::Adaptive}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TestSession t;
    FakeTime time;
    t.transport->answer(400, THROTTLED);
    for (int i = 0; i < 3; ++i) t.transport->answer(200, PARAMETER_OK);
    const Session session = t.make(time.options(mode));
    // Two clients of one session share its limiter.
    const SsmClient first(session);
    const SsmClient second(session);
    EXPECT_EQ(first.get_parameter({"/a"}).parameter.value, "v");
    EXPECT_EQ(second.get_parameter({"/a"}).parameter.value, "v");
    EXPECT_EQ(first.get_parameter({"/a"}).parameter.value, "v");
    EXPECT_EQ(t.transport->requests.size(), 4U);
    if (mode == RetryMode::Standard) {
      EXPECT_TRUE(time.waits.empty());
    } else {
      // Nothing measured before the throttle: the retry waits 2 s at the floor of 0.5 a
      // second; the rate then grows, and the later calls wait less.
      ASSERT_EQ(time.waits.size(), 3U);
      EXPECT_DOUBLE_EQ(time.waits[0], 2.0);
      EXPECT_LT(time.waits[1], 2.0);
      EXPECT_LT(time.waits[2], time.waits[1]);
    }
  }
}

TEST(AdaptiveRateLimiter, ThrottlingDoesNotUseUpTheAttemptsOfAnAdaptiveClient) {
  // Five throttling answers, then the value: standard mode gives up after its three
  // attempts; adaptive mode, which slows down instead, gets the value.
  for (const RetryMode mode : {RetryMode::Standard, RetryMode::Adaptive}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TestSession t;
    FakeTime time;
    for (int i = 0; i < 5; ++i) t.transport->answer(400, THROTTLED);
    t.transport->answer(200, PARAMETER_OK);
    const SsmClient ssm(t.make(time.options(mode)));
    if (mode == RetryMode::Standard) {
      EXPECT_THROW(ssm.get_parameter({"/a"}), AwsServiceError);
      EXPECT_EQ(t.transport->requests.size(), 3U);
    } else {
      EXPECT_EQ(ssm.get_parameter({"/a"}).parameter.value, "v");
      EXPECT_EQ(t.transport->requests.size(), 6U);
    }
  }
  // Other failures still stop at the attempts, limiter or not.
  TestSession t;
  SessionOptions o;
  o.retry_mode = RetryMode::Adaptive;
  for (int i = 0; i < 3; ++i) t.transport->answer(503, "");
  const SsmClient ssm(t.make(o));
  EXPECT_THROW(ssm.get_parameter({"/a"}), AwsServiceError);
  EXPECT_EQ(t.transport->requests.size(), 3U);
}

}  // namespace
}  // namespace zelko::aws
