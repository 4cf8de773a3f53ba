/*
 * Carries out the page's patch commands on the remembered client folder, leaving the file work to
 * install.h and the record of what is installed to the journal. Commands that take replaceable
 * dependencies have a short overload that passes the system ones. Where a command changes the
 * client, it gets the verified folder first, then the process-wide patch lock, then the lock on
 * the client's files, and holds both in local variables until the file work ends. patch_status and
 * verify_patch take neither.
 */
#include "patch/commands.h"

#include "client/client_folder.h"
#include "client/saved_client.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/prefs.h"
#include "patch/install.h"
#include "patch/journal.h"
#include "patch/patch_lock.h"

namespace orvane {
namespace {

// Runs a body and writes one of two log lines by its outcome.
template <class T, class Body>
Result<T> logged(const Context& ctx, std::string_view done, std::string_view refused, Body&& body) {
  // Steps the caller ran before this call, such as taking the patch lock, leave no line in the log
  // when they refuse.
  Result<T> result = body();
  append_launcher_log(ctx, result ? done : refused);
  return result;
}

// An empty game_running function counts as no running game.
Status refuse_while_game_runs(const PatchDeps& deps) {
  if (deps.client.game_running && deps.client.game_running()) return fail(std::string(kGameHoldsFilesText));
  return {};
}

}  // namespace

PatchDeps system_patch_deps(const Context& ctx) { return PatchDeps{system_client_gate(ctx), &system_patch_files()}; }

std::string client_gate_refusal(std::string_view gate_error) {
  constexpr std::string_view unsupported = "unsupported client version";
  if (!gate_error.starts_with(unsupported)) return "Папка клиента не проверена — выбери её заново";
  // The prefix may come repeated by nested errors: "unsupported client version unsupported client
  // version 3.3.3" leaves " unsupported client version 3.3.3" here, the loop cuts that to "
  // 3.3.3", and the last step drops the space.
  std::string_view found = gate_error.substr(unsupported.size());
  while (found.starts_with(" ") && found.substr(1).starts_with(unsupported)) found.remove_prefix(1 + unsupported.size());
  if (found.starts_with(" ")) found.remove_prefix(1);
  return "Нужен клиент 3.3.5a (сборка 12340), а найден " + std::string(found);
}

Result<Json> patch_status(const Context& ctx) {
  std::string folder = TRY(verified_client_folder(ctx));
  // Only a failed folder lookup is an error; a folder that fails this check, or has no journal
  // that loads, answers null.
  auto client = check_client_dir(folder);
  if (!client) return Json(nullptr);
  auto state = load_patch_state(*client);
  if (!state) return Json(nullptr);
  return patch_state_json(*state);
}

Result<Json> install_patch(const Context& ctx, std::string_view source) {
  return install_patch(ctx, system_patch_deps(ctx), source);
}

Result<Json> install_patch(const Context& ctx, const PatchDeps& deps, std::string_view source) {
  auto folder = verified_client_folder(ctx);
  if (!folder) return fail("Сначала проверь папку клиента");
  PatchLock lock = TRY(take_patch_lock_or_refuse());
  return logged<Json>(ctx, "patch installed", "patch install refused", [&]() -> Result<Json> {
    TRY(refuse_while_game_runs(deps));
    // The time names the backup folder, so 1700000000 gives backup-1700000000, and goes into the
    // journal as installed_at.
    std::uint64_t seconds = unix_now_secs(*ctx.clock);
    auto client = deps.client.resolve_client_exe(*folder);
    if (!client) return fail(client_gate_refusal(client.error()));
    ClientFilesLock files_lock = TRY(ClientFilesLock::try_take(*client));
    // has_value asks whether the link query succeeded, not what it answered, so something at the
    // journal path that does not load as a journal still blocks the installation.
    if (load_patch_state(*client) || is_link(patch_state_path(*client)).has_value())
      return fail("Патч уже установлен — сначала удали его");
    LocalPatchFolder patch = TRY(open_local_patch_folder(ctx.product.public_key, source));
    PatchState state = TRY(install_patch_files(*client, patch.folder, patch.manifest.files, seconds, *deps.files));
    return patch_state_json(state);
  });
}

Result<std::uint64_t> uninstall_patch(const Context& ctx) { return uninstall_patch(ctx, system_patch_deps(ctx)); }

Result<std::uint64_t> uninstall_patch(const Context& ctx, const PatchDeps& deps) {
  std::string folder = TRY(verified_client_folder(ctx));
  PatchLock lock = TRY(take_patch_lock_or_refuse());
  return logged<std::uint64_t>(ctx, "patch removed", "patch remove failed", [&]() -> Result<std::uint64_t> {
    TRY(refuse_while_game_runs(deps));
    fs::path client = TRY(check_client_dir(folder));
    ClientFilesLock files_lock = TRY(ClientFilesLock::try_take(client));
    // A removal that stops part way saves the records it could not undo as an unfinished journal;
    // on success the answer is the number of records.
    return remove_installed_patch(client, *deps.files);
  });
}

Result<Json> verify_patch(const Context& ctx) {
  std::string folder = TRY(verified_client_folder(ctx));
  // An unfinished journal makes each of its files count as damaged, whatever is on disk.
  InstalledPatchCheck check = TRY(check_installed_patch(folder));
  return Json{{"damaged", check.damaged}, {"unreadable", check.unreadable}};
}

Result<std::uint64_t> repair_patch(const Context& ctx, std::string_view source) {
  return repair_patch(ctx, system_patch_deps(ctx), source);
}

Result<std::uint64_t> repair_patch(const Context& ctx, const PatchDeps& deps, std::string_view source) {
  std::string folder = TRY(verified_client_folder(ctx));
  PatchLock lock = TRY(take_patch_lock_or_refuse());
  return logged<std::uint64_t>(ctx, "patch repaired", "patch repair refused", [&]() -> Result<std::uint64_t> {
    fs::path client = TRY(check_client_dir(folder));
    ClientFilesLock files_lock = TRY(ClientFilesLock::try_take(client));
    auto state = load_patch_state(client);
    if (!state) return fail("Патч Orvane Kell не установлен");
    // Repair replaces files but does not rewrite the journal, so it could not turn an unfinished
    // installation into a complete one.
    if (!state->complete) return fail("Установка патча не завершена — удали патч и поставь заново");
    std::vector<std::string> damaged = TRY(verify_installed_patch(client));
    // An intact patch answers 0 before the game check and before source is opened, so neither can
    // make it fail. Files that could not be read are in this list too.
    if (damaged.empty()) return 0;
    TRY(refuse_while_game_runs(deps));
    LocalPatchFolder patch = TRY(open_local_patch_folder(ctx.product.public_key, source));
    return repair_installed_patch(client, state->files, damaged, patch.folder, patch.manifest.files, *deps.files);
  });
}

Result<std::uint64_t> server_patches_set(const Context& ctx, bool enabled) {
  return server_patches_set(ctx, system_patch_deps(ctx), enabled);
}

// Switching off removes an installed patch first: the setting never says
// "off" while the patch is still in the client.
Result<std::uint64_t> server_patches_set(const Context& ctx, const PatchDeps& deps, bool enabled) {
  std::uint64_t removed = 0;
  if (!enabled) {
    std::string folder = TRY(verified_client_folder(ctx));
    PatchLock lock = TRY(take_patch_lock_or_refuse());
    auto client = check_client_dir(folder);
    // Without a usable client or a journal there is nothing to remove, and the setting still
    // changes, even while the game runs.
    if (client && load_patch_state(*client)) {
      TRY(refuse_while_game_runs(deps));
      ClientFilesLock files_lock = TRY(ClientFilesLock::try_take(*client));
      removed = TRY(remove_installed_patch(*client, *deps.files));
    }
  }
  fs::path config = TRY(app_config_dir(ctx));
  // Reached only after any removal succeeded. If this write fails, the patch is already gone while
  // the setting stays as it was.
  TRY(change_prefs(config, [&](Prefs& prefs) { prefs.server_patches_off = !enabled; }));
  append_launcher_log(ctx, enabled ? "server patches enabled" : "server patches removed");
  return removed;
}

}  // namespace orvane
