#pragma once
// File helpers every module uses: capped reads, link tests, whole-file and
// atomic writes, and the operating system's error text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::size_t kSmallFileCap = 65'536;

// "<message> (os error N)", the form in which system errors reach the page and the log.
std::string os_error_text(int error_number);

// The error code at the end of an os_error_text; none for any other text.
std::optional<int> os_error_number(std::string_view text);

// True for an error code by which the system refused a write for good: no
// rights (whatever a retry does) or a read-only file system. A full disk is
// not one: space can be freed.
bool is_write_refusal(int error_number);

// True for an error code by which the system refused a read: no rights on the
// file or on a folder above it.
bool is_read_refusal(int error_number);

// True for an error code of a full file system: no room left, or the user's
// quota spent. Freeing space mends it.
bool is_disk_full(int error_number);

// Reads a regular file, following links, of at most `cap` bytes. Reads no more
// than cap+1 bytes whatever the metadata says, so a growing file or a device
// cannot make it read without bound; a FIFO or other special file is refused
// without blocking. Larger: "file too large". Other failures: os_error_text.
Result<std::string> read_capped(const fs::path& path, std::size_t cap);

// Streams a regular file, following links, to `take` in pieces of at most
// `piece` bytes; a FIFO or other special file is refused without blocking.
// Failures: os_error_text ("Invalid argument" for a special file).
Status read_in_pieces(const fs::path& path, std::size_t piece, const std::function<void(std::string_view)>& take);

// The size of a regular file and its last `max` bytes, never through a link;
// a FIFO or other special file is refused without blocking. Reads at most
// `max` bytes however large the file is. Failures: os_error_text.
struct FileTail {
  std::uint64_t size = 0;
  std::string bytes;
};
Result<FileTail> read_file_tail(const fs::path& path, std::size_t max);

// Appends the bytes to a regular file, created when missing; a link, FIFO or
// other special file is refused without blocking. Failures: os_error_text.
Status append_to_file(const fs::path& path, std::string_view bytes);

// read_capped with 64 KiB, the bytes decoded as UTF-8 with each invalid
// sequence replaced by U+FFFD.
Result<std::string> read_small_text_file(const fs::path& path);

// The path's own metadata (links not followed): true for a symbolic link.
// Any failure, a missing path included, is "file not found".
Result<bool> is_link(const fs::path& path);

// Creates or truncates the file and writes all bytes, in place (not atomic).
Status write_file_all(const fs::path& path, std::string_view bytes);

// Creates a new file and writes all bytes. Fails when anything of that name
// exists (a link included: none is followed). Failures: the system error text.
Status write_new_file(const fs::path& path, std::string_view bytes);

Status remove_file_path(const fs::path& path);

// Replaces the target's whole content atomically: the bytes go to a new
// temporary file ".tmpXXXXXX" beside the target, which is flushed to disk and
// renamed over the target; the folder is flushed after the rename.
// Crash contract: after an application crash or power loss the target holds
// either its old or its new content, never a mix; a leftover temporary file
// may remain. An existing target's permission bits are kept; a target whose
// mode bits deny its owner writing (a file made read-only on purpose) is
// refused with "Permission denied", decided by the bits alone so that a
// process that may write anything is refused too.
// Failures: the system error text of the failed step; the target is untouched
// and the temporary file removed.
Status replace_file_atomic(const fs::path& target, std::string_view bytes);

// The name replace_file_atomic gives its temporary file: the prefix and
// kAtomicTemporaryRandomLength ASCII letters or digits. What a crash at the
// wrong moment leaves beside the target.
inline constexpr std::string_view kAtomicTemporaryPrefix = ".tmp";
inline constexpr std::size_t kAtomicTemporaryRandomLength = 6;
bool is_atomic_write_temporary_name(std::string_view name);

// replace_file_atomic with the one failure text "config write failed".
Status write_file_atomic(const fs::path& target, std::string_view bytes);

// The folder's entries sorted by name, so every walk sees the same order.
// Failure to open the folder: the system error text.
Result<std::vector<fs::path>> list_folder_sorted(const fs::path& folder);

// The running program's own executable, as the system reports it.
std::optional<fs::path> current_executable_path();

// A name that opens the image the running program was started from, even
// after the file at its path has been replaced or removed.
std::optional<fs::path> current_executable_image();

// Copies a regular file of at most `cap` bytes to a new file `to` (an
// existing `to` is refused) with the source's permission bits. The copy and
// its folder are flushed before it returns, so a journal that names the copy
// afterwards never names an empty or missing file after a power loss. Links
// are followed at `from`, never at `to`. Failures: read_capped's or the
// system error text; a partial copy is removed.
Status copy_file_synced(const fs::path& from, const fs::path& to, std::size_t cap);

// Flushes a folder's entries (after a rename or create inside it).
Status sync_folder(const fs::path& folder);

// Opens a regular file for reading, following links, and closes it again:
// whether this process may read it. A FIFO or other special file is refused
// without blocking. Failures: os_error_text.
Status check_readable(const fs::path& path);

// Whether this process may create, rename and remove entries in the folder
// (write and search rights, a file system that takes writes), decided by the
// system for the process's effective user. Failures: os_error_text.
Status check_writable_folder(const fs::path& folder);

}  // namespace orvane
