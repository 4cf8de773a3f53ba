#pragma once
// One patch operation at a time in the whole process. The local patch
// commands (main thread) and the online synchronisation (blocking pool) both
// rewrite the client's Data folder and the journal; whoever holds this lock
// owns both for the whole operation.
#include <optional>
#include <string_view>

#include <utility>

#include "core/client_files_lock.h"
#include "core/result.h"

namespace orvane {

inline constexpr std::string_view kPatchBusyText = kClientBusyText;

class PatchLock {
 public:
  // Takes the lock without waiting: none when another operation holds it.
  static std::optional<PatchLock> try_take();
  // Takes the lock, waiting for the holder to finish (background work only).
  static PatchLock take();

  PatchLock(PatchLock&& other) noexcept : owned_(std::exchange(other.owned_, false)) {}
  PatchLock& operator=(PatchLock&& other) noexcept;
  PatchLock(const PatchLock&) = delete;
  ~PatchLock();

 private:
  PatchLock() : owned_(true) {}
  void release() noexcept;
  bool owned_;
};

// try_take with the busy text as the failure, for the commands that change a
// client (which then also take the client's ClientFilesLock).
Result<PatchLock> take_patch_lock_or_refuse();

}  // namespace orvane
