#include "util/gauged_pool.hpp"

#include <algorithm>
#include <system_error>

namespace zelko {

GaugedPool::GaugedPool(ConcurrencyGauge gauge, Clock clock, Spawn spawn)
    : gauge_(gauge), clock_(std::move(clock)), spawn_(std::move(spawn)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  if (!spawn_) spawn_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

GaugedPool::~GaugedPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

std::size_t GaugedPool::limit() const {
  std::lock_guard lock(mutex_);
  return gauge_.limit();
}

std::size_t GaugedPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void GaugedPool::wake() {
  const std::size_t limit = gauge_.limit();
  const std::size_t free = limit > running_ ? limit - running_ : 0;
  const std::size_t wanted = std::min(free, queue_.size());
  // A new thread counts as idle from the start, so the next call does not start another.
  // Once stopping, the threads there are drain the queue: the destructor is joining them.
  while (idle_ < wanted && !stopping_) {
    ++idle_;
    try {
      threads_.push_back(spawn_([this] { work(); }));
    } catch (const std::system_error&) {
      // Out of threads (a process limit): those there are still finish the queue. With none
      // nothing would, so the submit fails; from a worker, throwing would end the program.
      --idle_;
      if (threads_.empty()) throw;
      break;
    }
  }
  for (std::size_t i = 0; i < wanted; ++i) cv_.notify_one();
}

void GaugedPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return (stopping_ && queue_.empty()) || (!queue_.empty() && running_ < gauge_.limit()); });
    --idle_;
    if (queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    const std::size_t at_start = ++running_;
    lock.unlock();
    const auto started = clock_();
    const auto publish = task();
    const auto took = std::chrono::duration_cast<ConcurrencyGauge::Duration>(clock_() - started);
    lock.lock();
    const std::size_t in_flight = std::max(at_start, running_);
    --running_;
    ++idle_;
    gauge_.on_answer(took, in_flight);
    wake();
    lock.unlock();
    publish();
    lock.lock();
  }
}

}  // namespace zelko
