#pragma once
// store_icons: in-game icons of the player's own verified client as PNG data
// URLs for the store. The icon's texture name comes from the client's DBC
// tables, the texture from its archives; each rendered PNG is kept in a
// per-client cache folder so a repeat view costs one file read. Whatever keeps
// one icon from being shown makes that entry null; only an unusable argument
// or local data folder fails the call.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/client_archives.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxIconsPerCall = 128;
// A cached icon larger than this is not one we wrote (a 1024×1024 RGBA PNG
// stays well below it): it counts as not cached.
inline constexpr std::size_t kIconCacheFileCap = 8 * 1024 * 1024;

// The largest icon texture that is read out of the archives. A 1,024 × 1,024
// BLP2 (the largest a texture may be) with all eleven mip levels in its
// largest form, 4 bytes a pixel, and its header and palette takes 5,593,576
// bytes. A texture entry that claims more is no icon: it is refused before
// anything of it is read or inflated, like a damaged entry, so a copy in a
// later archive may still answer.
inline constexpr std::uint32_t kMaxIconTextureBytes = 6 * 1024 * 1024;

// One requested icon: kind "item" (an item display id), "spell" (a spell icon
// id) or "cast" (a spell id, whose icon is used), and the record id.
struct IconRequest {
  std::string kind;
  std::uint32_t id = 0;
};

// The `requests` argument: an array of {kind, id} records (or [kind, id] arrays).
Result<std::vector<IconRequest>> read_icon_requests(const Json& value);

// local data folder / icon-cache / the first 16 hex digits of the SHA-256 of
// the client folder text. The exact text: folders whose names differ only in
// letter case are different folders here, and keep different caches.
fs::path icon_cache_dir(const fs::path& local_data_dir, std::string_view client_folder);

// "Interface\Icons\<name>.blp" for a DBC icon text, or none when the name
// part is not 1 to 96 letters, digits, '_', '-' or blanks.
std::optional<std::string> icon_texture_path(std::string_view icon_text);

// The command's body: one entry (a data URL or null) for each of the first 128
// requests. Cached icons are read, and missing ones rendered, several at a
// time on threads of the call's own; every read of the client folder (the
// listing, the archive files' metadata, opens, headers and tables, the icon
// tables and textures stored in them) runs on the blocking pool
// `run_blocking` runs work on, within one wait for the call. Icons rendered
// while a read did not answer in time are answered but not cached.
// Failure: the local data folder's error text.
Result<Json> store_icons(const Context& ctx, const std::vector<IconRequest>& requests,
                         const ClientArchiveShelf::RunBlocking& run_blocking);

// Lets go of the archives the process keeps for icon calls (the game is
// starting, and needs the memory more); each closes once the last call that
// reads it ends, and the next call opens them again.
void let_go_of_icon_archives();

// let_go_of_icon_archives once no call has taken the archives for a minute by
// `clock` (the one of the calls' context). Answers when to look again while
// archives are kept, none when nothing is kept.
std::optional<std::chrono::steady_clock::time_point> let_go_of_idle_icon_archives(Clock& clock);

// Returns once the process keeps archives for icon calls, at once when it does.
void wait_for_kept_icon_archives();

// Opens the archive files the icon calls judge from now on with `opener`
// (ArchiveFile::open until a test puts in a slow or stuck one); answers the
// opener it replaces.
ClientArchiveShelf::Opener set_icon_archive_opener(ClientArchiveShelf::Opener opener);
// Reads the client folders with `reads` from now on (as they are until a
// test slows some of them); answers the reads it replaces.
ClientArchiveShelf::Reads set_icon_archive_reads(ClientArchiveShelf::Reads reads);

// Reads a cache file of at most kIconCacheFileCap bytes. Only a regular file
// under the name itself counts: a link is not followed (a link planted in the
// cache could otherwise hand any file the user can read to the page as an
// "icon"), and a folder, FIFO or device is refused without waiting.
// Failures: os_error_text, or "file too large".
Result<std::string> read_icon_cache_file(const fs::path& path);

// Writes a cache file that gets its name only once whole (an unnamed file
// linked in, or a temporary beside it renamed over an existing one), so a
// reader (or a later call after an application crash) sees the whole old
// file, the whole new one or none. Not flushed to disk: a flush costs about
// 5 ms a file here (most of a cold call of 128 icons), while a power loss in
// the seconds after a first render at worst leaves an empty file, which shows
// as that one icon's placeholder until the cache folder is deleted.
Status write_icon_cache_file(const fs::path& target, std::string_view bytes);

}  // namespace orvane
