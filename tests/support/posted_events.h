#pragma once
// Collects the statistics events a session posts, in order, in place of the
// HTTPS post; waits are bounded by the sender's own pace, never a deadline.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/delivery.h"

namespace orvane::test {

class PostedEvents {
 public:
  StatsSender::Post post() {
    return [this](const Json& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      arrived_.notify_all();
    };
  }
  // The events posted so far once there are `count` of them (or after 10 s).
  std::vector<Json> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
    return events_;
  }
  // The names of the events, once there are `count` of them.
  std::vector<std::string> names(std::size_t count) {
    std::vector<std::string> out;
    for (const Json& event : wait_for(count)) out.push_back(event["payload"]["name"]);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Json> events_;
};

}  // namespace orvane::test
