#include "core/thread_pool.h"

#include <algorithm>
#include <system_error>

#include "core/boundary.h"
#include "core/result.h"

namespace orvane {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads) : max_threads_(std::max(min_threads, max_threads)) {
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

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping and drained
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    guarded("pool job", job);
    job = nullptr;  // release captures (a responder answers here) before taking the lock
    lock.lock();
  }
}

}  // namespace orvane
