/*
 * Forwards the clock interface to the standard clocks and derives Unix time from whichever clock
 * is passed in.
 */
#include "core/clock.h"

#include <thread>

namespace orvane {

std::chrono::system_clock::time_point SystemClock::system_now() { return std::chrono::system_clock::now(); }
std::chrono::steady_clock::time_point SystemClock::steady_now() { return std::chrono::steady_clock::now(); }
void SystemClock::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::uint64_t unix_now_secs(Clock& clock) {
  auto since = clock.system_now().time_since_epoch();
  // A negative count cast to an unsigned type would wrap to a huge time.
  if (since.count() < 0) return 0;
  // The cast drops the fraction: 1.9 seconds gives 1.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace orvane
