#pragma once
// Patch archive names and where they land in a client. Patches may only ever
// write archives in the client's Data folder or one of its locale folders:
// every path a description, the journal or a manifest carries passes through
// these byte rules (ASCII case folding only) before anything is touched.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/text.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 10> kClientLocales = {
    "enUS", "enGB", "ruRU", "deDE", "frFR", "esES", "esMX", "koKR", "zhCN", "zhTW"};

// Remote file names of an online description: "patch-X.MPQ" or "L/patch-L-X.MPQ", exact case.
bool is_allowed_patch_name(std::string_view name);

// Patch paths of a local description, the journal and a manifest:
// data/patch-c.mpq or data/L/patch-L-c.mpq, case ignored, "\" counts as "/".
bool is_patch_archive_path(std::string_view path);

// The locale of a data/L/patch-L-c.mpq path, as written in the locale table.
std::optional<std::string_view> patch_path_locale(std::string_view path);

// The path with "/" separators when it is a safe relative path, else none.
std::optional<std::string> split_patch_path(std::string_view path);

// Where a patch path lands in the client: a path to write, or skip (the
// client has no folder for the archive's locale). Fixed names (Data, the
// locale folder, the archive) are looked up ignoring ASCII case, as the
// client's own file system does on Windows.
struct SkipTarget {};
using ClientTarget = std::variant<fs::path, SkipTarget>;
Result<ClientTarget> resolve_client_target(const fs::path& client, std::string_view safe_path);

// The canonical source file of a patch path inside a canonical patch folder;
// every component is tested for links before canonicalisation.
Result<fs::path> resolve_patch_source(const fs::path& folder, std::string_view safe_path);

// True when the path's metadata can be read, following links.
bool path_exists(const fs::path& path);

// True when `inner` lies below `folder`, component by component.
bool lies_inside(const fs::path& inner, const fs::path& folder);

// What the path itself is, links not followed.
enum class PathKind { missing, link, folder, file, other };
PathKind path_kind(const fs::path& path);

// Metadata following links: the size of a regular file, none otherwise.
std::optional<std::uint64_t> regular_file_size(const fs::path& path);

// The parts of a text split at "/" or "\", last part first.
std::vector<std::string_view> rsplit_next(std::string_view text);

// At most the first n Unicode scalar values of a UTF-8 text.
std::string take_chars(std::string_view text, std::size_t n);

// The entry of `folder` named `name`: the exact name when it exists, else the
// first entry (in byte order) equal ignoring ASCII case, else folder/name.
fs::path child_ignoring_case(const fs::path& folder, std::string_view name);


// The path with its extension replaced (".ext" appended when it has none).
fs::path with_extension(const fs::path& path, std::string_view extension);

}  // namespace orvane
