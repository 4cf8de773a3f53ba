#pragma once
// Patch descriptions (`orvane-patch.json` of a signed local patch folder, and
// the set the online synchronisation hands to the installation) and the
// checksum manifest the page compares a client folder against.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/signature.h"

namespace orvane {

namespace fs = std::filesystem;

struct Entry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const Entry&) const = default;
};

struct Manifest {
  std::uint32_t schema = 1;
  std::uint32_t build = 12340;
  std::vector<Entry> files;
  bool operator==(const Manifest&) const = default;
};

inline constexpr std::size_t kMaxPatchEntries = 16;
inline constexpr std::size_t kMaxManifestEntries = 10'000;

// The record by the reading rules (object or full array, duplicate keys refused); no patch rules.
Result<Manifest> parse_manifest(std::string_view text);
Json manifest_json(const Manifest& manifest);

// Checks the signature over the exact bytes first, then the description's rules.
Result<Manifest> load_patch_manifest(const PublicKey& key, std::string_view description, std::string_view signature);

struct LocalPatchFolder {
  fs::path folder;  // canonical
  Manifest manifest;
};

// Canonicalises the folder and verifies orvane-patch.json with orvane-patch.sig.
Result<LocalPatchFolder> open_local_patch_folder(const PublicKey& key, std::string_view folder);

struct ObservedFile {
  std::uint64_t size = 0;
  std::string sha256;
};
using ObservedFiles = std::map<std::string, ObservedFile>;  // keys in byte order

// Why a listed file could not be read: the system refused it (no rights on
// the file or a folder above it), or the read failed otherwise.
inline constexpr std::string_view kUnreadableNoRights = "no_rights";
inline constexpr std::string_view kUnreadableReadError = "read_error";

// What the check found, keyed by the entries' paths as written: the files it
// hashed, and those it could not read with why. A file it could not read
// does not end the check; a missing one is in neither.
struct ObservedFolder {
  ObservedFiles files;
  std::map<std::string, std::string_view> unreadable;
};

Result<ObservedFolder> hash_folder_against_manifest(std::string_view folder, const Manifest& manifest);

// The answer of the command: {"manifest": ..., "observed": {"build": null,
// "files": {...}, "unreadable": {path: why, ...}}}. A list or a client
// folder the system does not let it read: "manifest not readable", "folder
// not readable".
Result<Json> hash_install(std::string_view folder, std::string_view manifest_path);

bool is_hex_digest(std::string_view text);

}  // namespace orvane
