/*
 * Reads file lists from JSON and uses them in two ways. A signed patch description passes the
 * signature check, the parser and then the patch rules before its Manifest is handed out. A plain
 * checksum list skips the signature and those rules, and is compared with a folder: paths are
 * resolved one after another, the files found are hashed in parallel, and the results are merged
 * in list order. Both ways share parse_manifest, which checks only the shape of the JSON.
 */
#include "patch/manifest.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/client_files_lock.h"
#include "core/files.h"
#include "patch/install.h"
#include "patch/journal.h"
#include "patch/names.h"

namespace orvane {
namespace {

// Neither the path nor the digest text is judged here; load_patch_manifest does that for patches,
// and the folder check tests the path alone.
Result<Entry> parse_entry(const Json& value) {
  Record record = TRY(Record::open_exact(value, "Entry", {"path", "size", "sha256"}));
  Entry entry;
  entry.path = TRY(record.required<std::string>("path"));
  entry.size = TRY(record.required<std::uint64_t>("size"));
  entry.sha256 = TRY(record.required<std::string>("sha256"));
  return entry;
}


}  // namespace

// A SHA-256 digest is 32 bytes, hence 64 digits. Both letter cases pass, so whoever compares
// digests has to ignore case.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Result<Manifest> parse_manifest(std::string_view text) {
  Json value = TRY(parse_json_strict(text));
  Record record = TRY(Record::open_exact(value, "Manifest", {"schema", "build", "files"}));
  Manifest manifest;
  manifest.schema = TRY(record.required<std::uint32_t>("schema"));
  manifest.build = TRY(record.required<std::uint32_t>("build"));
  const Json* files = record.find("files");
  if (!files) return fail("missing field `files`");
  if (!files->is_array()) return fail(invalid_type(*files, "a sequence"));
  for (const Json& file : *files) manifest.files.push_back(TRY(parse_entry(file)));
  return manifest;
}

// Paths and digests go out exactly as read, so the paths here equal the keys under "observed" in
// the answer of hash_install.
Json manifest_json(const Manifest& manifest) {
  Json files = Json::array();
  for (const Entry& entry : manifest.files)
    files.push_back(Json{{"path", entry.path}, {"size", entry.size}, {"sha256", entry.sha256}});
  return Json{{"schema", manifest.schema}, {"build", manifest.build}, {"files", std::move(files)}};
}

Result<Manifest> load_patch_manifest(const PublicKey& key, std::string_view description, std::string_view signature) {
  // Decoding the signature separately lets a malformed text get another message than a well-formed
  // signature that does not match.
  if (!decode_signature_text(signature)) return fail("Подпись патча повреждена — установка отменена");
  if (!verify_manifest_signature(key, description, signature))
    return fail("Подпись патча не подтверждена — файлы не изменены");
  // Parsing waits until the signature has been confirmed, so the JSON parser here sees only signed
  // text.
  auto parsed = parse_manifest(description);
  if (!parsed) return fail("Описание патча повреждено");
  Manifest manifest = std::move(*parsed);
  if (manifest.schema != 1 || manifest.files.empty() || manifest.files.size() > kMaxPatchEntries)
    return fail("Описание патча не поддерживается");
  if (manifest.build != 12340) return fail("Патч собран не для клиента 3.3.5a (12340)");
  // Holds the paths with forward slashes and in lower case, because targets in the client are
  // looked up ignoring case. "Data\patch-4.MPQ" and "data/patch-4.mpq" both become
  // "data/patch-4.mpq", so the second is refused instead of writing the same archive twice.
  std::set<std::string> seen;
  for (const Entry& entry : manifest.files) {
    auto safe = split_patch_path(entry.path);
    if (!safe || !is_patch_archive_path(entry.path) || !seen.insert(ascii_lower(*safe)).second)
      return fail("Патч пытается изменить чужой файл — установка отменена");
    if (!is_hex_digest(entry.sha256)) return fail("Описание патча повреждено");
  }
  return manifest;
}

Result<LocalPatchFolder> open_local_patch_folder(const PublicKey& key, std::string_view folder) {
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(folder), ec);
  if (ec || folder.empty()) return fail("Папка патча не найдена");
  std::string description = TRY(read_patch_file(canonical / "orvane-patch.json"));
  std::string signature = TRY(read_patch_file(canonical / "orvane-patch.sig"));
  Manifest manifest = TRY(load_patch_manifest(key, description, signature));
  return LocalPatchFolder{canonical, std::move(manifest)};
}

