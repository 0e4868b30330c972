#pragma once
// A pool whose concurrency is set by a ConcurrencyGauge from how long its tasks take. Tasks
// start in submission order, at most the gauge's limit at once; each task's result or
// exception is delivered through its future. Threads are started only as the limit and the
// queue call for them, so a job the service answers quickly enough runs on one or two. The
// destructor finishes the queued tasks and joins the threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "util/concurrency_gauge.hpp"

namespace zelko {

class GaugedPool {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Spawn = std::function<std::thread(std::function<void()>)>;

  // `clock` times the tasks; null: the steady clock. `spawn` starts a thread; null: a plain
  // std::thread. When a thread cannot be started the pool goes on with those it has; a submit
  // that finds none and cannot start one throws what the start threw.
  explicit GaugedPool(ConcurrencyGauge gauge, Clock clock = {}, Spawn spawn = {});
  ~GaugedPool();
  GaugedPool(const GaugedPool&) = delete;
  GaugedPool& operator=(const GaugedPool&) = delete;

  template <typename F>
  auto submit(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    Task run = [promise, task = std::forward<F>(task)]() mutable -> std::function<void()> {
      try {
        if constexpr (std::is_void_v<R>) {
          task();
          return [promise] { promise->set_value(); };
        } else {
          auto result = std::make_shared<R>(task());
          return [promise, result] { promise->set_value(std::move(*result)); };
        }
      } catch (...) {
        return [promise, error = std::current_exception()] { promise->set_exception(error); };
      }
    };
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(run));
    try {
      wake();
    } catch (...) {
      queue_.pop_back();  // refused: it must not run later on a thread another submit starts
      throw;
    }
    return future;
  }

  std::size_t limit() const;
  std::size_t threads() const;

 private:
  // Runs the task and gives what hands its outcome to the future. The pool counts the task
  // as ended before the future is ready, so a caller that waits for it and submits the next
  // finds the thread free rather than starting another.
  using Task = std::function<std::function<void()>()>;

  void work();
  void wake();  // with the lock held

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  ConcurrencyGauge gauge_;
  Clock clock_;
  Spawn spawn_;
  std::size_t running_ = 0;
  std::size_t idle_ = 0;  // threads waiting for a task, and those started but not yet waiting
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zelko
