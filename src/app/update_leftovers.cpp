#include "app/update_leftovers.h"

#include <system_error>
#include <thread>

#include "core/boundary.h"
#include "core/result.h"
#include "core/text.h"

namespace orvane {

std::size_t cleanup_update_leftovers(const std::filesystem::path& exe_path, UpdateGuard& guard) {
  namespace fs = std::filesystem;
  auto hold = guard.try_hold();
  if (!hold.owns_lock()) return 1;
  fs::path folder = exe_path.parent_path();
  std::string stem = exe_path.stem().string();
  if (folder.empty() || stem.empty() || !is_valid_utf8(stem)) return 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t failed = 0;
  // increment(ec): a folder that changes or fails mid-walk must not throw.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::string name = utf8_lossy(entry.path().filename().string());
    bool old_copy = name.starts_with(stem + ".old-");
    bool partial = name.starts_with(stem + ".update-") && name.ends_with(".tmp");
    if (!old_copy && !partial) continue;
    std::error_code link_ec;
    if (entry.is_symlink(link_ec) || link_ec) continue;
    std::error_code remove_ec;
    if (!fs::remove(entry.path(), remove_ec) || remove_ec) ++failed;
  }
  if (ec) ++failed;  // the walk stopped early: the next pass looks again
  return failed;
}

void retry_update_cleanup(const std::filesystem::path& exe_path, Clock& clock, UpdateGuard& guard) {
  for (int pass = 1; cleanup_update_leftovers(exe_path, guard) != 0 && pass < 30; ++pass)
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
