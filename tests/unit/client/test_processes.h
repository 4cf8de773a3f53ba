#pragma once
// Processes for the client tests: clients start through the real backend,
// while the machine-wide "is a game running" answer is set by the test, so
// tests running side by side cannot see each other's processes.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/process.h"

namespace orvane::test {

class TestProcesses final : public platform::Processes {
 public:
  std::atomic<bool> game_running{false};
  std::atomic<int> scans{0};
  // Run just before and just after the real start: what changes between the
  // client check and the start, and what puts it back.
  std::function<void()> before_start;
  std::function<void()> after_start;

  Result<std::unique_ptr<platform::ChildProcess>> start_client(const std::filesystem::path& exe,
                                                               const std::filesystem::path& folder,
                                                               const std::map<std::string, std::string>& env) override {
    if (before_start) before_start();
    auto started = real_->start_client(exe, folder, env);
    if (after_start) after_start();
    return started;
  }
  bool is_game_running() override {
    ++scans;
    return game_running.load();
  }

 private:
  std::unique_ptr<platform::Processes> real_ = platform::make_processes();
};

}  // namespace orvane::test
