/*
 * Shows, writes and restores the server address in the game client's files. A write checks the
 * target address, takes the client lock, backs up the realm file, saves a journal with digests of
 * the old and new content, and replaces the file last. A restore reads that journal, and the one
 * for Config.wtf, and puts a backup back only while the recorded digests fit what is on disk. The
 * journal is deleted at the very end, so a restore that failed earlier can be repeated.
 */
#include "client/realm_commands.h"

#include <system_error>

#include "client/client_folder.h"
#include "client/client_names.h"
#include "client/realm_file.h"
#include "client/saved_client.h"
#include "core/client_files_lock.h"
#include "core/client_refusals.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"

namespace orvane {
namespace {

constexpr char kNothingToRestore[] = "Лаунчер ещё не менял адрес в клиенте — возвращать нечего";
constexpr char kBackupMissing[] = "Резервная копия не найдена";
// A backup and the file it restores are read whole, up to this much.
constexpr std::size_t kRestoreReadCap = 1 << 20;

// Only the current side is lower-cased, so the target must already be lower case: "Logon.Example"
// in the file equals the target "logon.example". A file without a realm line counts as different,
// which leads a write to add one.
bool address_differs(const std::optional<std::string>& current, const std::string& target) {
  return !current || ascii_lower(*current) != target;
}

// Steps of write_realmlist after the description and the folders are known;
// every outcome is logged by the caller, with `reason` when a file step failed.
Result<RealmlistWriteResult> write_checked(const fs::path& config, const std::string& folder, const RealmTarget& target,
                                           std::uint64_t now, std::string& reason) {
  // load_realm_manifest returns the built-in host without checking its syntax, so this check
  // covers both sources before the address becomes a line in a client file.
  if (!is_valid_realm_address(target.realmlist)) return fail("invalid realm address");
  ClientExe client = TRY(resolve_client_exe(folder));
  ClientFilesLock lock = TRY(ClientFilesLock::try_take(client.folder));  // one change to the client at a time
  RealmFile realm = TRY(find_realm_file(client.folder));
  // Raw bytes: the lines we do not touch go back exactly as they were, whatever their encoding.
  std::string text = TRY(read_capped(realm.path, kSmallFileCap));
  std::string file_text = path_to_string(realm.path);
  // With the address already right, nothing is backed up and the journal stays as it is, still
  // describing the last real change.
  if (!address_differs(parse_realmlist(text), target.realmlist)) return RealmlistWriteResult{file_text, std::nullopt, false};

  std::string new_text = rewrite_realm_text(text, target.realmlist, realm.is_config);
  // The suffix is added to the file name, so the copy lies beside the original, as
  // restore_file_from_journal requires: realmlist.wtf with now = 1700000000 gives
  // realmlist.wtf.orvanekell-1700000000.bak.
  fs::path fresh = realm.path;
  fresh += ".orvanekell-" + std::to_string(now) + ".bak";
  std::string backup_reason;
  auto made = backup_before_change(read_realmlist_restore(config), realm.path, fresh, &backup_reason);
  if (!made) {
    if (!backup_reason.empty()) reason = "backup copy: " + backup_reason;
    return fail(realm_write_failure(backup_reason, made.error()));
  }
  ChangeBackup backup = std::move(*made);
  // The first digest lets a restore detect a damaged backup; the second lets it tell the
  // launcher's own text from a later edit.
  RealmlistRestore journal{realm.path, backup.path, backup.original_sha256, sha256_hex(new_text)};
  std::error_code ec;
  fs::create_directories(config, ec);
  if (ec) return fail("config dir unavailable");
  std::string journal_json = TRY(realmlist_restore_to_json(journal));
  // The journal is on disk before the realm file changes.
  TRY(write_file_atomic(config / kRealmlistRestoreFile, journal_json));
  // If this step fails, the journal already describes text the file does not have. A restore still
  // accepts the file when its content equals the backup.
  if (Status written = replace_file_atomic(realm.path, new_text); !written) {
    reason = "realm file: " + written.error();
    return fail(realm_write_failure(written.error(), "realmlist write failed"));
  }
  return RealmlistWriteResult{file_text, path_to_string(backup.path), true};
}

// Takes Config.wtf by name rather than through find_realm_file, because the login-hint journal
// concerns that file even when the address lives in a locale's realmlist.wtf.
Status restore_config_wtf(const fs::path& config, const std::string& folder, const RealmlistRestore& journal) {
  fs::path client = TRY(check_client_dir(folder));
  fs::path file = TRY(ensure_inside_client(client, {"WTF", "Config.wtf"}));
  return restore_file_from_journal(file, journal, config / kLoginHintsRestoreFile, JournalledFile::config_wtf);
}

Status restore_realm_file(const fs::path& config, const std::string& folder) {
  // The journal is looked up before the folder is checked, so without one the answer is that there
  // is nothing to restore, whatever state the client folder is in.
  auto journal = read_realmlist_restore(config);
  if (!journal) return fail(kNothingToRestore);
  fs::path client = TRY(check_client_dir(folder));
  RealmFile realm = TRY(find_realm_file(client));
  return restore_file_from_journal(realm.path, *journal, config / kRealmlistRestoreFile, JournalledFile::realm_file);
}

}  // namespace

std::string realm_write_failure(std::string_view reason, std::string_view code) {
  // The empty second argument serves as a marker: an empty cause means the reason has no text of
  // its own, and the caller's code is returned unchanged.
  std::string cause = client_write_failure(fail(std::string(reason)), "");
  return cause.empty() ? std::string(code) : cause + ": адрес сервера не записан.";
}

Json realm_plan_to_json(const RealmPlan& plan) {
  Json json = Json::object();
  json["target"] = realm_target_to_json(plan.target);
  json["current"] = plan.current ? Json(*plan.current) : Json(nullptr);
  json["file"] = plan.file;
  json["will_change"] = plan.will_change;
  json["can_restore"] = plan.can_restore;
  return json;
}

Json realmlist_write_result_to_json(const RealmlistWriteResult& result) {
  Json json = Json::object();
  json["file"] = result.file;
  json["backup"] = result.backup ? Json(*result.backup) : Json(nullptr);
  json["changed"] = result.changed;
  return json;
}

Result<RealmPlan> realm_plan(const Context& ctx) {
  fs::path config = TRY(app_config_dir(ctx));
  std::string folder = TRY(verified_client_folder(ctx));
  RealmTarget target = TRY(load_realm_manifest(ctx));
  fs::path client = TRY(check_client_dir(folder));
  RealmAddress realm = TRY(read_realm_address(client));
  auto journal = read_realmlist_restore(config);
  // True only when the journal names the realm file chosen now, so a journal from another client
  // folder gives false. The backup and the digests are not examined here, and a restore may still
  // refuse.
  bool can_restore = journal && !paths_differ(journal->file, realm.file.path);
  bool will_change = address_differs(realm.address, target.realmlist);
  return RealmPlan{std::move(target), realm.address, path_to_string(realm.file.path), will_change, can_restore};
}

Result<RealmlistWriteResult> write_realmlist(const Context& ctx) {
  RealmTarget target = TRY(load_realm_manifest(ctx));
  fs::path config = TRY(app_config_dir(ctx));
  std::string folder = TRY(verified_client_folder(ctx));
  std::uint64_t now = unix_now_secs(*ctx.clock);
  // Filled only when the backup or the replacement of the file fails; otherwise the log line for a
  // refusal carries no cause.
  std::string reason;
  auto result = write_checked(config, folder, target, now, reason);
  append_launcher_log(ctx, result ? "realmlist written" : reason.empty() ? "realmlist write refused" : "realmlist write refused: " + reason);
  return result;
}

Result<std::string> restore_realmlist(const Context& ctx) {
  fs::path config = TRY(app_config_dir(ctx));
  std::string folder = TRY(verified_client_folder(ctx));

  std::optional<ClientFilesLock> lock;  // one change to the client at a time
  // When the folder check fails, no lock is taken and the flow goes on, since each part below
  // checks the folder itself and supplies the error text. The lock variable sits outside this
  // block so that it is held over both parts.
  if (auto client = check_client_dir(folder)) {
    auto taken = ClientFilesLock::try_take(*client);
    if (!taken) {
      append_launcher_log(ctx, "client files restore refused");
      return fail(taken.error());
    }
    lock.emplace(std::move(*taken));
  }
  std::optional<Status> config_part;  // none: no login-hint journal
  if (auto journal = read_login_hints_restore(config)) config_part = restore_config_wtf(config, folder, *journal);
  // Runs whatever became of Config.wtf, so one refused file does not keep the other from being
  // restored.
  Status realm_part = restore_realm_file(config, folder);

  Result<std::string> answer;
  // One restored file is enough for a success answer, with the other's error in its text. If
  // Config.wtf is restored and there is no realm journal, the answer is a value ending in
  // kNothingToRestore, and the log says restored.
  if (realm_part && (!config_part || *config_part))
    answer = "Готово: в клиенте снова прежний адрес сервера.";
  else if (realm_part)
    answer = "Адрес сервера возвращён. Имя аккаунта в Config.wtf не возвращено: " + config_part->error();
  else if (config_part && *config_part)
    answer = "Имя аккаунта в Config.wtf возвращено. Адрес сервера не возвращён: " + realm_part.error();
  else if (!config_part)
    answer = fail(realm_part.error());
  else
    answer = fail("Адрес сервера не возвращён: " + realm_part.error() + ". Имя аккаунта не возвращено: " +
                  config_part->error());
  append_launcher_log(ctx, answer ? "client files restored" : "client files restore refused");
  return answer;
}

Status restore_file_from_journal(const fs::path& file, const RealmlistRestore& journal, const fs::path& journal_path,
                                 JournalledFile kind) {
  if (paths_differ(journal.file, file)) return fail("Резервная копия относится к другой папке клиента");
  if (paths_differ(journal.backup.parent_path(), file.parent_path())) return fail(kBackupMissing);
  if (TRY(is_link(journal.backup))) return fail(kBackupMissing);
  auto backup = read_capped(journal.backup, kRestoreReadCap);
  if (!backup) return fail(kBackupMissing);
  if (sha256_hex(*backup) != journal.original_sha256) return fail("Резервная копия повреждена — ничего не изменено");
  auto current = read_capped(file, kRestoreReadCap);
  if (!current) return fail("file not found");
  // Two contents may be overwritten: what the launcher last wrote, and the backup's own. The
  // second lets a repeat succeed after the file was restored but its journal could not be deleted.
  // Other content is a later edit and is kept.
  if (sha256_hex(*current) != journal.written_sha256 && *current != *backup)
    return fail(kind == JournalledFile::config_wtf ? "Config.wtf изменён после лаунчера — восстанавливать поверх не стал"
                                                   : "Файл изменён после лаунчера — восстанавливать поверх не стал");
  if (kind == JournalledFile::config_wtf) {
    if (*current != *backup) TRY(write_file_atomic(file, *backup));
  } else if (!replace_file_atomic(file, *backup)) {
    return fail("realmlist write failed");
  }
  // Deleted last, because until the file is back the journal is the record of which backup belongs
  // to it.
  if (!remove_file_path(journal_path)) return fail("config write failed");
  return {};
}

}  // namespace orvane
