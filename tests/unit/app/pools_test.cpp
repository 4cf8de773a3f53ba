// The pools behind asynchronous commands: the blocking pool grows while every
// thread is busy, a job that throws does not take a worker down, and a task
// that waits for blocking work takes none of the few task workers, so a short
// task started behind two waiting ones still runs.
#include "app/pools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>

#include "app/dispatcher.h"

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

using namespace std::chrono_literals;

platform::Call make_call(std::string name, std::shared_ptr<std::promise<Json>> answered) {
  platform::Call call;
  call.name = std::move(name);
  call.args = Json::object();
  call.responder = platform::Responder([answered](bool, Json value) { answered->set_value(std::move(value)); });
  return call;
}

// A waiting command the way the online update and the patch sync are made: it
// hands its work to the blocking pool and waits for the answer.
Answer wait_for_blocking_work(CommandEnv& env, std::shared_future<void> release, std::latch& working) {
  auto done = std::make_shared<std::promise<Json>>();
  auto result = done->get_future();
  env.blocking.run([done, release, &working] {
    working.count_down();
    release.wait();
    done->set_value("waited");
  });
  return result.get();
}

TEST(Pools, AShortTaskRunsWhileTwoWaitingTasksHoldTheirWaitsOnTwoTaskWorkers) {
  std::promise<void> release_promise;
  std::shared_future<void> release = release_promise.get_future().share();
  std::latch working(2);  // both waiting tasks have handed over their work

  Context ctx;
  Pools pools(2);
  Dispatcher dispatcher(CommandEnv{ctx, pools}, pools);
  CommandTable table;
  for (const char* name : {"update_online_apply", "patch_sync"})
    table.add(name, Runs::waiting_task,
              [release, &working](CommandEnv& env, const Args&) { return wait_for_blocking_work(env, release, working); });
  table.add("store_icons", Runs::task, [](CommandEnv&, const Args&) -> Answer { return Json("icons"); });
  dispatcher.add(table);

  auto apply = std::make_shared<std::promise<Json>>();
  auto sync = std::make_shared<std::promise<Json>>();
  auto icons = std::make_shared<std::promise<Json>>();
  auto apply_answer = apply->get_future();
  auto sync_answer = sync->get_future();
  auto icons_answer = icons->get_future();
  dispatcher.invoke_handler_call_once(make_call("update_online_apply", apply));
  dispatcher.invoke_handler_call_once(make_call("patch_sync", sync));
  working.wait();

  // Both waits are in flight and cannot end before the release below; the
  // bound only turns a hang into a failure.
  dispatcher.invoke_handler_call_once(make_call("store_icons", icons));
  const bool icons_answered = icons_answer.wait_for(60s) == std::future_status::ready;
  const bool waits_still_held = apply_answer.wait_for(0s) == std::future_status::timeout &&
                                sync_answer.wait_for(0s) == std::future_status::timeout;
  release_promise.set_value();
  ASSERT_TRUE(icons_answered) << "the short task did not run while the waiting tasks waited";
  EXPECT_TRUE(waits_still_held);
  EXPECT_EQ(icons_answer.get(), Json("icons"));
  EXPECT_EQ(apply_answer.get(), Json("waited"));
  EXPECT_EQ(sync_answer.get(), Json("waited"));
}

}  // namespace
}  // namespace orvane
