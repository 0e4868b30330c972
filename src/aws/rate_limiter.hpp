#pragma once
// The SDKs' "adaptive" retry mode: the standard mode plus a client-side rate limiter that
// learns the service's quota from its throttling answers. Until the first throttling answer
// nothing is held back. From then on every attempt first takes a token from a bucket whose
// fill rate follows CUBIC congestion control: a throttling answer cuts the rate to 0.7 of
// what was being sent, successes grow it back along a cubic curve towards (and past) the
// rate at which the service last pushed back. The rate never exceeds twice the measured
// send rate and never drops below 0.5 requests a second.
//
// One limiter serves every thread that calls one service with one identity in one region,
// so parallel workers together settle at the quota instead of each retrying blindly.
//
// Unlike the SDKs, which cut from the send rate measured over the half-second buckets already
// finished, a throttling answer cuts from the rate the service accepted over the last second
// (the answers that were not throttled), when there were any. That is the best sign of the
// quota there is: a burst of parallel requests is throttled within a fraction of a second, and
// the send rate of the slower work before it (listing names, say) would set the limit far
// below the quota, while a burst's own send rate overshoots it and each further throttle of
// the same burst cuts again; from far below, the cubic curve takes seconds to climb back.
// A client sending for less than a second counts them over the time since its first send.
// Without an accepted answer in the last second, the send rate is used, including the bucket
// under way when it shows a higher rate. A cut also empties the token bucket, where the SDKs
// keep up to the new rate's second of tokens: spent at once, they are a burst the service has
// just refused, whose refusals cut the rate again and again.
//
// Unlike the SDKs, which cut the rate again for every throttling answer, an answer to a request
// sent before the last cut does not cut it again: it tells of the rate that was already cut
// for. Parallel workers sending a burst get several throttling answers at once, and cutting
// for each would leave 0.7^n of the rate and a long climb back (one cut per congestion
// event, as TCP does). Unlike
// the SDKs, a client with a limiter retries a throttled attempt without counting it against
// max_attempts (the call's deadline and the retry quota still bound it): by then the limiter
// has slowed the client down, and giving up would fail a whole parallel job for one request.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace zelko::aws {

enum class RetryMode { Legacy, Standard, Adaptive };

// "legacy", "standard" or "adaptive", as AWS_RETRY_MODE and the profile's retry_mode give it;
// throws AwsConfigError naming `where` for anything else.
RetryMode parse_retry_mode(const std::string& text, const std::string& where);

// Seconds on a monotonic clock.
using SecondsClock = std::function<double()>;
// Waits the given number of seconds; the default sleeps.
using SecondsSleeper = std::function<void(double)>;

class AdaptiveRateLimiter {
 public:
  static constexpr double BETA = 0.7;            // share of the rate kept after throttling
  static constexpr double SCALE_CONSTANT = 0.4;  // steepness of the cubic growth
  static constexpr double MIN_FILL_RATE = 0.5;   // requests per second
  static constexpr double MAX_RATE_ADJUST_SCALE = 2.0;
  static constexpr double SMOOTHING = 0.8;
  static constexpr double TIME_BUCKET = 0.5;  // seconds over which the send rate is measured
  // The shortest part of a bucket whose rate is trusted: fewer answers say little.
  static constexpr double MIN_PARTIAL_BUCKET = 0.1;
  static constexpr double ACCEPTED_WINDOW = 1.0;  // seconds over which accepted answers count
  static constexpr std::size_t MAX_ACCEPTED_KEPT = 100000;

  explicit AdaptiveRateLimiter(SecondsClock clock = {}, SecondsSleeper sleep = {});

  // Before each attempt: waits for a token once throttling has been seen.
  void acquire();
  // After each answer (or failure): `throttled` when the service said to slow down.
  void on_response(bool throttled);

  bool enabled() const;
  double fill_rate() const;      // requests per second allowed now
  double measured_rate() const;  // the smoothed rate of answers

 private:
  double now() const;
  void refill(double now);
  void set_max_rate(double rate, double now);
  double cubic_success(double now) const;
  double recent_rate(double now) const;
  double accepted_rate(double now);
  // Records `now` as the first send, unless one was recorded already.
  void note_started(double now);

  SecondsClock clock_;
  SecondsSleeper sleep_;
  const unsigned long long id_;  // tells this limiter's sends apart from another's
  mutable std::mutex lock_;
  bool enabled_ = false;
  // Token bucket
  double fill_rate_ = 0;
  double max_capacity_ = 1;
  double capacity_ = 0;
  double last_refill_ = 0;
  // CUBIC
  double w_max_ = 0;
  double k_ = 0;
  double last_throttle_ = 0;
  // Send-rate measurement
  double measured_ = 0;
  double last_bucket_ = 0;
  long count_ = 0;
  // When the answers of the last second that were not throttled arrived, oldest first, and
  // since when answers could arrive (the first send or answer; until then its creation).
  std::deque<double> accepted_;
  double first_send_ = 0;
  bool sent_yet_ = false;
};

}  // namespace zelko::aws
