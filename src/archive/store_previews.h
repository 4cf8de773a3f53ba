#pragma once
// store_previews: preview pictures prepared outside the launcher for this very
// client installation. They lie in product-previews/<client revision>/ of the
// local data folder with a manifest; a picture reaches the page only when the
// manifest of the current revision lists it and the file's SHA-256 matches,
// so a set made for another installation, or a changed file, is never shown.
// Everything here only reads, and nothing survives a call.
#include <cstdint>
#include <filesystem>
#include <map>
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

inline constexpr std::size_t kMaxPreviewsPerCall = 128;
inline constexpr std::size_t kPreviewManifestCap = 131'072;
inline constexpr std::size_t kPreviewPictureCap = 2'097'152;
inline constexpr std::uint32_t kPreviewMaxSide = 1024;
inline constexpr std::size_t kPreviewLabelMaxBytes = 300;

struct PreviewIdentity {
  std::string kind;
  std::uint32_t id = 0;
};

struct PreviewEntry {
  std::string sha256;
  std::string label;
  std::string name;
  PreviewIdentity icon;
};

struct PreviewManifest {
  std::uint32_t schema_version = 0;
  std::string client_revision;
  std::map<std::string, PreviewEntry> images;  // by sku; a sku given twice keeps the later entry
};

// The manifest: an object or the array of its values, strict JSON (no byte
// order mark, no duplicate key within a record). Invalid: none.
std::optional<PreviewManifest> parse_previews_manifest(std::string_view bytes);

// SHA-256 over one line "<path lower-cased>|<size>|<mtime seconds>\n" per
// archive in search order; none without archives or when any archive has no
// size or time (or a time before 1970).
std::optional<std::string> compute_client_revision(const fs::path& client_folder);

// The `skus` argument: an array of texts.
Result<std::vector<std::string>> read_skus_argument(const Json& value);

// One element per sku, for the first 128: the checked picture or null.
Json load_preview_images(const std::vector<std::string>& skus, const PreviewManifest& manifest,
                         const fs::path& revision_folder);

// The command's body. The client folder's archive files are listed, and
// their metadata read, on the blocking pool `run_blocking` runs work on,
// within one wait for the call (client_archive_shelf's); when part of it does
// not answer in time, every entry is null. Failure: the local data folder's
// error text.
Result<Json> store_previews(const Context& ctx, const std::vector<std::string>& skus,
                            const ClientArchiveShelf::RunBlocking& run_blocking);

}  // namespace orvane
