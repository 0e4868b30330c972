#include "aws/rate_limiter.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "aws/errors.hpp"
#include "util/text.hpp"

namespace zelko::aws {

RetryMode parse_retry_mode(const std::string& text, const std::string& where) {
  const std::string_view t = trim(text);
  if (t == "legacy") return RetryMode::Legacy;
  if (t == "standard") return RetryMode::Standard;
  if (t == "adaptive") return RetryMode::Adaptive;
  throw AwsConfigError("Invalid retry_mode in " + where + ": \"" + text +
                       "\" must be one of: legacy, standard, adaptive");
}

namespace {

std::atomic<unsigned long long> next_limiter_id{1};

// When this thread last took its turn to send, and from which limiter: the same thread reads
// the answer and reports it, so that is when the answered request went out.
struct LastSend {
  unsigned long long limiter = 0;
  double at = 0;
};
thread_local LastSend last_send;

}  // namespace

AdaptiveRateLimiter::AdaptiveRateLimiter(SecondsClock clock, SecondsSleeper sleep)
    : clock_(std::move(clock)), sleep_(std::move(sleep)), id_(next_limiter_id++) {
  const double t = now();
  last_refill_ = t;
  last_throttle_ = t;
  last_bucket_ = std::floor(t);
  first_send_ = t;
  set_max_rate(1.0, t);
}

double AdaptiveRateLimiter::now() const {
  if (clock_) return clock_();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void AdaptiveRateLimiter::refill(double t) {
  capacity_ = std::min(max_capacity_, capacity_ + std::max(0.0, t - last_refill_) * fill_rate_);
  last_refill_ = t;
}

void AdaptiveRateLimiter::set_max_rate(double rate, double t) {
  refill(t);
  fill_rate_ = std::max(rate, MIN_FILL_RATE);
  max_capacity_ = std::max(rate, 1.0);
  capacity_ = std::min(capacity_, max_capacity_);
}

double AdaptiveRateLimiter::cubic_success(double t) const {
  return SCALE_CONSTANT * std::pow(t - last_throttle_ - k_, 3) + w_max_;
}

double AdaptiveRateLimiter::recent_rate(double t) const {
  const double elapsed = t - last_bucket_;
  if (elapsed < MIN_PARTIAL_BUCKET) return measured_;
  return std::max(measured_, static_cast<double>(count_) / elapsed);
}

double AdaptiveRateLimiter::accepted_rate(double t) {
  while (!accepted_.empty() && accepted_.front() <= t - ACCEPTED_WINDOW) accepted_.pop_front();
  // A client that began sending less than a second ago has had only that long to be answered:
  // counted over a whole second, a job throttled at once (the quota spent by a run before it)
  // would seem to have been let through at a fraction of its rate, and climb back for seconds.
  const double span = std::clamp(t - first_send_, MIN_PARTIAL_BUCKET, ACCEPTED_WINDOW);
  return static_cast<double>(accepted_.size()) / span;
}

void AdaptiveRateLimiter::note_started(double t) {
  if (sent_yet_) return;
  first_send_ = t;
  sent_yet_ = true;
}

void AdaptiveRateLimiter::acquire() {
  std::unique_lock g(lock_);
  if (!enabled_) {
    const double t = now();
    note_started(t);
    last_send = {id_, t};
    return;
  }
  for (;;) {
    const double t = now();
    refill(t);
    // With some slack for rounding: a wait of exactly the missing share must end it.
    if (capacity_ >= 1.0 - 1e-9) {
      capacity_ -= 1.0;
      last_send = {id_, t};
      return;
    }
    // The rate may change while this thread waits; the wait is worked out again after it.
    const double wait = (1.0 - capacity_) / fill_rate_;
    g.unlock();
    if (sleep_) {
      sleep_(wait);
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    g.lock();
  }
}

void AdaptiveRateLimiter::on_response(bool throttled) {
  std::lock_guard g(lock_);
  const double t = now();
  // An answer to a request that took no turn from this limiter: it was sent by then.
  note_started(t);
  // The send rate, measured over half-second buckets and smoothed.
  const double bucket = std::floor(t / TIME_BUCKET) * TIME_BUCKET;
  ++count_;
  if (bucket > last_bucket_) {
    const double current = static_cast<double>(count_) / (bucket - last_bucket_);
    measured_ = current * SMOOTHING + measured_ * (1 - SMOOTHING);
    count_ = 0;
    last_bucket_ = bucket;
  }

  // Whether the request answered went out before the rate was last cut (known only when this
  // thread took its turn from this limiter for it).
  const bool sent_before_cut = enabled_ && last_send.limiter == id_ && last_send.at < last_throttle_;
  last_send = {};
  if (throttled && sent_before_cut) return;

  const double recent = recent_rate(t);
  const double accepted = accepted_rate(t);
  if (!throttled) {
    accepted_.push_back(t);
    // Bounded whatever the rate: a second's answers beyond this many tell nothing more.
    if (accepted_.size() > MAX_ACCEPTED_KEPT) accepted_.pop_front();
  }
  double new_rate = 0;
  if (throttled) {
    // The rate that was too much: what the service accepted lately (else what was sent), or
    // the limit in force if lower.
    const double sent = accepted > 0 ? accepted : recent;
    const double too_much = enabled_ ? std::min(sent, fill_rate_) : sent;
    w_max_ = too_much;
    k_ = std::cbrt(w_max_ * (1 - BETA) / SCALE_CONSTANT);
    last_throttle_ = t;
    new_rate = too_much * BETA;
    enabled_ = true;
  } else {
    new_rate = cubic_success(t);
  }
  set_max_rate(std::min(new_rate, MAX_RATE_ADJUST_SCALE * recent), t);
  // Tokens saved up before the service pushed back would go out at once as a burst it has
  // just refused, and each answer refused then cuts the rate again.
  if (throttled) capacity_ = 0;
}

bool AdaptiveRateLimiter::enabled() const {
  std::lock_guard g(lock_);
  return enabled_;
}

double AdaptiveRateLimiter::fill_rate() const {
  std::lock_guard g(lock_);
  return fill_rate_;
}

double AdaptiveRateLimiter::measured_rate() const {
  std::lock_guard g(lock_);
  return measured_;
}

}  // namespace zelko::aws
