#pragma once
// How many requests of one job to keep in flight, found the way TCP Vegas finds its window.
// The fastest round trip seen stands for the path's own latency. Each round (as many answers
// as the window allowed at its start) compares its mean round trip with that: the difference,
// times the window, estimates how many of the job's requests were queued at the service
// rather than travelling. Few queued: the service keeps up and the window grows (doubling
// until the first sign of queueing, then one at a time); many queued: it shrinks by one.
//
// Far away from the service, the round trip is mostly distance, and the window opens to the
// most allowed. Near a service that answers one request at a time, it stays at a few, where
// more requests would only wait there, on more threads.

#include <chrono>
#include <cstddef>

namespace zelko {

class ConcurrencyGauge {
 public:
  using Duration = std::chrono::nanoseconds;

  // Below this many queued, the window grows; above `SHRINK_ABOVE`, it shrinks.
  static constexpr double GROW_BELOW = 1.0;
  static constexpr double SHRINK_ABOVE = 3.0;
  // Queueing this small still doubles the window while it is first opening.
  static constexpr double DOUBLE_BELOW = 0.5;

  ConcurrencyGauge(std::size_t start, std::size_t most);

  std::size_t limit() const { return limit_; }

  // One answer: how long its request took, and the most requests that were in flight at once
  // while it was out (itself included).
  void on_answer(Duration took, std::size_t in_flight);

 private:
  std::size_t limit_;
  std::size_t most_;
  bool opening_ = true;
  Duration fastest_ = Duration::max();
  // The current round.
  std::size_t answers_ = 0;
  Duration total_{0};
  std::size_t busiest_ = 0;
};

}  // namespace zelko
