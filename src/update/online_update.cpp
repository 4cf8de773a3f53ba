/*
 * Downloads the published description and signature, checks them, and either reports the newer
 * version or goes on to install it. Both tasks share fetch_update_manifest and
 * check_update_manifest, and their downloads go through block_on_update_download, which applies
 * the address rule. The install path then loads the executable into memory, compares its length
 * and digest with the description, takes the update lock, writes a staging folder and hands that
 * to apply_update. A failing step returns its text at once, so the later steps do not run.
 */
#include "update/online_update.h"

#include <system_error>

#include "core/clock.h"
#include "core/digest.h"
#include "core/files.h"
#include "net/download_state.h"
#include "net/http_get_limited.h"

namespace orvane {

namespace {

constexpr std::size_t kMaxFilePartLength = 64;
// Part of the refusal text that parse_update_manifest gives for a version that is not newer.
// run_update_check_task recognises that case by this fragment alone, so rewording the text without
// it would turn the ordinary "nothing newer" answer into a failure.
constexpr std::string_view kNotNewerFragment = "уже эта";

bool is_file_part_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

std::unexpected<std::string> refuse(std::string_view text) { return fail(std::string(text)); }

}  // namespace

std::string update_download_base(std::string_view product_host) {
  return "https://" + std::string(product_host) + "/download/";
}

bool is_allowed_update_url(std::string_view product_host, std::string_view url) {
  const std::string base = update_download_base(product_host);
  if (!url.starts_with(base)) return false;
  const std::string_view file = url.substr(base.size());
  // Since '.' is an allowed character, the front test is what refuses "." and ".." as well as
  // hidden names. A file part "launcher-0.3.0" passes, while "a/b" gets through here and fails at
  // the slash in the loop below.
  if (file.empty() || file.size() > kMaxFilePartLength || file.front() == '.') return false;
  for (char c : file)
    if (!is_file_part_char(c)) return false;
  return true;
}

Result<std::string> block_on_update_download(const Context& ctx, std::string_view url, std::uint64_t limit) {
  const std::string& host = ctx.product.product_host;
  // The rule keeps a reference into ctx, so it may be used only while ctx is alive.
  const UrlRule rule = [&host](std::string_view candidate) { return is_allowed_update_url(host, candidate); };
  return http_get_limited(ctx, url, limit, rule).body;
}

Result<OnlineDescription> fetch_update_manifest(const Context& ctx) {
  const std::string base = update_download_base(ctx.product.product_host);
  OnlineDescription online;
  online.description = TRY(block_on_update_download(ctx, base + std::string(kOnlineDescriptionName),
                                                    kOnlineDescriptionLimit));
  // The signature download has the same 65,536-byte limit as the description.
  online.signature = TRY(block_on_update_download(ctx, base + std::string(kOnlineSignatureName),
                                                  kOnlineDescriptionLimit));
  return online;
}

Result<AcceptedUpdate> check_update_manifest(const Context& ctx, const OnlineDescription& online,
                                             std::string_view running_version) {
  UpdateManifest manifest =
      TRY(parse_update_manifest(ctx.product.public_key, online.description, online.signature, running_version));
  const std::string& host = ctx.product.product_host;
  // A missing url becomes empty text, which cannot start with the base and is therefore refused
  // below. The copy also keeps url usable apart from the manifest, which is moved into the result.
  std::string url = manifest.url.value_or("");
  // An allowed address is not enough: with `file` "launcher-0.3.0", a url ending in
  // "launcher-0.2.0" is refused although its shape is fine.
  if (!is_allowed_update_url(host, url) || url != update_download_base(host) + manifest.file)
    return refuse(download_text::foreign_address);
  return AcceptedUpdate{std::move(manifest), std::move(url)};
}

Result<std::optional<std::string>> run_update_check_task(const Context& ctx, std::string_view running_version) {
  const OnlineDescription online = TRY(fetch_update_manifest(ctx));
  if (!verify_manifest_signature(ctx.product.public_key, online.description, online.signature))
    return refuse(online_update_text::signature_refused);
  auto accepted = check_update_manifest(ctx, online, running_version);
  if (!accepted) {
    // Only the "not newer" refusal becomes an empty optional. Others, such as an unrecognised
    // version, stay failures that the caller sees.
    if (accepted.error().find(kNotNewerFragment) != std::string::npos) return std::optional<std::string>{};
    return fail(std::move(accepted).error());
  }
  return std::optional<std::string>(accepted->manifest.version);
}

Result<DownloadedUpdate> download_online_update(const Context& ctx, std::string_view running_version) {
  DownloadedUpdate update;
  update.online = TRY(fetch_update_manifest(ctx));
  update.accepted = TRY(check_update_manifest(ctx, update.online, running_version));
  // This refers into update, so update must not be moved while manifest is still in use.
  const UpdateManifest& manifest = update.accepted.manifest;
  update.executable = TRY(block_on_update_download(ctx, update.accepted.url, manifest.size));
  if (update.executable.size() > manifest.size) return refuse(download_text::too_large);
  // The length is compared first, so the digest is computed only for a body of exactly the signed
  // size. A shorter body is reported as a mismatch, a longer one as too large.
  if (update.executable.size() != manifest.size || !sha256_matches(sha256_hex(update.executable), manifest.sha256))
    return refuse(online_update_text::mismatch);
  // The last look: from the staging on, the installation runs to its end.
  if (GAME_FIRST_FLAG.load()) return refuse(download_text::game_first);
  return update;
}

// The second is the only thing that tells folders apart: 1700000000 gives "online-1700000000", and
// two runs within one second get the same name.
fs::path staging_folder(const fs::path& updates_folder, std::uint64_t seconds) {
  return updates_folder / ("online-" + std::to_string(seconds));
}

// The error_code form keeps file system errors from being thrown. install_staged calls this from a
// destructor, where an escaping exception would end the process. A folder that does not exist is
// not an error.
void remove_staging_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

Status stage_update_folder(const fs::path& folder, const DownloadedUpdate& update) {
  remove_staging_folder(folder);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder)) return refuse(online_update_text::no_data_access);
  const auto write = [&folder](std::string_view name, std::string_view bytes) -> Status {
    if (!write_new_file(folder / name, bytes)) return refuse(online_update_text::not_saved);
    return {};
  };
  // The files are saved under the names verify_update_folder looks for, not those they were
  // downloaded by. Their bytes must stay exactly as received, because the signature covers them.
  TRY(write(kUpdateDescriptionName, update.online.description));
  TRY(write(kUpdateSignatureName, update.online.signature));
  // parse_update_manifest has already held this name to is_update_file_name, so it has no
  // separator and the file lands directly in the folder.
  TRY(write(update.accepted.manifest.file, update.executable));
  return {};
}

Result<UpdateState> run_online_update_task(const Context& ctx, const RunningLauncher& launcher) {
  // Read once, so that the folder name and the time given to apply_update agree.
  const std::uint64_t now = unix_now_secs(*ctx.clock);
  // The download runs before the lock is taken, so a slow transfer does not keep other launcher
  // processes from the updates folder.
  const DownloadedUpdate update = TRY(download_online_update(ctx, launcher.version));
  // From the staging to the end of the install, no other launcher process
  // stages, installs, rolls back or cleans up (the lock outlives the staging folder).
  const UpdateLock lock = TRY(UpdateLock::try_take(launcher.updates_dir));
  const StagedInstall<UpdateState> install = [&](const fs::path& staged) {
    return apply_update(launcher, staged, now, {}, &lock);
  };
  return install_staged(staging_folder(launcher.updates_dir, now), update, install);
}

}  // namespace orvane
