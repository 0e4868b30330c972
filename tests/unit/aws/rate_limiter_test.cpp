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

// The least quota a throttle proves after answers accepted at `per_second` for `seconds`
// (the best of accepted(w) / (w + 1 s) over the stretches w ending at the throttle).
double proven_after_steady(double per_second, double seconds) {
  const double w = std::min(seconds, AdaptiveRateLimiter::LEARN_WINDOW);
  return per_second * w / (w + AdaptiveRateLimiter::BURST_SECONDS);
}

TEST(AdaptiveRateLimiter, TheFirstThrottleSetsTheRateToTheQuotaItsAnswersProve) {
  for (double rate : {10.0, 40.0, 200.0}) {
    SCOPED_TRACE(rate);
    FakeTime time;
    auto l = time.limiter();
    answer_steadily(time, l, rate, 3.0);
    l.on_response(true);
    EXPECT_TRUE(l.enabled());
    // Give or take one answer at the window's edge.
    EXPECT_NEAR(l.fill_rate(), proven_after_steady(rate, 3.0), 1.0 + rate * 0.01);

    // A second throttle at the learnt rate cuts from the limit in force.
    const double limited = l.fill_rate();
    l.on_response(true);
    EXPECT_NEAR(l.fill_rate(), std::max(0.5, std::min(limited, l.measured_rate()) * 0.7), limited * 0.01);
  }
}

TEST(AdaptiveRateLimiter, AStretchOfFastAnswersProvesMoreThanTheSlowOnesBeforeIt) {
  // Listing names at 20 a second, then parallel reads at 300 a second, throttled 0.2 s in:
  // the 60 answers of those 0.2 s prove 50 a second (60 / 1.2), more than any longer stretch
  // with the listing in it does, and less than the 76 accepted in the last second.
  FakeTime time;
  auto l = time.limiter();
  answer_steadily(time, l, 20.0, 3.0);
  answer_steadily(time, l, 300.0, 0.2);
  l.on_response(true);
  EXPECT_NEAR(l.fill_rate(), 50.0, 1.5);
}

TEST(AdaptiveRateLimiter, AJobThrottledAtOnceCountsOnlyItsOwnAnswers) {
  // A client made well before its job, which sends 100 a second and is throttled 0.2 s in:
  // the idle time before its first send proves nothing, so 20 answers over 0.2 s and a
  // bucket's worth give 20 / 1.2 a second.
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
  EXPECT_NEAR(l.fill_rate(), 20.0 / 1.2, 0.5);
}

TEST(AdaptiveRateLimiter, AHandfulOfAnswersBeforeTheThrottleTeachesNoQuota) {
  // A job that begins with the service's bucket spent by a run just before: four answers at
  // 20 a second, then throttled. Kept to 4 / 1.2 a second it would crawl; it cuts from the
  // rate it was let through instead, and climbs back from there.
  FakeTime time;
  auto l = time.limiter();
  for (int i = 0; i < 4; ++i) {
    l.acquire();
    time.now += 0.05;
    l.on_response(false);
  }
  l.acquire();
  l.on_response(true);
  const double cut = l.fill_rate();
  EXPECT_NEAR(cut, 0.7 * 20.0, 1.0);
  answer_steadily(time, l, 30.0, 3.0);
  EXPECT_GT(l.fill_rate(), cut);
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

TEST(AdaptiveRateLimiter, WithNothingAcceptedSuccessesRaiseTheRateAlongTheCubicCurve) {
  // Throttled before anything was accepted (the first answer of the run), the limiter has
  // learnt no quota: it starts from its floor and climbs along the cubic curve.
  FakeTime time;
  auto l = time.limiter();
  l.on_response(true);
  ASSERT_TRUE(l.enabled());
  EXPECT_DOUBLE_EQ(l.fill_rate(), 0.5);
  const double throttled_at = time.now;
  const double k = std::cbrt(0.0 * (1 - 0.7) / 0.4);
  double previous = l.fill_rate();
  for (int i = 0; i < 400; ++i) {
    time.now += 0.025;
    l.on_response(false);
    const double dt = time.now - throttled_at;
    const double cubic = 0.4 * std::pow(dt - k, 3);
    EXPECT_NEAR(l.fill_rate(), std::max(0.5, std::min(cubic, 2 * l.measured_rate())), 1e-6) << dt;
    EXPECT_GE(l.fill_rate(), previous - 1e-9) << dt;  // never falls without throttling
    previous = l.fill_rate();
  }
  EXPECT_GT(l.fill_rate(), 5.0);
  // The rate never runs ahead of twice what is actually sent.
  answer_steadily(time, l, 2.0, 5.0);
  EXPECT_LE(l.fill_rate(), 2 * l.measured_rate() + 1e-9);
}

TEST(AdaptiveRateLimiter, SuccessesDoNotRaiseALearntRateUntilAProbeInterval) {
  FakeTime time;
  auto l = time.limiter();
  answer_steadily(time, l, 40.0, 3.0);
  l.on_response(true);
  const double learnt = l.fill_rate();
  ASSERT_NEAR(learnt, proven_after_steady(40.0, 3.0), 1.5);
  // Answering at the old rate for most of an interval: the rate stays where it was learnt.
  while (time.now < 1000.0 + 3.0 + AdaptiveRateLimiter::PROBE_INTERVAL - 0.5) {
    answer_steadily(time, l, 40.0, 0.5);
    EXPECT_NEAR(l.fill_rate(), learnt, 1e-9);
  }
  // After a quiet interval it rises by one step; a throttle of that probe goes back to it.
  answer_steadily(time, l, 40.0, 1.0);
  EXPECT_NEAR(l.fill_rate(), learnt * (1 + AdaptiveRateLimiter::PROBE_STEP), 1e-9);
  l.acquire();
  time.now += 0.01;
  l.on_response(true);
  EXPECT_NEAR(l.fill_rate(), learnt, 1e-9);
}

// A service holding its answers to a quota, as Parameter Store does: a token bucket of
// `rate` a second holding up to `burst`, full when the read begins.
struct FakeQuota {
  double rate;
  double burst;
  double tokens;
  double last;
  bool take(double now) {
    tokens = std::min(burst, tokens + (now - last) * rate);
    last = now;
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
  }
};

TEST(AdaptiveRateLimiter, ASteadyReadMeetsTheQuotaOnceAndKeepsCloseToIt) {
  struct Case {
    double rate;
    double burst;
    double min_share;  // of the quota the read keeps to
  };
  // Bursts of one second (as assumed), of less (the bound is then low) and of a quota of 10.
  const std::vector<Case> cases = {{40, 40, 0.9}, {10, 10, 0.85}, {100, 50, 0.5}, {40, 20, 0.45}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/s, burst " + std::to_string(c.burst));
    FakeTime time;
    auto l = time.limiter();
    FakeQuota quota{c.rate, c.burst, c.burst, time.now};
    int throttled = 0;
    int accepted = 0;
    double first_throttle = 0;
    // A read as fast as the answers come (2 ms each), for less than a probe interval.
    const double end = time.now + AdaptiveRateLimiter::PROBE_INTERVAL - 1.0;
    while (time.now < end) {
      l.acquire();
      const bool ok = quota.take(time.now);
      time.now += 0.002;
      l.on_response(!ok);
      if (ok) {
        ++accepted;
      } else if (++throttled == 1) {
        first_throttle = time.now;
      }
    }
    EXPECT_EQ(throttled, 1);
    const double paced = accepted / (end - first_throttle);
    EXPECT_GE(paced, c.min_share * c.rate);
    EXPECT_LE(paced, c.rate * 1.05);
  }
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
