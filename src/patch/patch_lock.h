#pragma once
// One patch operation at a time in the whole process. The local patch
// commands (main thread) and the online synchronisation (blocking pool) both
// rewrite the client's Data folder and the journal; whoever holds this lock
// owns both for the whole operation.
#include <mutex>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace orvane {

inline constexpr std::string_view kPatchBusyText = "Идёт другое скачивание — подожди";

class PatchLock {
 public:
  // Takes the lock without waiting: none when another operation holds it.
  static std::optional<PatchLock> try_take();
  // Takes the lock, waiting for the holder to finish (background work only).
  static PatchLock take();

  PatchLock(PatchLock&&) = default;
  PatchLock& operator=(PatchLock&&) = default;

 private:
  explicit PatchLock(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::mutex> lock_;
};

// try_take with the busy text as the failure, for the commands that change a client.
Result<PatchLock> take_patch_lock_or_refuse();

}  // namespace orvane
