// How many requests a job keeps in flight: the window the gauge finds for services near and
// far, and the pool that holds its threads to that window.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "util/concurrency_gauge.hpp"
#include "util/gauged_pool.hpp"

namespace zelko {
namespace {

using namespace std::chrono_literals;
using Duration = ConcurrencyGauge::Duration;

// Feeds `rounds` full rounds: each answer took `took(window)` with the window filled.
std::vector<std::size_t> run_rounds(ConcurrencyGauge& gauge, int rounds,
                                    const std::function<Duration(std::size_t)>& took) {
  std::vector<std::size_t> limits;
  for (int r = 0; r < rounds; ++r) {
    const std::size_t window = gauge.limit();
    for (std::size_t i = 0; i < window; ++i) gauge.on_answer(took(window), window);
    limits.push_back(gauge.limit());
  }
  return limits;
}

TEST(ConcurrencyGauge, AFarServiceThatKeepsUpOpensTheWindowByDoublingToTheMost) {
  ConcurrencyGauge gauge(1, 10);
  // Distance alone: the round trip is the same however many are out.
  const auto limits = run_rounds(gauge, 7, [](std::size_t) { return Duration(30ms); });
  EXPECT_EQ(limits, (std::vector<std::size_t>{2, 4, 8, 10, 10, 10, 10}));
}

TEST(ConcurrencyGauge, AServiceAnsweringInTurnKeepsTheWindowSmall) {
  struct Case {
    const char* what;
    Duration latency;  // the distance, paid once by every request
  } cases[] = {{"beside the service", 0ms}, {"a little way off", 2ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConcurrencyGauge gauge(1, 10);
    // 5 ms of service each, one at a time: every request out waits for the others.
    const auto limits = run_rounds(gauge, 30, [&](std::size_t window) { return c.latency + window * Duration(5ms); });
    for (const auto limit : limits) EXPECT_LE(limit, 3u);
    EXPECT_EQ(limits.back(), limits[limits.size() - 2]) << "the window settles";
  }
}

TEST(ConcurrencyGauge, ManyQueuedShrinksTheWindowOneARound) {
  ConcurrencyGauge gauge(8, 10);
  gauge.on_answer(10ms, 1);  // the fastest seen: 10 ms
  // From here every answer takes four times that: three quarters of each window queued.
  std::vector<std::size_t> limits;
  for (int r = 0; r < 12; ++r) {
    const std::size_t window = gauge.limit();
    for (std::size_t i = 0; i < window; ++i) gauge.on_answer(40ms, window);
    limits.push_back(gauge.limit());
  }
  // 8 answers end the first round (the fast one among them); the window then loses one a round
  // while more than 3 of it are queued: 0.75 x 4 = 3 holds.
  EXPECT_EQ(limits.front(), 7u);
  EXPECT_EQ(limits.back(), 4u);
}

TEST(ConcurrencyGauge, AWindowNeverFilledIsNotOpenedFurther) {
  ConcurrencyGauge gauge(4, 10);
  // The job sent one at a time: fast answers, but they say nothing of four at once.
  for (int i = 0; i < 40; ++i) gauge.on_answer(10ms, 1);
  EXPECT_EQ(gauge.limit(), 4u);
}

TEST(ConcurrencyGauge, OnceQueueingIsSeenTheWindowGrowsOneARound) {
  ConcurrencyGauge gauge(4, 10);
  gauge.on_answer(10ms, 4);
  for (int i = 0; i < 3; ++i) gauge.on_answer(20ms, 4);  // mean 17.5 ms: 1.7 queued, holds
  ASSERT_EQ(gauge.limit(), 4u);
  const auto limits = run_rounds(gauge, 3, [](std::size_t) { return Duration(10ms); });
  EXPECT_EQ(limits, (std::vector<std::size_t>{5, 6, 7}));
}

TEST(ConcurrencyGauge, TheStartIsKeptWithinOneAndTheMost) {
  EXPECT_EQ(ConcurrencyGauge(0, 10).limit(), 1u);
  EXPECT_EQ(ConcurrencyGauge(20, 10).limit(), 10u);
  EXPECT_EQ(ConcurrencyGauge(3, 0).limit(), 1u);
}

// Tasks that stay running until the test lets them go, counting how many run at once.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  std::size_t running = 0;
  std::size_t most_running = 0;
  std::size_t permits = 0;
  std::size_t done = 0;
  bool over_limit = false;

  void run(const GaugedPool& pool) {
    std::unique_lock lock(m);
    ++running;
    most_running = std::max(most_running, running);
    if (running > pool.limit()) over_limit = true;
    cv.notify_all();
    cv.wait(lock, [&] { return permits > 0; });
    --permits;
    --running;
    ++done;
    cv.notify_all();
  }
};

// Lets `total` gated tasks through, a window at a time: waits until as many run as the pool's
// window (and `threads`, the threads it can have) has room for, then lets them all go. False
// when the pool does not fill its window; the tasks are then let go so the pool can end.
bool drive(Gate& gate, const GaugedPool& pool, std::size_t total, std::size_t threads = SIZE_MAX) {
  std::unique_lock lock(gate.m);
  while (gate.done < total) {
    const bool filled = gate.cv.wait_for(lock, 10s, [&] {
      return gate.permits == 0 && gate.running == std::min({pool.limit(), threads, total - gate.done});
    });
    if (!filled) {
      ADD_FAILURE() << gate.running << " running of a window of " << pool.limit();
      gate.permits = total;
      gate.cv.notify_all();
      return false;
    }
    gate.permits = gate.running;
    gate.cv.notify_all();
  }
  return true;
}

// Every task takes the same time: the answers of a far service that keeps up.
GaugedPool::Clock frozen_clock() {
  return [] { return std::chrono::steady_clock::time_point(); };
}

TEST(GaugedPool, FillsTheWindowAsItOpensAndNeverRunsMoreThanIt) {
  Gate gate;
  constexpr std::size_t total = 60;
  GaugedPool pool(ConcurrencyGauge(1, 8), frozen_clock());
  std::vector<std::future<void>> tasks;
  for (std::size_t i = 0; i < total; ++i) tasks.push_back(pool.submit([&] { gate.run(pool); }));
  // Every queued task the window has room for is started, then all running are let go.
  ASSERT_TRUE(drive(gate, pool, total));
  for (auto& t : tasks) t.get();
  EXPECT_FALSE(gate.over_limit);
  EXPECT_EQ(gate.most_running, 8u);
  EXPECT_EQ(pool.threads(), 8u);
}

TEST(GaugedPool, OutOfThreadsItFinishesTheJobOnThoseItHas) {
  std::atomic<int> started{0};
  const auto two_threads_at_most = [&](std::function<void()> body) {
    if (++started > 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  Gate gate;
  constexpr std::size_t total = 30;
  GaugedPool pool(ConcurrencyGauge(1, 8), frozen_clock(), two_threads_at_most);
  std::vector<std::future<void>> tasks;
  for (std::size_t i = 0; i < total; ++i) tasks.push_back(pool.submit([&] { gate.run(pool); }));
  ASSERT_TRUE(drive(gate, pool, total, 2));
  for (auto& t : tasks) t.get();
  EXPECT_EQ(pool.threads(), 2u);
  EXPECT_GT(pool.limit(), 2u);

  // With no thread at all the submit itself fails, and the task never runs later.
  GaugedPool starved(ConcurrencyGauge(1, 8), {}, [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  bool ran = false;
  EXPECT_THROW(starved.submit([&] { ran = true; }), std::system_error);
  EXPECT_EQ(starved.threads(), 0u);
  EXPECT_FALSE(ran);
}

TEST(GaugedPool, AJobSendingOneAtATimeKeepsOneThread) {
  GaugedPool pool(ConcurrencyGauge(1, 8), frozen_clock());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(pool.submit([i] { return i * 2; }).get(), i * 2);
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(GaugedPool, StartsTasksInOrderAndDeliversTheirErrors) {
  std::mutex m;
  std::vector<int> started;
  std::vector<std::future<int>> results;
  {
    GaugedPool pool(ConcurrencyGauge(1, 1));
    for (int i = 0; i < 10; ++i) {
      results.push_back(pool.submit([&, i] {
        {
          std::lock_guard lock(m);
          started.push_back(i);
        }
        if (i == 4) throw std::runtime_error("batch 4 failed");
        return i;
      }));
    }
    // The destructor runs what is still queued before it returns.
  }
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  for (int i = 0; i < 10; ++i) {
    if (i == 4) {
      EXPECT_THROW(results[i].get(), std::runtime_error);
    } else {
      EXPECT_EQ(results[i].get(), i);
    }
  }
}

}  // namespace
}  // namespace zelko
