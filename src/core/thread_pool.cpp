#include "core/thread_pool.h"

#include <algorithm>
#include <system_error>

#include "core/boundary.h"
#include "core/result.h"

namespace orvane {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads, std::optional<std::chrono::milliseconds> idle_time)
    : min_threads_(min_threads), max_threads_(std::max(min_threads, max_threads)), idle_time_(idle_time) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  for (auto& t : ended_) t.join();
}

void ThreadPool::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) fatal("failed to spawn thread");  // nobody would ever run the job
    }
  }
  wake_.notify_one();
}

bool ThreadPool::wait_for_job(std::unique_lock<std::mutex>& lock) {
  const auto woken = [this] { return stopping_ || !jobs_.empty(); };
  if (!idle_time_) {
    wake_.wait(lock, woken);
    return true;
  }
  return wake_.wait_for(lock, *idle_time_, woken);
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    const bool woken = wait_for_job(lock);
    --idle_;
    if (!woken && threads_.size() > min_threads_) {
      // Idle too long: end, leaving this thread's handle to be joined by the
      // next thread that ends or by the destructor; join the one left before.
      std::vector<std::thread> earlier;
      earlier.swap(ended_);
      auto self = std::ranges::find(threads_, std::this_thread::get_id(), &std::thread::get_id);
      ended_.push_back(std::move(*self));
      threads_.erase(self);
      lock.unlock();
      for (auto& t : earlier) t.join();  // it has left its loop: this returns at once
      return;
    }
    if (jobs_.empty()) {
      if (stopping_) return;  // stopping and drained
      continue;               // idle, but one of the threads the pool keeps
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    guarded("pool job", job);
    job = nullptr;  // release captures (a responder answers here) before taking the lock
    lock.lock();
  }
}

}  // namespace orvane
