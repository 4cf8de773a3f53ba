#pragma once
// The patch journal: client/OrvaneKell/patch-state.json records every change a
// patch installation makes, before it is made, so that removal, verification
// and repair work from it alone.
//
// Crash contract of save_patch_state: the new journal is written to
// patch-state.tmp, flushed, renamed over patch-state.json and the service
// folder is flushed before it returns. After an application crash or a power
// loss the journal holds either the previous or the new version, whole; a
// leftover patch-state.tmp may remain and is overwritten by the next save.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/client_files_lock.h"
#include "core/json.h"
#include "core/result.h"
#include "patch/patch_files.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::size_t kPatchFileCap = 1'048'576;

struct Installed {
  std::string path;                   // patch path as the description wrote it
  std::optional<std::string> backup;  // client-relative "OrvaneKell/backup-S/name", none for a new file
  std::optional<std::string> sha256;  // digest the placed file must have, lower case
  bool operator==(const Installed&) const = default;
};

struct PatchState {
  std::uint64_t installed_at = 0;
  bool complete = false;
  std::vector<Installed> files;
  bool operator==(const PatchState&) const = default;
};

fs::path service_dir(const fs::path& client);
fs::path patch_state_path(const fs::path& client);

// Ok when the folder is missing or a real folder; refuses a link or a non-folder.
Status check_service_dir(const fs::path& folder);

// A small file of a patch folder or the journal: a regular file, no link, at most 1 MiB.
Result<std::string> read_patch_file(const fs::path& path);

// The journal, or none when it is missing, unreadable or damaged in any way.
std::optional<PatchState> load_patch_state(const fs::path& client);
Result<PatchState> parse_patch_state(std::string_view text);

// Replaces the journal whole (see the crash contract above). Does not create the service folder.
Status save_patch_state(const fs::path& client, const PatchState& state, PatchFiles& files = system_patch_files());

Json patch_state_json(const PatchState& state);
std::string serialize_patch_state(const PatchState& state);       // compact, as the page gets it
std::string patch_state_file_text(const PatchState& state);       // two-space layout of the file

}  // namespace orvane
