#pragma once
// The only operations that change client files for a server patch: the
// journaled installation with a backup of every replaced archive, rollback
// and removal by the journal, verification, and repair from the same set.
//
// Two promises hold throughout: nothing in the client is touched before every
// source file has been checked against its size and digest, and every change
// is in the journal, on disk, before it is made.
//
// Crash contract (application crash or power loss at any point): each target
// holds either its original or its patch content, never a mix. In detail:
//  - a backup copy is flushed, and its folder too, before the journal names it;
//  - the journal is written through a flushed temporary file and a rename,
//    and its folder flushed, before the file it records is touched;
//  - a patch file is written to "<target>.orvanekell-tmp", flushed, compared
//    with its digest and only then renamed over the target, whose folder is
//    flushed afterwards.
// So removal (rollback by the journal) always finds what it needs to put the
// original files back. Cost: every source is hashed once before any change
// (the sources side by side on the hashing pool) and every copy once more
// after writing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/thread_pool.h"
#include "patch/journal.h"
#include "patch/manifest.h"
#include "patch/patch_files.h"

namespace orvane {

namespace fs = std::filesystem;

// An archive of an installation or repair: where it comes from and where it goes.
struct PlannedFile {
  fs::path source;
  Entry entry;
  fs::path target;
};

// An archive of a set planned against a client (online synchronisation).
struct PlannedTarget {
  fs::path target;
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
};

// Lower-case hexadecimal SHA-256 of a file read in kPatchHashPiece pieces, or the I/O error.
Result<std::string> sha256_patch_file(const fs::path& path);
// Files hashed at once by the commands that check a set of files: one per
// core, at most kMaxFilesHashedAtOnce. Each is streamed in pieces of a
// quarter MiB, so the files hashed at once hold no more than the one 1 MiB
// read of a file hashed alone, whatever the file sizes.
inline constexpr std::size_t kMaxFilesHashedAtOnce = 4;
inline constexpr std::size_t kPatchHashPiece = (std::size_t{1} << 20) / kMaxFilesHashedAtOnce;
std::size_t hashing_width();

// check(i) for every i in [0, count) on the hashing pool; result i in slot i.
template <class Check>
auto check_files_in_parallel(std::size_t count, Check check) {
  return map_in_parallel(count, hashing_width(), std::move(check));
}

// Size (following links) and digest equal the entry's; the digest compared ignoring ASCII case.
bool file_matches(const fs::path& path, const Entry& entry);
// What a file of the client holds against a digest: the same bytes, other
// bytes (or no regular file there, or a link), or bytes the player's rights
// keep from the launcher (which say nothing about the file itself).
enum class FileCheck { matches, differs, not_readable };
FileCheck check_file_digest(const fs::path& path, std::string_view digest);
// A regular file, no link, whose digest equals the given one ignoring ASCII case.
bool file_still_matches(const fs::path& path, std::string_view digest);

// The temporary copy of a target: "<target without extension>.orvanekell-tmp".
fs::path temp_copy_path(const fs::path& target);

// Deletes a leftover temporary copy; refuses a link or a folder at that path.
Status remove_stale_temp(const fs::path& temp, PatchFiles& files = system_patch_files());

// Copies the source beside the target, flushes it, checks it against the
// entry (when given) and renames it over the target.
Status place_file_atomically(const fs::path& source, const fs::path& target, const Entry* entry,
                             PatchFiles& files = system_patch_files());

// Installs the entries from a canonical source folder into a canonical client
// folder; on failure rolls back by itself. Answers the complete journal.
Result<PatchState> install_patch_files(const fs::path& client, const fs::path& source_folder,
                                       const std::vector<Entry>& entries, std::uint64_t seconds,
                                       PatchFiles& files = system_patch_files());

// The journaled loop of an installation. The records written so far stay in
// `written` for the rollback when it fails.
Result<PatchState> install_with_journal(const std::vector<PlannedFile>& planned, std::string_view backup_folder,
                                        const fs::path& client, std::vector<Installed>& written,
                                        std::uint64_t seconds, PatchFiles& files = system_patch_files());

// Undoes the records from the last to the first; every record is tried.
Status rollback_patch(const fs::path& client, const std::vector<Installed>& records,
                      PatchFiles& files = system_patch_files());

// Rolls the installed patch back by its journal and deletes the journal.
// Answers the number of journal records. Refused before any change when the
// player's rights would stop it part way; when a step fails after others,
// the journal keeps, as unfinished, the records not undone.
Result<std::uint64_t> remove_installed_patch(const fs::path& folder, PatchFiles& files = system_patch_files());

// The journal paths whose files are missing or changed (every path of an incomplete journal).
Result<std::vector<std::string>> verify_installed_patch(const fs::path& folder);

// The journal paths by verdict, in journal order: missing or changed (every
// path of an incomplete journal), or not readable by the player's rights.
struct InstalledPatchCheck {
  std::vector<std::string> damaged;
  std::vector<std::string> unreadable;
};
Result<InstalledPatchCheck> check_installed_patch(const fs::path& folder);

// The journal says an installation or removal stopped part way: the client
// holds part of a set, which the game must not be started on.
bool installed_patch_is_partial(const fs::path& folder);

// Places the damaged archives again from a verified set of the same version.
Result<std::uint64_t> repair_installed_patch(const fs::path& client, const std::vector<Installed>& records,
                                             const std::vector<std::string>& damaged, const fs::path& source_folder,
                                             const std::vector<Entry>& entries,
                                             PatchFiles& files = system_patch_files());

Result<std::vector<PlannedTarget>> plan_patch_files(const fs::path& client, const std::vector<Entry>& entries);
bool all_records_planned(const std::vector<Installed>& records, const std::vector<Entry>& entries);

// Copies the installed archives that still match the journal into the staging
// folder (each at staging/<patch path>); none when any of them cannot be saved.
std::optional<Manifest> save_current_patch_files(const fs::path& client, const std::vector<Installed>& records,
                                                 const fs::path& staging, PatchFiles& files = system_patch_files());

// Installs again what save_current_patch_files saved; none when nothing was saved or it fails.
std::optional<PatchState> restore_previous_patch(const std::optional<Manifest>& saved, const fs::path& staging,
                                                 const fs::path& client, std::uint64_t seconds,
                                                 PatchFiles& files = system_patch_files());

Status backup_dir_error(const Status& created);

// The backup copy a journal record names, only when its text is
// "OrvaneKell/backup-<digits>/<name>" and neither the service folder, the
// backup folder nor the copy is a link. The copy itself may be missing.
std::optional<fs::path> journal_backup_copy(const fs::path& client, std::string_view backup);

}  // namespace orvane
