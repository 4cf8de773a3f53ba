#pragma once
// A GameHost that records what the launch asked of the window and the page,
// and lets a test wait for an event sent from the exit watcher's thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/game_host.h"

namespace orvane::test {

class FakeGameHost final : public GameHost {
 public:
  std::function<void()> on_hide;  // runs inside hide_main_window_to_tray
  bool refuse_threads = false;

  void hide_main_window_to_tray() override {
    record("hide");
    if (on_hide) on_hide();
  }
  void show_main_window() override { record("show"); }
  void emit(const std::string& event, Json payload) override { record(event + " " + payload.dump()); }
  bool start_thread(std::function<void()> body) override {
    if (refuse_threads) return false;
    return GameHost::start_thread(std::move(body));
  }

  // Waits (bounded, as a safety net) until `call` has been recorded.
  bool wait_for(const std::string& call) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return contains(call); });
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Notifies under the lock: a waiter that wakes may end the test and destroy
  // this host as soon as the lock is free.
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }
  bool contains(const std::string& call) const {
    for (const std::string& c : calls_)
      if (c == call) return true;
    return false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

}  // namespace orvane::test
