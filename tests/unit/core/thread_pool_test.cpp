// map_in_parallel: result i belongs to job i whatever order the jobs end in,
// no more jobs run at once than asked, and no exception is lost. The pool's
// threads beyond its minimum end once idle.
#include "core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/threads.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::threads_of_this_process;

TEST(MapInParallel, JobsEndingInReverseOrderKeepTheirSlots) {
  // Job i may end only after job i + 1 has: the last job ends first.
  constexpr std::size_t kJobs = 4;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t ended = 0;
  const auto results = map_in_parallel(kJobs, kJobs, [&](std::size_t i) {
    std::unique_lock lock(mutex);
    const bool turn = changed.wait_for(lock, 10s, [&] { return ended == kJobs - 1 - i; });
    ++ended;
    changed.notify_all();
    return turn ? "job " + std::to_string(i) : std::string("timed out");
  });
  EXPECT_EQ(results, (std::vector<std::string>{"job 0", "job 1", "job 2", "job 3"}));
}

TEST(MapInParallel, NeverRunsMoreJobsThanTheWidth) {
  std::atomic<int> running{0}, most{0};
  const auto results = map_in_parallel(24, 3, [&](std::size_t i) {
    const int now = ++running;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(1ms);
    --running;
    return i * i;
  });
  ASSERT_EQ(results.size(), 24u);
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], i * i);
  EXPECT_LE(most.load(), 3);
}

TEST(MapInParallel, TheFirstExceptionByIndexLeavesAfterEveryJobEnded) {
  std::atomic<int> ran{0};
  try {
    (void)map_in_parallel(6, 4, [&](std::size_t i) -> int {
      ++ran;
      if (i == 4) throw std::runtime_error("job 4");
      if (i == 1) {
        std::this_thread::sleep_for(20ms);  // ends after job 4 has thrown
        throw std::runtime_error("job 1");
      }
      return 0;
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "job 1");
  }
  EXPECT_EQ(ran.load(), 6);
}

TEST(MapInParallel, OneJobOrWidthOneRunsOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  for (auto [count, width] : {std::pair<std::size_t, std::size_t>{1, 4}, {5, 1}}) {
    const auto threads = map_in_parallel(count, width, [](std::size_t) { return std::this_thread::get_id(); });
    ASSERT_EQ(threads.size(), count);
    for (auto id : threads) EXPECT_EQ(id, caller);
  }
  EXPECT_TRUE(map_in_parallel(0, 4, [](std::size_t) { return 1; }).empty());
}

template <class Predicate>
bool wait_until(Predicate holds) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (holds()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return holds();
}

TEST(ThreadPool, ThreadsBeyondTheMinimumEndOnceIdle) {
  const std::size_t before = threads_of_this_process();
  // An idle time far below the ten seconds the threads are given to end.
  ThreadPool pool(1, 64, 50ms);
  constexpr int kJobs = 60;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool released = false;
  for (int i = 0; i < kJobs; ++i)
    pool.post([&] {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return started == kJobs; })) << started << " jobs started";
  }
  EXPECT_GE(threads_of_this_process(), before + kJobs);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  EXPECT_TRUE(wait_until([&] { return threads_of_this_process() == before + 1; }))
      << threads_of_this_process() - before << " threads left; the pool keeps 1";

  // The pool still runs jobs, growing again as needed.
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace orvane
