#include "app/update_leftovers.h"

#include <optional>
#include <system_error>
#include <thread>

#include "core/boundary.h"
#include "core/files.h"
#include "core/result.h"
#include "core/text.h"

namespace orvane {

namespace {

namespace fs = std::filesystem;

// Removes the folder's entries whose names (as text) `matches` accepts, each
// as a file: links skipped and not counted, anything that cannot be removed
// (a folder among them) counted. A folder that cannot be listed counts nothing.
template <class Matches>
std::size_t remove_matching(const fs::path& folder, Matches matches) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t failed = 0;
  // increment(ec): a folder that changes or fails mid-walk must not throw.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (!matches(utf8_lossy(entry.path().filename().string()))) continue;
    std::error_code link_ec;
    if (entry.is_symlink(link_ec) || link_ec) continue;
    if (!remove_file_path(entry.path())) ++failed;
  }
  if (ec) ++failed;  // the walk stopped early: the next pass looks again
  return failed;
}

}  // namespace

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
    failed += remove_matching(folder, [&stem](const std::string& name) {
      return name.starts_with(stem + ".old-") || (name.starts_with(stem + ".update-") && name.ends_with(".tmp"));
    });
  }
  if (lock) {
    failed += remove_matching(*updates_dir, [](const std::string& name) {
      return name.starts_with("previous-") && name.ends_with(".tmp") && name.find(".update-") != std::string::npos;
    });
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
