/*
 * Computes and performs the waits between attempts, keeps the quota that retries draw on, and
 * sorts error codes and statuses into throttling or transient. RetryPolicy holds only settings and
 * hooks, while RetryQuota guards its one counter with a mutex so that threads can share it.
 */
#include "aws/retry_policy.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <thread>

namespace zelko::aws {

namespace {

constexpr std::array<std::string_view, 14> THROTTLING_CODES{
    "Throttling",        "ThrottlingException",     "ThrottledException",
    "RequestThrottledException", "TooManyRequestsException", "ProvisionedThroughputExceededException",
    "TransactionInProgressException", "RequestLimitExceeded", "BandwidthLimitExceeded",
    "LimitExceededException", "RequestThrottled", "SlowDown",
    "PriorRequestNotComplete", "EC2ThrottledException"};

constexpr std::array<std::string_view, 3> TRANSIENT_CODES{"RequestTimeout", "RequestTimeoutException",
                                                          "PriorRequestNotComplete"};

// One generator per thread, seeded on that thread's first call, so no lock is needed.
double default_random() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

// With the default cap, attempt 3 gives 4000 ms, so a random 0.5 waits 2000 ms; attempt 6 gives
// 32000 ms, cut to 20000. Clamping the exponent makes attempts below 1 count as the first and
// bounds the power.
std::chrono::milliseconds RetryPolicy::backoff(int attempt) const {
  const double r = random ? random() : default_random();
  const double cap_ms = static_cast<double>(max_backoff.count());
  const double exp_ms = std::ldexp(1000.0, std::clamp(attempt - 1, 0, 30));
  return std::chrono::milliseconds(static_cast<long long>(std::llround(std::clamp(r, 0.0, 1.0) * std::min(exp_ms, cap_ms))));
}

void RetryPolicy::wait(std::chrono::milliseconds d) const {
  if (sleep) {
    sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

// Takes the whole amount or nothing; check and subtraction share one lock, so two threads cannot
// both spend the last units.
bool RetryQuota::acquire(int amount) {
  std::lock_guard g(lock_);
  if (available_ < amount) return false;
  available_ -= amount;
  return true;
}

// The cap keeps paybacks from lifting the quota above CAPACITY: 498 plus 5 gives 500.
void RetryQuota::release(int amount) {
  std::lock_guard g(lock_);
  available_ = std::min(CAPACITY, available_ + amount);
}

int RetryQuota::available() const {
  std::lock_guard g(lock_);
  return available_;
}

bool is_throttling_code(std::string_view code) {
  return std::find(THROTTLING_CODES.begin(), THROTTLING_CODES.end(), code) != THROTTLING_CODES.end();
}

bool is_transient_code(std::string_view code) {
  return std::find(TRANSIENT_CODES.begin(), TRANSIENT_CODES.end(), code) != TRANSIENT_CODES.end();
}

bool is_transient_status(int status) { return status == 500 || status == 502 || status == 503 || status == 504; }

}  // namespace zelko::aws
