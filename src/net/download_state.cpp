/*
 * Holds the busy flag, the request to let the game go first and the progress counters as shared
 * atomics, and hands the busy flag out as a move-only guard. A run takes the guard by one try or
 * by waiting, then passes it to start_download_run before it downloads.
 */
#include "net/download_state.h"

#include <algorithm>
#include <utility>

#include "core/result.h"

namespace orvane {

std::atomic<bool> BUSY_FLAG{false};
std::atomic<bool> GAME_FIRST_FLAG{false};
DownloadProgress DOWNLOAD_PROGRESS;

void BusyFlagGuard::release_busy_flag() {
  // Clearing taken_ first makes a second release, or the destructor after an early one, do
  // nothing; otherwise it could clear a flag that another holder has since taken.
  if (std::exchange(taken_, false)) BUSY_FLAG.exchange(false);
}

BusyFlagGuard try_take_busy_flag() {
  bool expected = false;
  return BusyFlagGuard(BUSY_FLAG.compare_exchange_strong(expected, true));
}

void start_download_run(const BusyFlagGuard& holder) {
  if (!holder.taken()) fatal("download state cleared without holding the busy flag");
  GAME_FIRST_FLAG.exchange(false);
  DOWNLOAD_PROGRESS.set(0, 0);
}

BusyFlagGuard wait_for_busy_flag(Clock& clock) {
  constexpr int tries = 101;
  constexpr std::chrono::milliseconds pause{100};
  for (int attempt = 1;; ++attempt) {
    BusyFlagGuard guard = try_take_busy_flag();
    if (guard.taken()) return guard;
    GAME_FIRST_FLAG.exchange(true);
    clock.sleep_for(pause);
    if (attempt == tries) return guard;  // not taken
  }
}

unsigned update_online_progress() {
  const std::uint64_t total = DOWNLOAD_PROGRESS.total.load(std::memory_order_relaxed);
  const std::uint64_t received = DOWNLOAD_PROGRESS.received.load(std::memory_order_relaxed);
  if (total == 0) return 0;
  // 128 bits: received * 100 must not wrap for totals near 2^64.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(std::min(received, total)) * 100;
  return static_cast<unsigned>(scaled / total);
}

}  // namespace orvane
