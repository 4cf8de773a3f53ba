#include "app/update_leftovers.h"

#include <optional>
#include <system_error>
#include <thread>

#include "core/boundary.h"
#include "core/files.h"
#include "core/result.h"
#include "core/text.h"

namespace orvane {

namespace fs = std::filesystem;

std::size_t cleanup_update_leftovers(const fs::path& exe_path, const std::optional<fs::path>& updates_dir,
                                     UpdateGuard& guard) {
  auto hold = guard.try_hold();
  if (!hold.owns_lock()) return 1;
  std::optional<UpdateLock> lock;
  if (updates_dir) {
    // The retrying clean-up may outlive the data folder (removed by the
    // player, or a test's folder): it must not make it again.
    auto taken = UpdateLock::try_take(*updates_dir, MakeFolder::only_itself);
    if (!taken && taken.error() == kUpdateBusy) return 1;
    // Without a usable updates folder no install can run: nothing to wait for.
    if (taken) lock.emplace(std::move(*taken));
  }
  std::size_t failed = 0;
  fs::path folder = exe_path.parent_path();
  std::string stem = exe_path.stem().string();
  if (!folder.empty() && !stem.empty() && is_valid_utf8(stem)) {
    failed += remove_named_entries(
        folder,
        [&stem](const std::string& name) {
          return name.starts_with(stem + ".old-") || (name.starts_with(stem + ".update-") && name.ends_with(".tmp"));
        },
        EntryKinds::all_but_links);
  }
  if (lock) {
    failed += remove_named_entries(
        *updates_dir,
        [](const std::string& name) {
          return name.starts_with("previous-") && name.ends_with(".tmp") && name.find(".update-") != std::string::npos;
        },
        EntryKinds::all_but_links);
    // A state file's temporary: every writer of update-state.json and
    // relaunch.json holds the lock, so none of them is being written now.
    failed += remove_named_entries(*updates_dir, is_atomic_write_temporary_name, EntryKinds::plain_files);
  }
  return failed;
}

void retry_update_cleanup(const fs::path& exe_path, const std::optional<fs::path>& updates_dir, Clock& clock,
                          UpdateGuard& guard) {
  for (int pass = 1; cleanup_update_leftovers(exe_path, updates_dir, guard) != 0 && pass < 30; ++pass)
    clock.sleep_for(std::chrono::seconds(2));
}

void spawn_delayed_exit(platform::Shell& shell, Clock& clock) {
  try {
    std::thread([&shell, &clock] {
      guarded("delayed exit thread", [&] {
        clock.sleep_for(std::chrono::milliseconds(300));
        shell.exit(0);
      });
    }).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

}  // namespace orvane
