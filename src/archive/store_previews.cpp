/*
 * Turns a list of skus into a JSON array of checked preview pictures, with null for each one that
 * can't be shown. The call lists the client's archives through the shared shelf and hashes their
 * metadata into a revision. That revision names the folder whose manifest and PNG files are read.
 * The manifest must parse and name the same revision before load_preview looks at a single
 * picture. A second route to the revision reads the metadata directly and ends in the same hashing
 * helper, so both give the same text for the same files.
 */
#include "archive/store_previews.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <chrono>
#include <system_error>

#include "archive/client_archives.h"
#include "archive/png.h"
#include "core/digest.h"
#include "core/files.h"
#include "client/saved_client.h"
#include "core/folders.h"
#include "core/json_builder.h"
#include "core/log.h"
#include "core/text.h"

namespace orvane {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";
// A sku becomes a file name, so its length is bounded before a path is built: at most 84 bytes
// with ".png".
constexpr std::size_t kMaxSkuBytes = 80;

// The strict reader of the shared JSON code, with the one difference of this
// file: inside the `images` map a sku given twice replaces the earlier entry
// (it is a map of skus, not a record); everywhere else a repeated key makes
// the file invalid.
class ManifestBuilder : public StrictJsonBuilder {
 protected:
  // The images map: the manifest's `images` value, or the third value of its array form.
  bool keeps_last_of_repeated_keys(const Json& container) const override {
    // Depth 1 means a value directly inside the root. In the array form values have no keys, so
    // position decides: with two values already stored, the container being filled is the third.
    if (depth() != 1 || !container.is_object()) return false;
    return root.is_object() ? pending_key() == "images" : root.size() == 2;
  }
};

Result<PreviewIdentity> read_identity(const Json& value) {
  const Record record = TRY(Record::open(value, "Identity", {"kind", "id"}));
  PreviewIdentity identity;
  identity.kind = TRY(record.required<std::string>("kind"));
  identity.id = TRY(record.required<std::uint32_t>("id"));
  return identity;
}

Result<PreviewEntry> read_entry(const Json& value) {
  const Record record = TRY(Record::open(value, "Entry", {"sha256", "label", "name", "icon"}));
  PreviewEntry entry;
  entry.sha256 = TRY(record.required<std::string>("sha256"));
  entry.label = TRY(record.required<std::string>("label"));
  entry.name = TRY(record.required<std::string>("name"));
  // The icon is a record of its own, so it is looked up raw and handed to read_identity instead of
  // being converted like the texts above.
  const Json* icon = record.find("icon");
  if (!icon) return fail("missing field `icon`");
  entry.icon = TRY(read_identity(*icon));
  return entry;
}

Result<PreviewManifest> read_manifest(const Json& value) {
  const Record record = TRY(Record::open(value, "Manifest", {"schema_version", "client_revision", "images"}));
  PreviewManifest manifest;
  manifest.schema_version = TRY(record.required<std::uint32_t>("schema_version"));
  manifest.client_revision = TRY(record.required<std::string>("client_revision"));
  const Json* images = record.find("images");
  if (!images) return fail("missing field `images`");
  if (!images->is_object()) return fail(invalid_type(*images, "a map"));
  // One malformed entry fails the whole manifest, not just its own sku.
  for (const auto& [sku, entry] : images->items()) manifest.images[sku] = TRY(read_entry(entry));
  return manifest;
}

// Full Unicode lower-case mapping (not ASCII only) of lossily decoded UTF-8.
std::string unicode_lower(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language: Turkish rules would map
  // "I" to a dotless i and give the same client another revision.
  unicode.toLower(icu::Locale::getRoot());
  std::string lower;
  unicode.toUTF8String(lower);
  return lower;
}

// The digest of the archives' paths, sizes and write times, in search order.
std::optional<std::string> revision_of(const std::vector<ClientArchiveShelf::Listed>& archives) {
  // Without this, all folders without archives would share the digest of empty input as their
  // revision.
  if (archives.empty()) return std::nullopt;
  Sha256 digest;
  for (const ClientArchiveShelf::Listed& archive : archives) {
    // Tested before the division, which rounds toward zero: -500,000,000 ns would otherwise become
    // second 0 and look like a valid time.
    if (archive.seen.modified_ns < 0) return std::nullopt;
    const std::int64_t seconds = archive.seen.modified_ns / 1'000'000'000;
    // These exact bytes, and the order of the archives, make up the revision. Changing either
    // gives every client a new folder name, and pictures already prepared are no longer found. A
    // time of 1,700,000,000.9 s enters as 1700000000.
    digest.update(unicode_lower(archive.candidate.path.string()) + "|" + std::to_string(archive.seen.size) + "|" +
                  std::to_string(seconds) + "\n");
  }
  return digest.finish_hex();
}

bool is_sku(std::string_view sku) {
  // Neither '/' nor '.' is allowed, so a sku can't name a file outside the revision folder.
  // Upper-case letters are refused, not folded.
  return !sku.empty() && sku.size() <= kMaxSkuBytes && std::ranges::all_of(sku, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

Json null_previews(std::size_t skus) {
  Json answer = Json::array();
  // Capped like load_preview_images, so the answer has the same length whether or not a manifest
  // was found: 200 skus give 128 nulls.
  for (std::size_t i = 0; i < std::min(skus, kMaxPreviewsPerCall); ++i) answer.push_back(nullptr);
  return answer;
}

// The checked picture of one sku, or null.
Json load_preview(const std::string& sku, const PreviewManifest& manifest, const fs::path& revision_folder) {
  // Must come before the path is built below. The manifest lookup alone is not enough, since its
  // keys are not checked when it is parsed.
  if (!is_sku(sku)) return nullptr;
  const auto found = manifest.images.find(sku);
  if (found == manifest.images.end()) return nullptr;
  const PreviewEntry& entry = found->second;
  // Counted in UTF-8 bytes, not characters. A longer label costs only this entry its picture.
  if (entry.label.size() > kPreviewLabelMaxBytes) return nullptr;
  const auto file = read_capped(revision_folder / (sku + ".png"), kPreviewPictureCap);
  if (!file || !file->starts_with(kPngSignature)) return nullptr;
  // The digest covers the bytes already in memory, and the same bytes are encoded below, so a file
  // replaced after the read can't slip in between.
  if (sha256_hex(*file) != entry.sha256) return nullptr;
  const auto size = read_png_header(*file, kPreviewMaxSide);
  // A side of exactly 1024 passes; 1025 gives null.
  if (!size || size->width > kPreviewMaxSide || size->height > kPreviewMaxSide) return nullptr;
  return Json{{"url", png_data_url(*file)},
              {"label", entry.label},
              {"name", entry.name},
              {"icon", Json{{"kind", entry.icon.kind}, {"id", entry.icon.id}}}};
}

}  // namespace

std::optional<PreviewManifest> parse_previews_manifest(std::string_view bytes) {
  // The parser skips a leading byte order mark on its own, so it has to be refused here.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // nlohmann's lexer takes a NUL byte for the end of the input and would
  // accept whatever follows it. JSON has no place for a raw NUL (inside a
  // string it must be escaped), so any NUL makes the file invalid.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  ManifestBuilder builder;
  try {
    // A syntax error makes this return false; exceptions thrown while parsing are caught below.
    // Both end as an invalid manifest.
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto manifest = read_manifest(builder.root);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

std::optional<std::string> compute_client_revision(const fs::path& client_folder) {
  std::vector<ClientArchiveShelf::Listed> archives;
  for (ArchiveCandidate& candidate : client_archive_candidates(client_folder)) {
    auto seen = archive_stamp(candidate.path);
    if (!seen && seen.error() == kNoRegularFile) continue;  // not one of the archives
    // An archive that is there but can't be judged ends the attempt, because a digest over the
    // remaining ones would be a valid-looking revision of a different client.
    if (!seen) return std::nullopt;
    archives.push_back({std::move(candidate), std::move(*seen)});
  }
  return revision_of(archives);
}

Result<std::vector<std::string>> read_skus_argument(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::string> skus;
  skus.reserve(value.size());
  // A single element that isn't text fails the whole argument.
  for (const Json& sku : value) skus.push_back(TRY(json_as<std::string>(sku)));
  return skus;
}

Json load_preview_images(const std::vector<std::string>& skus, const PreviewManifest& manifest,
                         const fs::path& revision_folder) {
  Json answer = Json::array();
  // Results keep the order of the request, and a repeated sku is read and checked again for each
  // occurrence.
  for (std::size_t i = 0; i < std::min(skus.size(), kMaxPreviewsPerCall); ++i)
    answer.push_back(load_preview(skus[i], manifest, revision_folder));
  return answer;
}

Result<Json> store_previews(const Context& ctx, const std::vector<std::string>& skus,
                            const ClientArchiveShelf::RunBlocking& run_blocking) {
  // Kept as a result instead of returned at once: an unusable local data folder must fail the call
  // even when there is no verified client, while a missing client only gives nulls.
  const Result<std::string> client_folder = verified_client_folder(ctx);
  const fs::path local_data = TRY(app_local_data_dir(ctx));
  if (!client_folder) return null_previews(skus.size());
  // Stands in when the context has no clock. It is declared here so that it outlives the listing
  // call that refers to it.
  SystemClock system_clock;
  const ClientArchiveShelf::Listing listing = client_archive_shelf().listing(
      *client_folder, [&](const std::string& line) { append_launcher_log(ctx, "Store previews: " + line); },
      ctx.clock ? *ctx.clock : system_clock, run_blocking, true);
  // A partial list would hash to another revision, so it is not used at all.
  if (!listing.whole) return null_previews(skus.size());
  const std::optional<std::string> revision = revision_of(listing.files);
  if (!revision) return null_previews(skus.size());
  const fs::path revision_folder = local_data / "product-previews" / *revision;
  const auto bytes = read_capped(revision_folder / "manifest.json", kPreviewManifestCap);
  if (!bytes) return null_previews(skus.size());
  const std::optional<PreviewManifest> manifest = parse_previews_manifest(*bytes);
  // The revision inside the manifest is compared too, so a folder merely copied or renamed to the
  // current revision is not accepted.
  if (!manifest || manifest->schema_version != 1 || manifest->client_revision != *revision)
    return null_previews(skus.size());
  return load_preview_images(skus, *manifest, revision_folder);
}

}  // namespace orvane
