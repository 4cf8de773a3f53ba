#include "patch/patch_lock.h"

#include <condition_variable>
#include <mutex>

namespace orvane {
namespace {

// A flag rather than a held mutex: the holder may be any thread, and a thread
// that already holds it must be refused like any other.
struct PatchBusy {
  std::mutex mutex;
  std::condition_variable released;
  bool busy = false;
};

PatchBusy& patch_busy() {
  static PatchBusy state;
  return state;
}

}  // namespace

std::optional<PatchLock> PatchLock::try_take() {
  PatchBusy& state = patch_busy();
  std::lock_guard guard(state.mutex);
  if (state.busy) return std::nullopt;
  state.busy = true;
  return PatchLock();
}

PatchLock PatchLock::take() {
  PatchBusy& state = patch_busy();
  std::unique_lock guard(state.mutex);
  state.released.wait(guard, [&] { return !state.busy; });
  state.busy = true;
  return PatchLock();
}

PatchLock::~PatchLock() { release(); }

PatchLock& PatchLock::operator=(PatchLock&& other) noexcept {
  if (this != &other) {
    release();
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

void PatchLock::release() noexcept {
  if (!std::exchange(owned_, false)) return;
  PatchBusy& state = patch_busy();
  {
    std::lock_guard guard(state.mutex);
    state.busy = false;
  }
  state.released.notify_all();
}

Result<PatchLock> take_patch_lock_or_refuse() {
  auto lock = PatchLock::try_take();
  if (!lock) return fail(std::string(kPatchBusyText));
  return std::move(*lock);
}

}  // namespace orvane