Result<ObservedFolder> hash_folder_against_manifest(std::string_view folder, const Manifest& manifest) {
  if (manifest.schema != 1) return fail("unsupported manifest schema");
  if (manifest.files.size() > kMaxManifestEntries) return fail("manifest too large");
  std::error_code ec;
  fs::path root = fs::canonical(fs::path(folder), ec);
  // Tested before the general error, so that a folder closed by access rights is not reported as
  // absent.
  if (ec && !folder.empty() && is_read_refusal(ec.value())) return fail(std::string(kFolderNotReadable));
  if (ec || folder.empty()) return fail("folder not found");
  // The files are found in order up to the first unsafe path, hashed on the
  // hashing pool, and what they gave kept in that order before it, so the
  // last entry of a key decides. A file the system does not let the check
  // reach or read is named, and the check goes on.
  ObservedFolder observed;
  // Moves a key from one map to the other, so that a path listed twice never stands in both. The
  // merge loop does the reverse when a later entry of the same path was hashed.
  auto unreadable = [&](const std::string& key, int error) {
    observed.files.erase(key);
    observed.unreadable[key] = is_read_refusal(error) ? kUnreadableNoRights : kUnreadableReadError;
  };
  // The entry pointer refers into manifest.files, which has to stay unchanged until the merge is
  // done.
  struct Found {
    const Entry* entry;
    fs::path file;
    int refused = 0;  // the error that kept the file from being reached
  };
  std::vector<Found> found_files;
  Status stopped;
  for (const Entry& entry : manifest.files) {
    auto safe = split_patch_path(entry.path);
    // Stops the search but not the function: the entries before this one are still hashed, and the
    // error is returned at the end in place of the results.
    if (!safe) {
      stopped = fail("unsafe path " + entry.path);
      break;
    }
    fs::path found = root;
    // Each component is matched on its own, so an entry "data/Patch-4.mpq" finds
    // "Data/patch-4.MPQ" on a case-sensitive file system too. The canonical call afterwards
    // resolves links.
    for (const auto& part : fs::path(*safe)) found = child_ignoring_case(found, part.string());
    fs::path file = fs::canonical(found, ec);
    // A refused file keeps its place in the list with the error number, so the merge sees it in
    // the order of the manifest.
    if (ec && is_read_refusal(ec.value())) found_files.push_back(Found{&entry, {}, ec.value()});
    if (ec) continue;
    // Tested on the resolved path: a link to a file within the folder is followed, while one
    // leading outside is left out as if the file were missing.
    if (!lies_inside(file, root) || path_kind(file) != PathKind::file) continue;
    found_files.push_back(Found{&entry, std::move(file)});
  }
  // Runs on several threads at once. It only reads found_files and keeps its own error code;
  // sharing the outer ec would be a data race.
  const auto hashed = check_files_in_parallel(found_files.size(), [&](std::size_t i) -> Result<ObservedFile> {
    if (found_files[i].refused != 0) return fail(os_error_text(found_files[i].refused));
    std::error_code size_error;
    std::uint64_t size = fs::file_size(found_files[i].file, size_error);
    if (size_error) return fail(os_error_text(size_error.value()));
    std::string digest = TRY(sha256_patch_file(found_files[i].file));
    return ObservedFile{size, std::move(digest)};
  });
  for (std::size_t i = 0; i < hashed.size(); ++i) {
    const std::string& key = found_files[i].entry->path;
    if (!hashed[i]) {
      unreadable(key, os_error_number(hashed[i].error()).value_or(0));
      continue;
    }
    observed.unreadable.erase(key);
    observed.files[key] = *hashed[i];
  }
  TRY(stopped);
  return observed;
}

Result<Json> hash_install(std::string_view folder, std::string_view manifest_path) {
  fs::path path(manifest_path);
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (!manifest_path.empty() && ec && is_read_refusal(ec.value())) return fail("manifest not readable");
  if (manifest_path.empty() || ec) return fail("manifest not found");
  // file_size returns the largest possible number when it fails, which would look like an
  // oversized file; the ec test at the end rules that out.
  if (fs::is_regular_file(status) && fs::file_size(path, ec) > kPatchFileCap && !ec) return fail("manifest too large");
  auto bytes = read_capped(path, kPatchFileCap);
  if (!bytes) {
    if (bytes.error() == "file too large") return fail("manifest too large");
    const std::optional<int> error = os_error_number(bytes.error());
    return fail(error && is_read_refusal(*error) ? "manifest not readable" : bytes.error());
  }
  auto manifest = parse_manifest(*bytes);
  if (!manifest) return fail("invalid manifest");
  ObservedFolder observed = TRY(hash_folder_against_manifest(folder, *manifest));
  Json files = Json::object();
  for (const auto& [key, file] : observed.files) files[key] = Json{{"size", file.size}, {"sha256", file.sha256}};
  Json unreadable = Json::object();
  for (const auto& [key, why] : observed.unreadable) unreadable[key] = std::string(why);
  return Json{{"manifest", manifest_json(*manifest)},
              {"observed", Json{{"build", nullptr}, {"files", std::move(files)}, {"unreadable", std::move(unreadable)}}}};
}

}  // namespace orvane
