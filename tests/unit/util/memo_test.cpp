/*
 * Exercises a timed, size-bounded memo and the thread pool that loads it from several threads.
 * Expiry is driven by a hand-set clock, so no test waits for real time to pass, while the other
 * memo tests use an age of one hour that they never reach. Compute callbacks count their own runs,
 * which is how a cached answer is told from a fresh one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "util/memo.hpp"
#include "util/thread_pool.hpp"

namespace zelko {
namespace {

using namespace std::chrono_literals;

// The function from fn() holds a pointer to this object, so the clock must outlive the memo using
// it and must not be moved. Declaring it before the memo ensures that.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  MemoClock fn() {
    return [this] { return now; };
  }
};

TEST(Memo, ExpiresAfterItsAge) {
  FakeClock clock;
  TimedMemo<std::string, int> memo(500s, 8, clock.fn());
  int calls = 0;
  auto compute = [&] { return ++calls; };
  EXPECT_EQ(memo.get_or_compute("k", compute), 1);
  clock.now += 500s;
  // This hit must not renew the entry's age: one millisecond later, at 500.001s after the compute,
  // the value is made again.
  EXPECT_EQ(memo.get_or_compute("k", compute), 1);  // exactly at the age still counts
  clock.now += 1ms;
  EXPECT_EQ(memo.get_or_compute("k", compute), 2);
}

TEST(Memo, DropsTheLeastRecentlyUsedBeyondItsSize) {
  TimedMemo<int, int> memo(1h, 2);
  memo.put(1, 10);
  memo.put(2, 20);
  ASSERT_TRUE(memo.get(1));  // 1 is now the most recently used
  memo.put(3, 30);
  EXPECT_TRUE(memo.get(1));
  EXPECT_FALSE(memo.get(2));
  EXPECT_TRUE(memo.get(3));
  EXPECT_EQ(memo.size(), 2u);
}

TEST(Memo, FailuresAreNotRemembered) {
  TimedMemo<int, int> memo(1h, 4);
  int calls = 0;
  EXPECT_THROW(memo.get_or_compute(1, [&]() -> int {
    ++calls;
    throw std::runtime_error("throttled");
  }),
               std::runtime_error);
  // The count was already 1 when the first callback threw, so 2 proves that the second callback
  // ran.
  EXPECT_EQ(memo.get_or_compute(1, [&] { return ++calls; }), 2);
}

TEST(Memo, GroupEmptiesEveryTrackedMemo) {
  TimedMemo<int, int> a(1h, 4), b(1h, 4);
  MemoGroup group;
  group.track(a);
  group.track(b);
  a.put(1, 1);
  b.put(2, 2);
  group.clear_all();
  EXPECT_EQ(a.size() + b.size(), 0u);
}

TEST(Memo, ConcurrentReadersSeeOneValuePerKey) {
  TimedMemo<int, int> memo(1h, 256);
  std::atomic<int> calls{0};
  {
    ThreadPool pool(8);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 400; ++i)
      results.push_back(pool.submit([&, i] { return memo.get_or_compute(i % 20, [&, i] { ++calls; return i % 20; }); }));
    for (int i = 0; i < 400; ++i) EXPECT_EQ(results[i].get(), i % 20);
  }
  // 400 calls share 20 keys, so at least 20 computes are needed. The upper bound is loose because
  // threads missing the same key together may each compute it.
  EXPECT_GE(calls.load(), 20);
  EXPECT_LE(calls.load(), 400);
}

TEST(ThreadPool, RunsOnItsWorkersAndDeliversErrors) {
  ThreadPool pool(3);
  std::mutex m;
  std::set<std::thread::id> workers;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 30; ++i)
    done.push_back(pool.submit([&] {
      std::this_thread::sleep_for(1ms);
      std::lock_guard lock(m);
      workers.insert(std::this_thread::get_id());
    }));
  for (auto& f : done) f.get();
  EXPECT_LE(workers.size(), 3u);
  EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
  auto failing = pool.submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(ThreadPool, OutOfThreadsItWorksOnThoseItCouldStart) {
  int started = 0;
  const auto refuse = [] { return std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
  {
    ThreadPool pool(8, [&](std::function<void()> body) {
      // Starts 1 and 2 succeed and the third throws, leaving a pool of two that must still finish
      // all 20 tasks.
      if (++started > 2) throw refuse();
      return std::thread(std::move(body));
    });
    EXPECT_EQ(pool.size(), 2u);
    std::vector<std::future<int>> done;
    for (int i = 0; i < 20; ++i) done.push_back(pool.submit([i] { return i; }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(done[i].get(), i);
  }
  // With not even one thread started, nothing could run the tasks, so the constructor passes the
  // error on.
  EXPECT_THROW(ThreadPool(4, [&](std::function<void()>) -> std::thread { throw refuse(); }), std::system_error);
}

}  // namespace
}  // namespace zelko
