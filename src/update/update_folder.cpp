/*
 * Decides whether a signed description and the folder carrying it may be installed over the
 * running version. parse_update_manifest judges the description alone and also serves the online
 * download, which has no folder yet. verify_update_folder first settles where the folder really
 * lies, then reads the description and signature, passes them to parse_update_manifest, and only
 * then compares the executable with the accepted manifest. Refusals come back as text for the
 * player.
 */
#include "update/update_folder.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <system_error>
#include <variant>

#include "core/digest.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"

namespace orvane {
namespace {

constexpr std::string_view kDamaged = "Описание обновления повреждено";
constexpr std::string_view kNotLocal = "Обновление ставится только из папки на этом компьютере";
constexpr std::string_view kFolderMissing = "Папка обновления не найдена";
constexpr std::size_t kHashPiece = 8'192;

// One '.'-separated part of a version text: its number, invalid, or the end of the parts.
struct EndOfParts {};
struct InvalidPart {};
using VersionPart = std::variant<std::uint32_t, InvalidPart, EndOfParts>;

// Hands out the parts of a version text one by one. An absent rest_ means the text is used up,
// while an empty one means a part is still due: "1.2" gives 1, 2 and the end, but "1.2." gives 1,
// 2 and an invalid part.
class VersionParts {
 public:
  explicit VersionParts(std::string_view text) : rest_(text) {}

  VersionPart next() {
    if (!rest_) return EndOfParts{};
    std::string_view text = *rest_;
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    // Without a dot, the part above is the whole remainder and rest_ becomes absent, so the next
    // call reports the end.
    rest_ = dot == std::string_view::npos ? std::nullopt : std::optional(text.substr(dot + 1));
    return parse_part(part);
  }

 private:
  static VersionPart parse_part(std::string_view part) {
    // The limit counts a leading '+', so "+12345" passes and "+123456" does not. Six digits reach
    // 999999 at most, which keeps the sum below from overflowing 32 bits.
    if (part.empty() || part.size() > 6) return InvalidPart{};
    std::string_view digits = part.starts_with('+') ? part.substr(1) : part;
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
      return InvalidPart{};
    std::uint32_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    return value;
  }

