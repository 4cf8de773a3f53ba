/*
 * Clears the client's cached .wdb files once per content revision. sync_content_cache resolves the
 * configuration and client folders and logs the answer, while sync_checked decides whether to act,
 * takes the client lock, has clear_wdb_cache walk Cache/WDB and then stores the new revision in
 * the preferences. Links are skipped or refused at each level, and a file is deleted only when its
 * canonical path lies directly in the canonical locale folder.
 */
#include "client/content_cache.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "client/client_folder.h"
#include "client/client_names.h"
#include "client/launch.h"
#include "client/saved_client.h"
#include "core/client_files_lock.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/prefs.h"

namespace orvane {
namespace {

// One to 64 lower-case hex digits: "3f9a" passes, "3F9A" and an empty string do not.
bool is_revision(std::string_view revision) {
  return !revision.empty() && revision.size() <= 64 &&
         std::all_of(revision.begin(), revision.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool has_wdb_extension(const fs::path& entry) {
  std::string extension = entry.extension().string();  // ".wdb"; none for ".wdb" alone
  // The empty test must come first, because substr(1) throws on an empty string.
  return !extension.empty() && is_wdb_name(std::string_view(extension).substr(1));
}

// Compares whole path components, so /a/bc is not inside /a/b although the text begins the same. A
// path counts as inside itself. Both paths should be canonical, since ".." is not resolved here.
bool is_inside(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end();
}

// Deletes one file of a locale folder when it is a plain .wdb file directly
// inside it; true when deleted.
Result<bool> delete_wdb_file(const fs::path& entry, const fs::path& client, const std::optional<fs::path>& locale) {
  if (!has_wdb_extension(entry)) return false;
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link is seen as a link and not as its target.
  fs::file_status status = fs::symlink_status(entry, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status) || fs::is_symlink(status)) return false;
  if (TRY(is_link(entry))) return false;
  fs::path canonical = fs::canonical(entry, ec);
  if (ec || !is_inside(canonical, client) || !locale || paths_differ(canonical.parent_path(), locale)) return false;
  // A failed removal gives false: the file is not counted and the remaining files are still tried.
  return fs::remove(canonical, ec) && !ec;
}

Result<std::uint64_t> clear_locale_folder(const fs::path& folder, const fs::path& client) {
  // Tested before is_directory, which follows links and would accept a link to a folder elsewhere.
  if (TRY(is_link(folder))) return 0;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  auto entries = list_folder_sorted(folder);
  if (!entries) return 0;
  std::optional<fs::path> locale;
  if (fs::path canonical = fs::canonical(folder, ec); !ec) locale = canonical;
  std::uint64_t deleted = 0;
  for (const fs::path& entry : *entries)
    if (TRY(delete_wdb_file(entry, client, locale))) ++deleted;
  return deleted;
}

// Steps from the revision check on; every outcome is logged by the caller.
Result<std::string> sync_checked(const fs::path& config, const std::string& folder, const std::string& revision,
                                 bool game_running) {
  if (!is_revision(revision)) return fail("invalid content revision");
  // Comes before the running-game test, so an already stored revision answers "unchanged" even
  // while the game runs.
  if (load_prefs(config).content_revision == revision) return std::string("unchanged");
  // The revision is not stored here, so a later call tries again.
  if (game_running) return std::string("game-running");
  fs::path client = TRY(check_client_dir(folder));
  std::uint64_t count = 0;
  fs::path cache = client_path(client, "Cache", EntryKind::folder);
  fs::path wdb = client_path(cache, "WDB", EntryKind::folder);
  if (TRY(check_cache_folder(cache)) && TRY(check_cache_folder(wdb))) {
    // Held to the end of this block, which covers the whole deletion.
    ClientFilesLock lock = TRY(ClientFilesLock::try_take(client));  // one change to the client at a time
    count = TRY(clear_wdb_cache(client));
  }
  // Stored last: an error while clearing returns earlier, keeps the old revision and so lets the
  // next call clear again. A missing cache folder also gets here and answers "cleared 0".
  TRY(change_prefs(config, [&](Prefs& prefs) { prefs.content_revision = revision; }));
  return "cleared " + std::to_string(count);
}

}  // namespace

bool client_process_running(const Context& ctx) { return RUNNING_CLIENTS.load() != 0 || is_game_running(ctx); }

Result<std::string> sync_content_cache(const Context& ctx, const std::string& revision) {
  bool game_running = RUNNING_CLIENTS.load() != 0 || is_game_running(ctx);
  fs::path config = TRY(app_config_dir(ctx));
  std::string folder = TRY(verified_client_folder(ctx));
  auto answer = sync_checked(config, folder, revision, game_running);
  // Only sync_checked's outcomes reach the log; a failure to find either folder has already
  // returned above.
  append_launcher_log(ctx, "wdb cache: " + (answer ? *answer : std::string("refused")));
  return answer;
}

Result<bool> check_cache_folder(const fs::path& path) {
  std::error_code ec;
  // Does not follow links, so a dangling link still reaches the link test instead of passing for a
  // missing folder.
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return false;
  if (TRY(is_link(path))) return fail("cache folder is a link");
  return fs::is_directory(status);
}

bool is_wdb_name(std::string_view extension) { return equals_ignoring_ascii_case(extension, "wdb"); }

Result<std::uint64_t> clear_wdb_cache(const fs::path& client) {
  fs::path wdb = client_path(client_path(client, "Cache", EntryKind::folder), "WDB", EntryKind::folder);
  auto entries = list_folder_sorted(wdb);
  if (!entries) return fail("cache unreadable");
  std::uint64_t deleted = 0;
  // An error from one locale folder ends the walk, but files deleted before it stay deleted.
  for (const fs::path& entry : *entries)
    if (is_locale_name(entry.filename().string())) deleted += TRY(clear_locale_folder(entry, client));
  return deleted;
}

}  // namespace orvane
