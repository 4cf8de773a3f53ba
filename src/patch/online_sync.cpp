/*
 * Runs one synchronisation of a client folder with the published patch. online_patch_sync checks
 * the client, fetches the signed description, converts it to the local Manifest form and plans the
 * targets, all before taking the locks. Under the locks it either finds the plan already installed
 * or stages every archive and passes the staged set to install_staged, which picks repair,
 * replacement or plain installation. PatchDiagnostics travels by reference through these steps, so
 * after a failure it still names the stage reached.
 */
#include "patch/online_sync.h"

#include <system_error>
#include <utility>

#include "client/client_folder.h"
#include "core/digest.h"
#include "patch/client_gate.h"
#include "patch/install.h"
#include "patch/journal.h"
#include "patch/names.h"
#include "patch/patch_lock.h"

namespace orvane {
namespace {

std::unexpected<std::string> refuse(std::string_view text) { return fail(std::string(text)); }

// Removes the staging folder when the run leaves it, on every way out; a
// failure to remove it is ignored (the next run removes it first).
class StagingFolder {
 public:
  // Clearing at the start as well keeps leftovers of an interrupted run from mixing with the new
  // archives.
  explicit StagingFolder(fs::path path) : path_(std::move(path)) { remove(); }
  ~StagingFolder() { remove(); }
  // A copy would delete the folder in its own destructor while the original still needs it.
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  fs::path fresh() const { return path_ / "new"; }
  fs::path old() const { return path_ / "old"; }

