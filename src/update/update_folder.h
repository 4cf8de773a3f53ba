#pragma once
// The signed update description and the update folder that carries a new
// launcher build: `orvane-update.json`, its detached signature
// `orvane-update.sig` and the executable the description names. Everything
// here only reads; the swap itself lives with the replacement code.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/signature.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::string_view kUpdateProduct = "orvane-kell-launcher";
inline constexpr std::uint64_t kMaxUpdateExecutableSize = 209'715'200;  // 200 MiB
inline constexpr std::string_view kUpdateDescriptionName = "orvane-update.json";
inline constexpr std::string_view kUpdateSignatureName = "orvane-update.sig";
inline constexpr std::string_view kUpdateFileChanged = "Файл обновления изменён — отклонено";

struct UpdateManifest {
  std::uint32_t schema = 1;
  std::string product;
  std::string version;
  std::string file;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> url;
  bool operator==(const UpdateManifest&) const = default;
};

struct VersionTriplet {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const VersionTriplet&) const = default;
};

// How the executable's file name reads on each system. A Windows build is
// "<name>.exe" (ending compared ignoring ASCII case); a Linux build has no
// suffix, so a Linux launcher refuses a name ending in ".exe" and never
// installs a Windows build over itself. Either way: 1 to 64 bytes of ASCII
// letters, digits, '.', '_', '-', not beginning with '.'.
enum class ExecutableNaming { windows_exe, unix_plain };
#ifdef _WIN32
inline constexpr ExecutableNaming kThisSystemNaming = ExecutableNaming::windows_exe;
#else
inline constexpr ExecutableNaming kThisSystemNaming = ExecutableNaming::unix_plain;
#endif
bool is_update_file_name(std::string_view name, ExecutableNaming naming = kThisSystemNaming);

// Three '.'-separated numbers, white space trimmed at both ends; each part 1
// to 6 ASCII digits, optionally after one '+'. Leading zeros allowed.
std::optional<VersionTriplet> parse_version_triplet(std::string_view text);

// Signature first (over the exact bytes), then shape, product, the file rules
// and finally "newer than the running version". Answers the player's text.
Result<UpdateManifest> parse_update_manifest(const PublicKey& key, std::string_view description,
                                             std::string_view signature, std::string_view running_version);

struct VerifiedUpdate {
  UpdateManifest manifest;
  fs::path executable;  // the canonical folder joined with `file`
};

// Whether verify_update_folder reads the executable through for its digest,
// or leaves that to a caller that checks exactly the bytes it copies (the
// install, which so reads the executable once instead of twice).
enum class ExecutableDigest { check, left_to_copy };

// A folder on this computer whose description verifies and whose executable
// matches the description's size and (unless left to the copy) digest.
Result<VerifiedUpdate> verify_update_folder(const PublicKey& key, const fs::path& folder,
                                            std::string_view running_version,
                                            ExecutableDigest digest = ExecutableDigest::check);

// A small file (at most 64 KiB, not a link or folder) whose failures read
// "<label>: файл не найден" / "<label>: файл повреждён" / "<label>: файл не читается".
Result<std::string> read_labeled_file(const fs::path& path, std::string_view label);

// Lower-case hexadecimal SHA-256 streamed in 8 KiB pieces; none when unreadable.
std::optional<std::string> sha256_update_file(const fs::path& path);

// True only for a present digest of the expected length equal to it ignoring ASCII case.
bool sha256_matches(const std::optional<std::string>& digest, std::string_view expected);

// The path itself (not followed) is a symbolic link; false when it cannot be examined.
bool is_symlink_path(const fs::path& path);

}  // namespace orvane
