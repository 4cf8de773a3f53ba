#pragma once
// The patch set the server publishes on the product site under
// /patch/client/: the signed description client-patch.json with its detached
// signature client-patch.sig, and the archives beside them. Nothing here
// touches a client: every refusal ends the online run before any file changes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "core/signature.h"
#include "patch/patch_diagnostics.h"

namespace orvane {

namespace remote_patch_text {
inline constexpr std::string_view unsupported = "Описание патча сервера не поддерживается";
inline constexpr std::string_view damaged = "Описание патча сервера повреждено";
inline constexpr std::string_view wrong_build = "Патч сервера собран не для клиента 3.3.5a (12340)";
inline constexpr std::string_view foreign_file = "Патч сервера пытается изменить чужой файл — отклонено";
inline constexpr std::string_view signature_missing = "Подпись патча не найдена — файлы клиента не изменены";
inline constexpr std::string_view signature_refused = "Подпись патча сервера не подтверждена — файлы не изменены";
}  // namespace remote_patch_text

inline constexpr std::string_view kRemotePatchProduct = "orvane-kell-client-patch";
inline constexpr std::uint64_t kMaxRemoteArchiveSize = 268'435'456;  // 256 MiB
inline constexpr std::uint64_t kRemoteDescriptionLimit = 65'536;

struct RemoteFile {
  std::string name;  // "patch-A.MPQ" or "ruRU/patch-ruRU-A.MPQ"
  std::uint64_t size = 0;
  std::string sha256;
  std::string version;
  bool operator==(const RemoteFile&) const = default;
};

struct RemoteManifest {
  std::uint32_t schema = 1;
  std::string product;
  std::uint32_t build = 12340;
  std::string version;
  std::vector<RemoteFile> files;
  bool operator==(const RemoteManifest&) const = default;
};

// "https://<host>/patch/client/": the folder of the description and the archives.
std::string patch_base_url(std::string_view product_host);

// The URL rule of every download of the online run: the base URL followed by
// the description, its signature or an allowed archive name (with or without
// its locale folder), byte for byte.
bool is_allowed_patch_url(std::string_view product_host, std::string_view url);

// One download below the patch base URL with the rule above; the response
// status lands in `where`.
Result<std::string> download_patch_file(const Context& ctx, std::string_view file_part, std::uint64_t limit,
                                        PatchDiagnostics& where);

// Verifies the signature over the exact bytes, and only then reads the
// description and checks every rule.
Result<RemoteManifest> verify_remote_manifest(const PublicKey& key, std::string_view description,
                                              std::string_view signature);

// Fetches, verifies and checks the published description (stages "manifest",
// "signature", "verify" in `where`). None: the server publishes no description (404).
Result<std::optional<RemoteManifest>> fetch_remote_manifest(const Context& ctx, PatchDiagnostics& where);

}  // namespace orvane
