#pragma once
// The process-wide state through which the two downloaders (the server patch
// synchronisation and the online launcher update) stay out of each other's
// way and report progress.
#include <atomic>
#include <cstdint>
#include <utility>

#include "core/clock.h"

namespace orvane {

// One download-and-install at a time. Taken only by compare-and-swap from
// false to true (`try_take_busy_flag`), given back by its holder's exchange.
extern std::atomic<bool> BUSY_FLAG;

// Set by a waiting patch synchronisation: a running download gives up at its
// next chunk so that the game can start. Cleared by the next holder of BUSY_FLAG.
extern std::atomic<bool> GAME_FIRST_FLAG;

// Bytes received and expected of the current large download. The two counters
// are separate relaxed atomics: a reader may see one updated before the other.
struct DownloadProgress {
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> total{0};

  void set(std::uint64_t received_bytes, std::uint64_t total_bytes) {
    received.store(received_bytes, std::memory_order_relaxed);
    total.store(total_bytes, std::memory_order_relaxed);
  }
};
extern DownloadProgress DOWNLOAD_PROGRESS;

// Holds BUSY_FLAG when `taken`; gives it back when dropped, on every way out.
// Only a compare-and-swap that succeeded makes a guard that holds it.
class BusyFlagGuard {
 public:
  BusyFlagGuard(BusyFlagGuard&& other) noexcept : taken_(std::exchange(other.taken_, false)) {}
  BusyFlagGuard& operator=(BusyFlagGuard&&) = delete;
  ~BusyFlagGuard() { release_busy_flag(); }

  bool taken() const { return taken_; }
  // Gives BUSY_FLAG back now when this guard holds it; otherwise does nothing.
  void release_busy_flag();

 private:
  explicit BusyFlagGuard(bool taken) : taken_(taken) {}
  friend BusyFlagGuard try_take_busy_flag();

  bool taken_;
};

// One compare-and-swap of BUSY_FLAG from false to true.
BusyFlagGuard try_take_busy_flag();

// What the new holder of BUSY_FLAG does first: clears GAME_FIRST_FLAG (its own
// downloads must not stop for the flag it waited under) and zeroes the progress.
void start_download_run(const BusyFlagGuard& holder);

// Up to 101 tries to take BUSY_FLAG. After each failed try it sets
// GAME_FIRST_FLAG and sleeps 100 ms on `clock`, so the longest wait is about 10.1 s.
BusyFlagGuard wait_for_busy_flag(Clock& clock);

// Percent 0..100 of the current download: min(received, total) * 100 / total,
// 0 while the total is 0. Never fails.
unsigned update_online_progress();

}  // namespace orvane
