#pragma once
// Time as the program sees it. Production uses the system clocks; tests inject
// a fake so that deadlines and retries never wait real seconds.
#include <chrono>
#include <cstdint>

namespace orvane {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point system_now() = 0;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() override;
  std::chrono::steady_clock::time_point steady_now() override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

// Whole seconds since 1970; 0 when the clock stands before 1970.
std::uint64_t unix_now_secs(Clock& clock);

}  // namespace orvane
