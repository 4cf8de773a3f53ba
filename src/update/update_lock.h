#pragma once
// One self-update at a time across launcher processes (the shell is not
// single-instance: two windows both run the background install at start).
// An install, a rollback, the staging of an online update, the write of the
// relaunch marker and the start-up clean-up of update leftovers each hold
// this lock for their whole file work, so no writer renames another's
// half-written copy over the launcher and no clean-up removes a copy or a
// state file's temporary that is still being written.
//
// The lock is an exclusive advisory lock (flock) on updates/update.lock in
// the launcher's local data folder. Every take opens the file anew, so two
// takes in one process exclude each other as two processes do. The kernel
// drops it when its holder exits, whatever way it ends: a crash never leaves
// the update locked.
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/fd.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

// The refusal while another install, rollback or download holds the update.
inline constexpr std::string_view kUpdateBusy = "Обновление уже скачивается — подожди";
inline constexpr std::string_view kUpdateLockName = "update.lock";

// What a take may create when the updates folder is missing.
enum class MakeFolder {
  with_parents,  // the folder and any missing folder above it
  only_itself,   // the folder alone: a data folder that is gone stays gone
};

class UpdateLock {
 public:
  // Takes the lock without waiting. Creates the updates folder when missing
  // (as `make` allows); refuses a lock file that is a link or not a regular
  // file. Failures: kUpdateBusy while another holder has it, "Нет доступа к
  // папке данных лаунчера" otherwise.
  static Result<UpdateLock> try_take(const fs::path& updates_dir, MakeFolder make = MakeFolder::with_parents);

 private:
  // Closing the only descriptor of the open file drops the lock.
  explicit UpdateLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace orvane
