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

// Removes "<stem>.old-*" and "<stem>.update-*.tmp" beside the executable
// (links skipped). Returns how many matching entries could not be removed.
// While an install or a rollback holds the guard its temporary copy matches
// too: the pass then removes nothing and counts one, so a retry looks again.
std::size_t cleanup_update_leftovers(const std::filesystem::path& exe_path,
                                     UpdateGuard& guard = process_update_guard());

// Calls cleanup_update_leftovers until it reports 0, at most 30 times, 2 s apart.
void retry_update_cleanup(const std::filesystem::path& exe_path, Clock& clock,
                          UpdateGuard& guard = process_update_guard());

// Ends the application with code 0 after 300 ms, on a detached thread.
void spawn_delayed_exit(platform::Shell& shell, Clock& clock);

}  // namespace orvane