  std::optional<std::string_view> rest_;
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Checks only that the fields are present and of the right type; their values are judged by the
// caller. `url` may be absent here, since a folder update does not need it, while
// check_update_manifest insists on it.
Result<UpdateManifest> read_manifest_shape(std::string_view description) {
  Json value = TRY(parse_json_strict(description));
  Record record =
      TRY(Record::open(value, "UpdateManifest", {"schema", "product", "version", "file", "size", "sha256", "url"}));
  UpdateManifest manifest;
  manifest.schema = TRY(record.required<std::uint32_t>("schema"));
  manifest.product = TRY(record.required<std::string>("product"));
  manifest.version = TRY(record.required<std::string>("version"));
  manifest.file = TRY(record.required<std::string>("file"));
  manifest.size = TRY(record.required<std::uint64_t>("size"));
  manifest.sha256 = TRY(record.required<std::string>("sha256"));
  manifest.url = TRY(record.optional<std::string>("url"));
  return manifest;
}

// An empty executable is refused, one of exactly the maximum size is accepted, and the digest may
// use hexadecimal digits of either case.
bool follows_file_rules(const UpdateManifest& manifest) {
  return is_update_file_name(manifest.file) && manifest.size >= 1 && manifest.size <= kMaxUpdateExecutableSize &&
         manifest.sha256.size() == 64 && std::ranges::all_of(manifest.sha256, is_hex_digit);
}

// A share named by its path text: "://" anywhere, "\\server\share" (also
// written with '/'), or the long form "\\?\UNC\server\share".
bool names_network_share(std::string_view path_text) {
  if (path_text.find("://") != std::string_view::npos) return true;
  // With slashes unified, "//server/share" is caught by the same test as its backslash form.
  std::string text(path_text);
  std::ranges::replace(text, '/', '\\');
  // The long prefix is excepted because it can also name a local drive; the last test then picks
  // out its UNC form, in any letter case.
  if (text.starts_with("\\\\") && !text.starts_with("\\\\?\\")) return true;
  return ascii_lower(text).starts_with("\\\\?\\unc\\");
}

// A folder that lies on a network file system once every link is resolved:
// the Linux counterpart of a drive letter mapped to a share.
bool on_network_file_system(const fs::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return false;
  // The cast lets constants with the top bit set, such as 0xFF534D42, match where f_type is a
  // signed 32-bit type.
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969:        // NFS
    case 0x517B:        // SMB
    case 0xFF534D42:    // CIFS
    case 0xFE534D42:    // SMB2
    case 0x564C:        // NCP
    case 0x73757245:    // Coda
    case 0x5346414F:    // AFS
    case 0x01021997:    // 9P
    case 0x00C36400:    // Ceph
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_update_file_name(std::string_view name, ExecutableNaming naming) {
  if (name.empty() || name.size() > 64) return false;
  bool exe_suffix = ascii_lower(name).ends_with(".exe");
  if (exe_suffix != (naming == ExecutableNaming::windows_exe)) return false;
  // None of the allowed characters is a path separator, so an accepted name is a single path
  // component, and the dot rule excludes "..". Callers rely on this when they join the name to a
  // folder.
  return std::ranges::all_of(name, is_name_char) && !name.starts_with('.');
}

std::optional<VersionTriplet> parse_version_triplet(std::string_view text) {
  VersionParts parts(trim_unicode_ws(text));
  std::uint32_t numbers[3] = {};
  for (std::uint32_t& number : numbers) {
    VersionPart part = parts.next();
    if (!std::holds_alternative<std::uint32_t>(part)) return std::nullopt;
    number = std::get<std::uint32_t>(part);
  }
  if (!std::holds_alternative<EndOfParts>(parts.next())) return std::nullopt;
  return VersionTriplet{numbers[0], numbers[1], numbers[2]};
}

Result<UpdateManifest> parse_update_manifest(const PublicKey& key, std::string_view description,
                                             std::string_view signature, std::string_view running_version) {
  // Checked over the raw bytes before any parsing, so the JSON reader sees only text whose
  // signature verified.
  if (!verify_manifest_signature(key, description, signature))
    return fail("Подпись обновления не подтверждена — ничего не изменено");
  auto shaped = read_manifest_shape(description);
  // The detailed parse error is dropped in favour of one text for the player.
  if (!shaped) return fail(std::string(kDamaged));
  UpdateManifest manifest = std::move(*shaped);
  if (manifest.schema != 1 || manifest.product != kUpdateProduct)
    return fail("Это обновление не для лаунчера Orvane Kell");
  if (!follows_file_rules(manifest)) return fail(std::string(kDamaged));
  auto offered = parse_version_triplet(manifest.version);
  auto running = parse_version_triplet(running_version);
  if (!offered || !running) return fail("Версия обновления не распознана");
  // An equal version is refused too, so the running build is not offered again. The order is
  // major, minor, patch: 0.9.9 is older than 0.10.0. run_update_check_task searches for part of
  // this text.
  if (*offered <= *running) return fail("У тебя уже эта или более новая версия лаунчера");
  return manifest;
}

Result<VerifiedUpdate> verify_update_folder(const PublicKey& key, const fs::path& folder,
                                            std::string_view running_version, ExecutableDigest digest) {
  // Judged from the text alone, before the folder is touched, so a path that openly names a share
  // is refused without being looked up.
  if (names_network_share(utf8_lossy(folder.native()))) return fail(std::string(kNotLocal));
  std::error_code ec;
  // The folder itself must not be a link, but folders above it may be; canonical() resolves those.
  if (folder.empty() || is_symlink_path(folder) || !fs::is_directory(folder, ec)) return fail(std::string(kFolderMissing));
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) return fail(std::string(kFolderMissing));
  // Repeated on the resolved path, because a link higher up can lead to a network location that
  // the given text does not show. From here on only the canonical path is used.
  if (names_network_share(utf8_lossy(canonical.native())) || on_network_file_system(canonical))
    return fail(std::string(kNotLocal));

  std::string description = TRY(read_labeled_file(canonical / kUpdateDescriptionName, "Описание обновления"));
  auto signature = read_labeled_file(canonical / kUpdateSignatureName, "Подпись обновления");
  // Whatever kept the signature from being read, the answer is this one text, unlike the
  // description, whose labelled failure is passed on.
  if (!signature) return fail("Обновление без подписи — отклонено");
  UpdateManifest manifest = TRY(parse_update_manifest(key, description, *signature, running_version));

  fs::path executable = canonical / manifest.file;
  struct stat st {};
  // lstat does not follow links, so a link in place of the executable is seen as a link and
  // refused below.
  if (::lstat(executable.c_str(), &st) != 0) return fail("В папке обновления нет файла лаунчера");
  // The size is compared before the digest, so a file of the wrong length is refused without being
  // read through.
  if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != manifest.size)
    return fail("Файл обновления не совпадает с подписанным описанием");
  // An unreadable file has no digest and fails the match, so it is refused as changed. With
  // left_to_copy this step is skipped, and the caller must check the digest of the bytes it
  // copies.
  if (digest == ExecutableDigest::check && !sha256_matches(sha256_update_file(executable), manifest.sha256))
    return fail(std::string(kUpdateFileChanged));
  return VerifiedUpdate{std::move(manifest), std::move(executable)};
}

Result<std::string> read_labeled_file(const fs::path& path, std::string_view label) {
  const std::string prefix = std::string(label) + ": ";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(prefix + "файл не найден");
  if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kSmallFileCap)
    return fail(prefix + "файл повреждён");
  // The cap is applied again while reading, as the file can grow after lstat. A file of exactly
  // kSmallFileCap bytes is within the limit of the test above.
  auto bytes = read_capped(path, kSmallFileCap);
  // The cases are told apart by the error text of read_capped, so this literal must match it
  // exactly.
  if (!bytes) return fail(prefix + (bytes.error() == "file too large" ? "файл повреждён" : "файл не читается"));
  return std::move(*bytes);
}

std::optional<std::string> sha256_update_file(const fs::path& path) {
  Sha256 digest;
  Status read = read_in_pieces(path, kHashPiece, [&](std::string_view piece) { digest.update(piece); });
  // Pieces hashed before a read error are discarded; a digest of part of the file is not returned.
  if (!read) return std::nullopt;
  return digest.finish_hex();
}

bool sha256_matches(const std::optional<std::string>& digest, std::string_view expected) {
  return digest && digest->size() == expected.size() && equals_ignoring_ascii_case(*digest, expected);
}

bool is_symlink_path(const fs::path& path) {
  auto link = is_link(path);
  return link && *link;
}

}  // namespace orvane
