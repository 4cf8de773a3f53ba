#pragma once
// A thread that one thread starts (a test server's callback, mid-response)
// and the test's own thread joins. A plain std::thread assigned there would
// race with the join: the started work can already have let the test go on
// while the object is still empty, and joining an empty std::thread throws.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace orvane::test {

class HandedThread {
 public:
  HandedThread() = default;
  HandedThread(const HandedThread&) = delete;
  HandedThread& operator=(const HandedThread&) = delete;
  ~HandedThread() { (void)join(std::chrono::milliseconds(0)); }

  // Starts `work` on its own thread, once: true for the call that started it.
  template <class Work>
  bool start_once(Work&& work) {
    std::lock_guard lock(mutex_);
    if (started_) return false;
    thread_ = std::thread(std::forward<Work>(work));
    started_ = true;
    started_cv_.notify_all();
    return true;
  }

  // Waits up to `limit` for the start, then for the work's end. False when
  // nothing started it within the limit.
  bool join(std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    std::unique_lock lock(mutex_);
    if (!started_cv_.wait_for(lock, limit, [this] { return started_; })) return false;
    std::thread running = std::move(thread_);
    lock.unlock();
    if (running.joinable()) running.join();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable started_cv_;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace orvane::test
