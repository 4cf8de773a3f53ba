#pragma once
// Start-up helpers of the self-update: the after-update argument, removal of
// the files an update leaves beside the executable, and the delayed exit that
// follows a relaunch.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/shell.h"
#include "update/install.h"
#include "update/relaunch.h"  // after_update_arg

namespace orvane {

// What an update leaves behind: beside the executable "<stem>.old-*" and
// "<stem>.update-*.tmp" (the swap's moved-aside and temporary copies), and in
// the updates folder "previous-*.update-*.tmp" (an unfinished kept copy of
// the previous build). Each is removed as a file; links are skipped and not
// counted, and a folder of such a name is kept and counted. In the updates
// folder also the temporary ".tmpXXXXXX" of a state file's atomic write, as
// a plain file only (anything else of that name is neither removed nor
// counted). Returns how many matching entries remain.
// The pass holds the process's update guard and, with an updates folder, the
// update lock shared by every launcher process: while any install, rollback
// or online staging runs its copies match too, so the pass then removes
// nothing and counts one, and a retry looks again.
std::size_t cleanup_update_leftovers(const std::filesystem::path& exe_path,
                                     const std::optional<std::filesystem::path>& updates_dir,
                                     UpdateGuard& guard = process_update_guard());

// Calls cleanup_update_leftovers until it reports 0, at most 30 times, 2 s apart.
void retry_update_cleanup(const std::filesystem::path& exe_path,
                          const std::optional<std::filesystem::path>& updates_dir, Clock& clock,
                          UpdateGuard& guard = process_update_guard());

// Ends the application with code 0 after 300 ms, on a detached thread.
void spawn_delayed_exit(platform::Shell& shell, Clock& clock);

}  // namespace orvane
