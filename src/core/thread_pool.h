#pragma once
// A pool of worker threads that grows on demand up to a bound, and a parallel
// map over it for work whose results must come back in the order asked.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace orvane {

class ThreadPool {
 public:
  // Starts `min_threads` at once and grows up to `max_threads` on demand. With
  // an `idle_time`, a thread beyond `min_threads` that has had no job for
  // that long ends; without one, threads live as long as the pool.
  ThreadPool(std::size_t min_threads, std::size_t max_threads,
             std::optional<std::chrono::milliseconds> idle_time = std::nullopt);
  ~ThreadPool();  // finishes the queued jobs, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);

 private:
  void work();
  // Waits for a job or the end; false when the idle time ran out first.
  bool wait_for_job(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::vector<std::thread> ended_;  // a thread that ended when idle, not joined yet
  std::size_t idle_ = 0;
  std::size_t min_threads_;
  std::size_t max_threads_;
  std::optional<std::chrono::milliseconds> idle_time_;
  bool stopping_ = false;
};

// job(i) for every i in [0, count) on at most `width` threads of a pool of
// its own; answers when all have finished, result i in slot i. One job or a
// width of one runs on the calling thread. An exception leaves the call as it
// would in a plain loop: the first one by index, after every job has ended.
template <class Job>
auto map_in_parallel(std::size_t count, std::size_t width, Job job) -> std::vector<decltype(job(std::size_t{}))> {
  using T = decltype(job(std::size_t{}));
  std::vector<T> results;
  results.reserve(count);
  if (count <= 1 || width <= 1) {
    for (std::size_t i = 0; i < count; ++i) results.push_back(job(i));
    return results;
  }
  std::vector<std::optional<T>> slots(count);
  std::vector<std::exception_ptr> errors(count);
  {
    ThreadPool pool(0, std::min(width, count));
    for (std::size_t i = 0; i < count; ++i)
      pool.post([&, i] {
        try {
          slots[i].emplace(job(i));
        } catch (...) {
          errors[i] = std::current_exception();
        }
      });
  }  // joins
  for (std::size_t i = 0; i < count; ++i) {
    if (errors[i]) std::rethrow_exception(errors[i]);
    results.push_back(std::move(*slots[i]));
  }
  return results;
}

}  // namespace orvane
