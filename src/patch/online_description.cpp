/*
 * Fetches the published patch description and turns it into a checked RemoteManifest. Control runs
 * from fetch_remote_manifest through two downloads to verify_remote_manifest, which tests the
 * signature over the raw bytes before any JSON is parsed and then applies the field rules. Both
 * downloads go through download_patch_file, which ties the request to the URL rule and records the
 * HTTP status.
 */
#include "patch/online_description.h"

#include <algorithm>
#include <set>

#include "core/json.h"
#include "net/http_get_limited.h"
#include "patch/manifest.h"
#include "patch/names.h"

namespace orvane {
namespace {

std::unexpected<std::string> refuse(std::string_view text) { return fail(std::string(text)); }

Result<RemoteFile> parse_remote_file(const Json& value) {
  Record record = TRY(Record::open_exact(value, "RemoteFile", {"name", "size", "sha256", "version"}));
  RemoteFile file;
  file.name = TRY(record.required<std::string>("name"));
  file.size = TRY(record.required<std::uint64_t>("size"));
  file.sha256 = TRY(record.required<std::string>("sha256"));
  file.version = TRY(record.required<std::string>("version"));
  return file;
}

Result<RemoteManifest> parse_remote_manifest(std::string_view text) {
  Json value = TRY(parse_json_strict(text));
  Record record = TRY(Record::open_exact(value, "RemoteManifest", {"schema", "product", "build", "version", "files"}));
  RemoteManifest manifest;
  manifest.schema = TRY(record.required<std::uint32_t>("schema"));
  manifest.product = TRY(record.required<std::string>("product"));
  manifest.build = TRY(record.required<std::uint32_t>("build"));
  manifest.version = TRY(record.required<std::string>("version"));
  // The list is read by hand because its elements are records themselves. An empty array passes
  // here and is turned down later by check_remote_manifest.
  const Json* files = record.find("files");
  if (!files) return fail("missing field `files`");
  if (!files->is_array()) return fail(invalid_type(*files, "a sequence"));
  for (const Json& file : *files) {
    RemoteFile parsed = TRY(parse_remote_file(file));
    manifest.files.push_back(std::move(parsed));
  }
  return manifest;
}

// 1 to 32 characters of A-Z, a-z, 0-9, ".", "_", "-".
bool is_version_text(std::string_view text) {
  return !text.empty() && text.size() <= 32 && !has_unsafe_name_char(text);
}

std::string_view last_part(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Stops at the first broken rule, so the order decides which text the caller sees: schema,
// product, version and file count come before the build, and the build before the single files.
Status check_remote_manifest(const RemoteManifest& manifest) {
  if (manifest.schema != 1 || manifest.product != kRemotePatchProduct || !is_version_text(manifest.version) ||
      manifest.files.empty() || manifest.files.size() > kMaxPatchEntries)
    return refuse(remote_patch_text::unsupported);
  if (manifest.build != 12340) return refuse(remote_patch_text::wrong_build);
  std::set<std::string_view> seen;
  for (const RemoteFile& file : manifest.files) {
    // Entries are told apart by their last part, so patch-A.MPQ listed twice is refused. The views
    // in the set point into the manifest's own strings, which outlive it.
    if (!is_allowed_patch_name(file.name) || !seen.insert(last_part(file.name)).second)
      return refuse(remote_patch_text::foreign_file);
    // A size of 0 is refused, and 268435456 is the largest one accepted.
    if (file.size < 1 || file.size > kMaxRemoteArchiveSize || !is_version_text(file.version) ||
        !is_hex_digest(file.sha256))
      return refuse(remote_patch_text::damaged);
  }
  return {};
}

}  // namespace

std::string patch_base_url(std::string_view product_host) {
  return "https://" + std::string(product_host) + "/patch/client/";
}

bool is_allowed_patch_url(std::string_view product_host, std::string_view url) {
  const std::string base = patch_base_url(product_host);
  if (!url.starts_with(base)) return false;
  const std::string_view file = url.substr(base.size());
  if (file == "client-patch.json" || file == "client-patch.sig" || is_allowed_patch_name(file)) return true;
  // A bare archive name passes when some locale folder in front makes it an allowed one:
  // patch-ruRU-A.MPQ is tried behind each locale until ruRU/patch-ruRU-A.MPQ matches.
  return std::ranges::any_of(kClientLocales, [&](std::string_view locale) {
    return is_allowed_patch_name(std::string(locale) + "/" + std::string(file));
  });
}

Result<std::string> download_patch_file(const Context& ctx, std::string_view file_part, std::uint64_t limit,
                                        PatchDiagnostics& where) {
  const std::string& host = ctx.product.product_host;
  const UrlRule rule = [&host](std::string_view url) { return is_allowed_patch_url(host, url); };
  Download download = http_get_limited(ctx, patch_base_url(host) + std::string(file_part), limit, rule);
  where.http = download.http;
  // The status is recorded before the body is handed on, so a failed download leaves its status in
  // the diagnostics too.
  return std::move(download.body);
}

Result<RemoteManifest> verify_remote_manifest(const PublicKey& key, std::string_view description,
                                              std::string_view signature) {
  if (!verify_manifest_signature(key, description, signature)) return refuse(remote_patch_text::signature_refused);
  auto manifest = parse_remote_manifest(description);
  // The parser's detailed message gives way to the general damaged text, while the rule check
  // below passes its own texts through.
  if (!manifest) return refuse(remote_patch_text::damaged);
  TRY(check_remote_manifest(*manifest));
  return std::move(*manifest);
}

Result<std::optional<RemoteManifest>> fetch_remote_manifest(const Context& ctx, PatchDiagnostics& where) {
  where.enter("manifest");
  auto description = download_patch_file(ctx, "client-patch.json", kRemoteDescriptionLimit, where);
  // A missing description is a normal answer, an empty optional. A missing signature further down
  // is a refusal, because by then a description has been received.
  if (!description && description.error() == download_text::not_found) return std::optional<RemoteManifest>{};
  if (!description) return fail(std::move(description).error());

  where.enter("signature");
  auto signature = download_patch_file(ctx, "client-patch.sig", kRemoteDescriptionLimit, where);
  if (!signature && signature.error() == download_text::not_found) return refuse(remote_patch_text::signature_missing);
  if (!signature) return fail(std::move(signature).error());

  where.enter("verify");
  RemoteManifest manifest = TRY(verify_remote_manifest(ctx.product.public_key, *description, *signature));
  return std::optional<RemoteManifest>(std::move(manifest));
}

}  // namespace orvane
