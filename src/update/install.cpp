#include "update/install.h"

#include <algorithm>
#include <system_error>

#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"
#include "update/launcher_swap.h"
#include "update/update_folder.h"

namespace orvane {
namespace {

constexpr std::string_view kStateLabel = "Состояние обновления";
constexpr std::string_view kLauncherMissing = "Текущий лаунчер не найден — обновление отменено";
constexpr std::string_view kBackupMissing = "Копия предыдущей версии не найдена";

#ifdef _WIN32
constexpr std::string_view kExecutableSuffix = ".exe";
#else
constexpr std::string_view kExecutableSuffix = "";
#endif

void observe(const FileStepHook& hook, std::string_view operation, const fs::path& path, bool done) {
  if (hook) hook(FileStep{operation, path, done});
}

// Not a link, and (following links) an existing regular file.
bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return !is_symlink_path(path) && fs::is_regular_file(path, ec);
}

constexpr std::string_view kKeptCopyPrefix = "previous-";

bool is_version_character(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// "previous-<version>" with every character but ASCII digits and '.' dropped.
fs::path kept_copy_path(const fs::path& updates_dir, std::string_view running_version) {
  std::string name(kKeptCopyPrefix);
  for (char c : running_version)
    if (is_version_character(c)) name.push_back(c);
  name += kExecutableSuffix;
  return updates_dir / name;
}

// Exactly the names kept_copy_path makes.
bool is_kept_copy_name(std::string_view name) {
  if (!name.starts_with(kKeptCopyPrefix) || !name.ends_with(kExecutableSuffix)) return false;
  name.remove_prefix(kKeptCopyPrefix.size());
  name.remove_suffix(kExecutableSuffix.size());
  return std::ranges::all_of(name, is_version_character);
}

// Every kept copy but `kept`, the one update-state.json now names: a rollback
// puts back only that one. A copy that cannot be removed waits for the next install.
void remove_older_kept_copies(const fs::path& kept) {
  const std::string kept_name = kept.filename().string();
  (void)remove_named_entries(
      kept.parent_path(), [&](const std::string& name) { return name != kept_name && is_kept_copy_name(name); },
      EntryKinds::plain_files);
}

Json state_json(const UpdateState& state) {
  Json json = Json::object();
  json["installed_version"] = state.installed_version;
  json["previous_version"] = state.previous_version;
  json["backup"] = state.backup;
  json["backup_sha256"] = state.backup_sha256;
  json["installed_at"] = state.installed_at;
  return json;
}

Result<UpdateState> parse_update_state(std::string_view bytes) {
  Json json = TRY(parse_json_strict(bytes));
  Record record = TRY(Record::open(json, "UpdateState",
                                   {"installed_version", "previous_version", "backup", "backup_sha256", "installed_at"}));
  UpdateState state;
  state.installed_version = TRY(record.required<std::string>("installed_version"));
  state.previous_version = TRY(record.required<std::string>("previous_version"));
  state.backup = TRY(record.required<std::string>("backup"));
  state.backup_sha256 = TRY(record.required<std::string>("backup_sha256"));
  state.installed_at = TRY(record.required<std::uint64_t>("installed_at"));
  return state;
}

// Keeps a copy of the build this process runs: read from the running image,
// so the copy is the old build even when the file at the launcher's path is
// not. Answers the copy's digest, taken from exactly the bytes written (the
// image of a running program cannot change while it is read: the system
// refuses to write to it). The copy is not flushed to disk: the new build is,
// and a power loss that catches the copy unwritten costs the rollback (its
// digest no longer matches, so it is refused), never the launcher.
Result<std::string> keep_running_build(const RunningLauncher& launcher, const fs::path& backup,
                                       std::uint64_t now, const FileStepHook& hook) {
  auto kept = swap_in_copy(launcher.image, backup, appended_temporary_pattern(backup, now), CopyCheck{},
                           Durability::program_crash, hook);
  if (!kept) return fail("Не удалось сохранить прежнюю версию — обновление отменено");
  return *kept;
}

// The new build is copied beside the launcher and checked first, so a folder
// whose executable does not match its signed digest is refused before anything
// else is written; then the running build is kept, and last the new one is
// renamed into place.
Result<UpdateState> install_verified(const RunningLauncher& launcher, const VerifiedUpdate& update, std::uint64_t now,
                                     const FileStepHook& hook) {
  if (!is_plain_file(launcher.exe)) return fail(std::string(kLauncherMissing));
  observe(hook, "create folders", launcher.updates_dir, false);
  std::error_code ec;
  fs::create_directories(launcher.updates_dir, ec);
  if (ec || !fs::is_directory(launcher.updates_dir, ec)) return fail("Нет доступа к папке данных лаунчера");
  observe(hook, "create folders", launcher.updates_dir, true);

  auto staged = stage_copy(update.executable, swap_temporary_pattern(launcher.exe, now),
                           CopyCheck{update.manifest.sha256, update.manifest.size}, Durability::power_loss, hook);
  // The copy's size and digest are those of the bytes read from the folder: a
  // mismatch means the file there changed after it was checked.
  if (!staged)
    return fail(staged.error() == SwapFailure::digest ? std::string(kUpdateFileChanged) : swap_failure_text(staged.error()));
  fs::path backup = kept_copy_path(launcher.updates_dir, launcher.version);
  auto backup_sha256 = keep_running_build(launcher, backup, now, hook);
  if (!backup_sha256) {
    (void)remove_file_path(staged->path);
    return fail(backup_sha256.error());
  }
  if (auto failure = put_in_place(staged->path, launcher.exe, Durability::power_loss, hook))
    return fail(swap_failure_text(*failure));

  UpdateState state{update.manifest.version, launcher.version, utf8_lossy(backup.string()), *backup_sha256, now};
  fs::path state_path = launcher.updates_dir / kUpdateStateName;
  observe(hook, "write state", state_path, false);
  if (!replace_file_atomic(state_path, serialize_update_state_pretty(state))) {
    // Without the record the new build could not be rolled back: put the old one back.
    if (replace_launcher_exe(launcher.exe, backup, *backup_sha256, now + 1, hook))
      return fail("Не удалось записать состояние обновления — прежняя версия возвращена");
    return fail("Не удалось записать состояние обновления — новая версия осталась без возможности отката");
  }
  observe(hook, "write state", state_path, true);
  remove_older_kept_copies(backup);
  return state;
}

}  // namespace

UpdateGuard& process_update_guard() {
  static UpdateGuard guard;
  return guard;
}

Result<RunningLauncher> running_launcher(const Context& ctx) {
  RunningLauncher launcher;
  launcher.exe = TRY(launcher_exe_path(ctx));
  launcher.updates_dir = TRY(updates_dir(ctx));
  launcher.image = ctx.folders.exe_image.value_or(launcher.exe);
  launcher.version = ctx.version;
  launcher.key = ctx.product.public_key;
  launcher.guard = &process_update_guard();
  return launcher;
}

Result<UpdateState> apply_update(const RunningLauncher& launcher, const fs::path& update_folder, std::uint64_t now,
                                 const FileStepHook& hook, const UpdateLock* held) {
  UpdateGuard& guard = launcher.guard ? *launcher.guard : process_update_guard();
  auto hold = guard.try_hold();
  if (!hold.owns_lock()) return fail(std::string(kUpdateBusy));
  if (guard.installed_over(launcher.exe)) return fail(std::string(kUpdateAlreadyInstalled));
  VerifiedUpdate update =
      TRY(verify_update_folder(launcher.key, update_folder, launcher.version, ExecutableDigest::left_to_copy));
  std::optional<UpdateLock> taken;
  if (!held) taken.emplace(TRY(UpdateLock::try_take(launcher.updates_dir)));
  UpdateState state = TRY(install_verified(launcher, update, now, hook));
  guard.note_installed(launcher.exe);
  return state;
}

Result<std::string> rollback_update(const RunningLauncher& launcher, std::uint64_t now, const FileStepHook& hook) {
  UpdateGuard& guard = launcher.guard ? *launcher.guard : process_update_guard();
  auto hold = guard.try_hold();
  if (!hold.owns_lock()) return fail(std::string(kUpdateBusy));
  UpdateLock lock = TRY(UpdateLock::try_take(launcher.updates_dir));
  auto state = read_update_state(launcher.updates_dir);
  if (!state) return fail("Нет предыдущей версии для отката");
  fs::path backup(state->backup);
  if (!backup.has_parent_path() || backup.parent_path() != launcher.updates_dir) return fail(std::string(kBackupMissing));
  if (!is_plain_file(backup)) return fail(std::string(kBackupMissing));
  if (!sha256_matches(sha256_update_file(backup), state->backup_sha256))
    return fail("Копия предыдущей версии повреждена — откат отменён");
  TRY(replace_launcher_exe(launcher.exe, backup, state->backup_sha256, now, hook));
  fs::path state_path = launcher.updates_dir / kUpdateStateName;
  observe(hook, "remove state", state_path, false);
  (void)remove_file_path(state_path);
  observe(hook, "remove state", state_path, true);
  return state->previous_version;
}

std::optional<UpdateState> read_update_state(const fs::path& updates_dir) {
  auto bytes = read_labeled_file(updates_dir / kUpdateStateName, kStateLabel);
  if (!bytes) return std::nullopt;
  auto state = parse_update_state(*bytes);
  if (!state) return std::nullopt;
  return *state;
}

std::string serialize_update_state_pretty(const UpdateState& state) { return to_pretty(state_json(state)); }

std::string serialize_update_state(const UpdateState& state) { return to_compact(state_json(state)); }

Json update_state_response(const UpdateState& state) { return state_json(state); }

Status write_owned_path(const fs::path& path, std::string_view bytes) { return write_file_all(path, bytes); }

std::size_t remove_named_entries(const fs::path& folder, const std::function<bool(const std::string&)>& matches,
                                 EntryKinds kinds) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t failed = 0;
  // increment(ec): a folder that changes or fails mid-walk must not throw.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (!matches(utf8_lossy(entry.path().filename().string()))) continue;
    std::error_code type_ec;
    const fs::file_type type = entry.symlink_status(type_ec).type();
    if (type_ec || type == fs::file_type::symlink) continue;
    if (kinds == EntryKinds::plain_files && type != fs::file_type::regular) continue;
    if (!remove_file_path(entry.path())) ++failed;
  }
  if (ec) ++failed;  // the walk stopped early: the next pass looks again
  return failed;
}

}  // namespace orvane
