// The pools behind asynchronous commands: the blocking pool grows while every
// thread is busy, and a job that throws does not take a worker down.
#include "app/pools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>

namespace orvane {
namespace {

TEST(ThreadPool, GrowsWhileEveryThreadIsBusy) {
  std::latch all_running(4);  // passed only when four jobs run at the same time
  std::atomic<int> done{0};
  {
    ThreadPool pool(0, 4);
    for (int i = 0; i < 4; ++i)
      pool.post([&] {
        all_running.arrive_and_wait();
        ++done;
      });
  }  // joins; with fewer than four threads the jobs would wait for each other forever
  EXPECT_EQ(done.load(), 4);
}

TEST(ThreadPool, AThrowingJobLeavesTheWorkerRunning) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(1, 1);
    pool.post([] { throw std::runtime_error("job failed"); });
    pool.post([&] { ++ran; });
    pool.post([&] { ++ran; });
  }  // the destructor finishes the queue
  EXPECT_EQ(ran.load(), 2);
}

TEST(ThreadPool, AJobThatNeverAnswersStillRejectsItsCall) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::mutex m;
  std::condition_variable cv;
  {
    ThreadPool pool(1, 1);
    platform::Responder responder([answered, &m, &cv](bool, platform::Json) {
      std::lock_guard lock(m);
      *answered = true;
      cv.notify_all();
    });
    auto shared = std::make_shared<platform::Responder>(std::move(responder));
    pool.post([shared = std::move(shared)] {});  // never answers itself: dropping the job rejects the call
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return answered->load(); });
  }
  EXPECT_TRUE(answered->load());
}

}  // namespace
}  // namespace orvane
