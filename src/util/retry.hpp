#pragma once
// The connectivity retry: an operation that fails because its endpoint cannot be reached at
// all is tried again with a growing wait. Any other outcome (a result or another error)
// passes through untouched, so the wrapper is safe around every remote call.

#include <chrono>
#include <functional>
#include <iostream>
#include <thread>
#include <type_traits>

#include "util/errors.hpp"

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

// Calls `op` until it does not fail with EndpointConnectionError. The count is local to this
// call: at most 1 + 11 attempts, waiting 250 ms, 500 ms, ... 2750 ms (16.5 s in all) before
// the last error propagates.
template <class F>
auto with_retry(F&& op, const RetryOptions& opts) -> std::invoke_result_t<F&> {
  int count = 0;
  for (;;) {
    try {
      return std::invoke(op);
    } catch (const EndpointConnectionError& e) {
      if (opts.print_error) std::cout << e.what() << std::endl;
      if (count > RETRY_MAX_COUNT) throw;
      // Flushed before waiting so the user sees why nothing happens for a while.
      std::cout << RETRY_NOTICE << std::endl;
      ++count;
      const auto wait = RETRY_BACKOFF_STEP * count;
      if (opts.sleep) opts.sleep(wait);
    }
  }
}

}  // namespace zelko
