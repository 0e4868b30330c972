#pragma once
// The SDKs' "standard" retry mode. An attempt that fails with throttling, a transient error
// (HTTP 500/502/503/504, a request timeout), a lost answer (the connection broke after the
// request went out, no answer within the response time-out, a body cut short) is tried
// again, up to `max_attempts` in all, after a wait of rand(0,1) * min(2^(attempt-1) s, 20 s)
// ("full jitter"). Retries draw on a quota shared by the clients of one session (500 units,
// 5 per retry, 10 after a time-out, paid back on success), so that a failing service is not
// hammered by every thread at once.
//
// Every call has one deadline, `total_budget` from its first attempt, shared with the
// connectivity retry around it (CallBudget): no attempt runs past it and no wait is begun
// that would end after it. Each attempt has `connect_timeout` to open its connection and
// `attempt_timeout` for the whole exchange.

#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>

namespace zelko::aws {

using Sleeper = std::function<void(std::chrono::milliseconds)>;
// Uniform in [0, 1).
using RandomSource = std::function<double()>;

struct RetryPolicy {
  static constexpr std::chrono::milliseconds DEFAULT_CONNECT_TIMEOUT{5'000};
  static constexpr std::chrono::milliseconds DEFAULT_ATTEMPT_TIMEOUT{20'000};
  static constexpr std::chrono::milliseconds DEFAULT_TOTAL_BUDGET{60'000};

  int max_attempts = 3;
  std::chrono::milliseconds max_backoff{20'000};
  std::chrono::milliseconds connect_timeout = DEFAULT_CONNECT_TIMEOUT;
  std::chrono::milliseconds attempt_timeout = DEFAULT_ATTEMPT_TIMEOUT;
  std::chrono::milliseconds total_budget = DEFAULT_TOTAL_BUDGET;
  Sleeper sleep;        // null: std::this_thread::sleep_for
  RandomSource random;  // null: a per-thread generator

  // The wait before attempt `attempt + 1`, after `attempt` (1-based) failed.
  std::chrono::milliseconds backoff(int attempt) const;
  void wait(std::chrono::milliseconds d) const;
};

class RetryQuota {
 public:
  static constexpr int CAPACITY = 500;
  static constexpr int RETRY_COST = 5;
  static constexpr int TIMEOUT_RETRY_COST = 10;
  static constexpr int NO_RETRY_INCREMENT = 1;

  // Takes `amount` when available.
  bool acquire(int amount);
  void release(int amount);
  int available() const;

 private:
  mutable std::mutex lock_;
  int available_ = CAPACITY;
};

bool is_throttling_code(std::string_view code);
bool is_transient_code(std::string_view code);
bool is_transient_status(int status);

}  // namespace zelko::aws