 private:
  void remove() const {
    // The error_code overload reports a file system failure without throwing, which matters
    // because the destructor calls this.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path path_;
};

PatchStatus status(PatchStatus::Kind kind, std::string version = {}, std::uint64_t files = 0) {
  return PatchStatus{.kind = kind, .version = std::move(version), .files = files};
}

// The installed patch is this plan, whole and intact: a complete journal with
// one record per planned target, same path and digest (ASCII case ignored),
// and every file still holding its digest.
bool is_up_to_date(const fs::path& client, const std::vector<PlannedTarget>& plan) {
  auto state = load_patch_state(client);
  // Equal counts rule out leftovers: with three records and two planned targets, both targets
  // could match and the third archive would go unnoticed.
  if (!state || !state->complete || state->files.size() != plan.size()) return false;
  return std::ranges::all_of(plan, [&](const PlannedTarget& target) {
    const bool recorded = std::ranges::any_of(state->files, [&](const Installed& record) {
      return equals_ignoring_ascii_case(record.path, target.path) && record.sha256 &&
             equals_ignoring_ascii_case(*record.sha256, target.sha256);
    });
    // The file itself is examined only when the journal already agrees, so a differing record
    // settles the answer without that work.
    return recorded && file_still_matches(target.target, target.sha256);
  });
}

std::string_view without_data_prefix(std::string_view path) {
  return path.starts_with("Data/") ? path.substr(5) : path;
}

// Downloads, checks and stages one planned archive; answers its entry.
Result<Entry> stage_archive(const Context& ctx, const PlannedTarget& target, const fs::path& fresh, PatchFiles& files,
                            PatchDiagnostics& where) {
  const std::string_view name = without_data_prefix(target.path);
  where.enter("download", name);
  // Archives lie directly beside the description, so the locale folder is dropped for the request:
  // Data/ruRU/patch-ruRU-A.MPQ is fetched as patch-ruRU-A.MPQ but staged under its full path. The
  // planned size doubles as the download limit.
  const std::string bytes = TRY(download_patch_file(ctx, rsplit_next(name).front(), target.size, where));
  if (bytes.size() != target.size || !equals_ignoring_ascii_case(sha256_hex(bytes), target.sha256))
    return refuse(online_patch_text::mismatch);

  where.enter("staging", name);
  const fs::path staged = fresh / target.path;
  if (!files.create_folders(staged.parent_path())) return refuse(online_patch_text::no_data_access);
  if (!files.write_file(staged, bytes)) return refuse(online_patch_text::not_saved);
  return Entry{target.path, target.size, ascii_lower(target.sha256)};
}

// Hands the staged archives to the installation engine: repair of the same
// set, or removal of whatever is installed and installation of the new set,
// with the previous set put back when the installation fails.
Result<PatchStatus> install_staged(const fs::path& client, const fs::path& source, const Manifest& downloaded,
                                   const std::string& version, const StagingFolder& staging, std::uint64_t now,
                                   PatchFiles& files, PatchDiagnostics& where) {
  auto state = load_patch_state(client);
  // No readable state has two meanings. With a journal file present the run stops, since what is
  // installed can't be known; without one nothing is recorded and the run goes on to a plain
  // installation.
  if (!state && path_exists(patch_state_path(client))) {
    where.enter("journal");
    return refuse(online_patch_text::journal_damaged);
  }
  std::optional<Manifest> saved;
  // Repair needs a complete journal that matches the downloaded set. An unfinished or different
  // one takes the removal path below.
  if (state && state->complete && state->files.size() == downloaded.files.size() &&
      all_records_planned(state->files, downloaded.files)) {
    where.enter("repair");
    const std::vector<std::string> damaged = TRY(verify_installed_patch(client));
    const std::uint64_t repaired =
        TRY(repair_installed_patch(client, state->files, damaged, source, downloaded.files, files));
    return status(PatchStatus::Kind::installed, version, repaired);
  }
  if (state) {
    where.enter("uninstall");
    // The copies must be taken before the removal, as they are what restore_previous_patch works
    // from. They lie in the staging folder, so they last only until the run ends.
    saved = save_current_patch_files(client, state->files, staging.old(), files);
    TRY(remove_installed_patch(client, files));
  }

  where.enter("install");
  auto installed = install_patch_files(client, source, downloaded.files, now, files);
  if (installed) return status(PatchStatus::Kind::installed, version, downloaded.files.size());
  // With no earlier state `saved` is empty. The installation error is returned either way, with
  // the extra sentence only when the restore reports success.
  if (restore_previous_patch(saved, staging.old(), client, now, files))
    return fail(installed.error() + std::string(online_patch_text::previous_restored));
  return fail(std::move(installed).error());
}

}  // namespace

Manifest staged_description(const RemoteManifest& remote) {
  Manifest staged{.schema = 1, .build = remote.build, .files = {}};
  for (const RemoteFile& file : remote.files)
    staged.files.push_back(Entry{"Data/" + file.name, file.size, ascii_lower(file.sha256)});
  return staged;
}

PatchRun run_online_patch_task(const Context& ctx, const fs::path& client, const fs::path& staging, bool game_running,
                               PatchFiles& files) {
  PatchDiagnostics where;
  const std::uint64_t now = unix_now_secs(*ctx.clock);
  // The outcome is complete before `where` is moved into the result, so the diagnostics include
  // the last stage entered.
  Result<PatchStatus> outcome = game_running ? status(PatchStatus::Kind::game_running)
                                             : online_patch_sync(ctx, client, staging, now, where, files);
  return PatchRun{std::move(outcome), std::move(where)};
}

Result<PatchStatus> online_patch_sync(const Context& ctx, const fs::path& folder, const fs::path& staging_path,
                                      std::uint64_t now, PatchDiagnostics& where, PatchFiles& files) {
  where.enter("client");
  const fs::path client = TRY(check_client_dir(folder));
  const std::optional<RemoteManifest> remote = TRY(fetch_remote_manifest(ctx, where));
  if (!remote) return status(PatchStatus::Kind::no_patch);
  const Manifest staged = staged_description(*remote);

  where.enter("check");
  const std::vector<PlannedTarget> plan = TRY(plan_patch_files(client, staged.files));
  if (plan.empty()) return status(PatchStatus::Kind::not_applicable, remote->version);
  // From here to the end the run owns the client's patch files and journal.
  const std::optional<PatchLock> lock = PatchLock::try_take();
  if (!lock) return refuse(kPatchBusyText);
  const ClientFilesLock files_lock = TRY(ClientFilesLock::try_take(client));
  // Tested only after both locks are held, so a run that held them earlier can't make the answer
  // stale.
  if (is_up_to_date(client, plan)) return status(PatchStatus::Kind::up_to_date, remote->version);

  // Created after the up-to-date test, so an intact installation leaves the staging path alone.
  // Being declared after the locks, it is destroyed first, and the folder is removed while they
  // are still held.
  const StagingFolder staging(staging_path);
  where.enter("staging");
  if (!files.create_folders(staging.fresh() / "Data")) return refuse(online_patch_text::no_data_access);
  Manifest downloaded{.schema = 1, .build = staged.build, .files = {}};
  for (const PlannedTarget& target : plan) {
    Entry entry = TRY(stage_archive(ctx, target, staging.fresh(), files, where));
    downloaded.files.push_back(std::move(entry));
  }
  std::error_code ec;
  // resolve_patch_source expects a canonical folder, and canonical needs an existing one, hence
  // after the folders are created.
  const fs::path source = fs::canonical(staging.fresh(), ec);
  if (ec) return refuse(online_patch_text::no_data_access);
  return install_staged(client, source, downloaded, remote->version, staging, now, files, where);
}

}  // namespace orvane
