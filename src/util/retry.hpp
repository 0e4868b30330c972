#pragma once
// The connectivity retry: an operation that fails because its endpoint cannot be reached at
// all is tried again with a growing wait. Any other outcome (a result or another error)
// passes through untouched, so the wrapper is safe around every remote call.

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>
#include <type_traits>

#include "util/connection_error.hpp"

namespace zelko {

inline constexpr int RETRY_MAX_COUNT = 10;  // retries continue while the count is not above this
inline constexpr std::chrono::milliseconds RETRY_BACKOFF_STEP{250};
inline constexpr const char* RETRY_NOTICE = "Network connectivity issues detected. Retrying with back off...";

struct RetryOptions {
  // The application prints the connection error before deciding; the core layer stays quiet.
  bool print_error = false;
  // How to wait between attempts. Tests inject a recorder so nothing really sleeps.
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// The state of one remote call on this thread, shared by every layer that may repeat it: the
// connectivity retry around a data-access operation and the AWS client's attempts inside it.
// Sharing it keeps their tries from multiplying: the whole call has one deadline, and the
// resends of a request whose answer went astray are counted once for the call, however
// often the connectivity retry starts the operation again. A call is one request with all
// its tries; an operation of many requests (pages, batches) starts one after each answer.
class CallBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // The budget of the call running on this thread, or null outside any.
  static CallBudget* current() { return slot(); }

  // Opens a budget for this thread; inside an open one it joins that one, so a call made
  // by another wrapped call shares its deadline.
  class Scope;

  // Fixes the deadline `budget` from now unless one is fixed already: the first client to
  // send decides, the layers around it only read it.
  void start(std::chrono::milliseconds budget) {
    if (!deadline_) deadline_ = Clock::now() + budget;
  }
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  // Time left before the deadline (never negative); unlimited before one is fixed.
  std::chrono::milliseconds remaining() const {
    if (!deadline_) return std::chrono::milliseconds::max();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
  }
  // Whether waiting `wait` still leaves time for another try.
  bool allows(std::chrono::milliseconds wait) const { return !deadline_ || remaining() > wait; }
  // A request got its answer: the next request of the same operation (the next page, the next
  // batch) is a call of its own, with a deadline of its own.
  void finish() {
    deadline_.reset();
    answer_retries = 0;
  }

  // Resends of requests whose answer was lost (they may have reached the service).
  int answer_retries = 0;

 private:
  friend class Scope;
  static CallBudget*& slot() {
    thread_local CallBudget* current = nullptr;
    return current;
  }
  std::optional<Clock::time_point> deadline_;
};

class CallBudget::Scope {
 public:
  Scope() : owned_(slot() == nullptr) {
    if (owned_) slot() = &own_;
  }
  ~Scope() {
    if (owned_) slot() = nullptr;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  CallBudget& budget() { return *slot(); }

 private:
  CallBudget own_;
  bool owned_;
};

// Calls `op` until it does not fail with EndpointConnectionError. The count is local to this
// call: at most 1 + 11 attempts, waiting 250 ms, 500 ms, ... 2750 ms (16.5 s in all) before
// the last error propagates. The call's deadline (CallBudget, fixed by the AWS client) ends
// the retries sooner: no wait is begun that would leave no time for another try.
template <class F>
auto with_retry(F&& op, const RetryOptions& opts) -> std::invoke_result_t<F&> {
  CallBudget::Scope scope;
  int count = 0;
  for (;;) {
    try {
      return std::invoke(op);
    } catch (const EndpointConnectionError& e) {
      if (opts.print_error) std::cout << e.what() << std::endl;
      const auto wait = RETRY_BACKOFF_STEP * (count + 1);
      if (count > RETRY_MAX_COUNT || !scope.budget().allows(wait)) throw;
      // Flushed before waiting so the user sees why nothing happens for a while.
      std::cout << RETRY_NOTICE << std::endl;
      ++count;
      if (opts.sleep) opts.sleep(wait);
    }
  }
}

}  // namespace zelko
