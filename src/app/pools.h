#pragma once
// The two pools behind the asynchronous commands: a fixed set of task workers,
// and a blocking pool that grows a thread when every thread is busy, so a
// long download never holds up a short task.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/command.h"
#include "app/dispatcher.h"

namespace orvane {

class ThreadPool {
 public:
  // Starts `min_threads` at once and grows up to `max_threads` on demand.
  ThreadPool(std::size_t min_threads, std::size_t max_threads);
  ~ThreadPool();  // finishes the queued jobs, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
};

class Pools final : public TaskRunner, public BlockingPool {
 public:
  Pools();
  void spawn(std::function<void()> task) override { tasks_.post(std::move(task)); }
  void run(std::function<void()> job) override { blocking_.post(std::move(job)); }

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace orvane
