/*
 * Keeps wall time and steady time as two atomic nanosecond counters that change only through
 * calls, so code under test runs without real waiting. sleep_for counts the call and passes its
 * duration to advance, which moves both counters by the same amount.
 */
#pragma once
// A clock that only moves when told to; sleep_for advances it at once.
#include <atomic>
#include <chrono>

#include "core/clock.h"

namespace orvane::test {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::seconds unix_time = std::chrono::seconds(1'700'000'000))
      : system_(std::chrono::nanoseconds(unix_time).count()) {}

  std::chrono::system_clock::time_point system_now() override {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(system_.load()) ));
  }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steady_.load()));
  }
  void sleep_for(std::chrono::milliseconds d) override {
    sleeps_.fetch_add(1);
    advance(d);
  }

  void advance(std::chrono::nanoseconds d) {
    system_ += d.count();
    steady_ += d.count();
  }
  // Leaves steady time untouched, so a test can set the wall clock back without steady_now going
  // backwards.
  void set_unix_time(std::chrono::nanoseconds t) { system_ = t.count(); }
  int sleeps() const { return sleeps_.load(); }

 private:
  std::atomic<long long> system_;
  std::atomic<long long> steady_{1'000'000'000};
  std::atomic<int> sleeps_{0};
};

}  // namespace orvane::test
