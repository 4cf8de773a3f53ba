#include "patch/patch_lock.h"

namespace orvane {
namespace {

std::mutex& patch_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::optional<PatchLock> PatchLock::try_take() {
  std::unique_lock lock(patch_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return PatchLock(std::move(lock));
}

PatchLock PatchLock::take() { return PatchLock(std::unique_lock(patch_mutex())); }

Result<PatchLock> take_patch_lock_or_refuse() {
  auto lock = PatchLock::try_take();
  if (!lock) return fail(std::string(kPatchBusyText));
  return std::move(*lock);
}

}  // namespace orvane
