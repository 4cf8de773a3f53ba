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

namespace orvane {

// The text after "--after-update=" in the first argument that starts so
// (program path included); nullopt when none does.
std::optional<std::string> after_update_arg(const std::vector<std::string>& args);

// Removes "<stem>.old-*" and "<stem>.update-*.tmp" beside the executable
// (links skipped). Returns how many matching entries could not be removed.
std::size_t cleanup_update_leftovers(const std::filesystem::path& exe_path);

// Calls cleanup_update_leftovers until it reports 0, at most 30 times, 2 s apart.
void retry_update_cleanup(const std::filesystem::path& exe_path, Clock& clock);

// Ends the application with code 0 after 300 ms, on a detached thread.
void spawn_delayed_exit(platform::Shell& shell, Clock& clock);

}  // namespace orvane
