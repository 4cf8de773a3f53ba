#include "patch/install.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <variant>

#include "client/client_folder.h"
#include "core/digest.h"
#include "core/files.h"
#include "patch/client_gate.h"
#include "patch/names.h"

namespace orvane {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The client target of a journal record's path; none when the path is not a
// patch archive path or resolves to skip or an error.
std::optional<fs::path> record_target(const fs::path& client, std::string_view path) {
  auto safe = split_patch_path(path);
  if (!safe || !is_patch_archive_path(path)) return std::nullopt;
  auto target = resolve_client_target(client, *safe);
  if (!target || !std::holds_alternative<fs::path>(*target)) return std::nullopt;
  return std::get<fs::path>(*target);
}

// "<first>. <second>", the text of a step that failed and of the undoing
// that failed after it; a cause both begin with is said once.
std::string then_also(std::string_view first, std::string_view second) {
  std::string joined = std::string(first) + ". ";
  if (second.starts_with(joined)) return std::string(second);
  return joined + std::string(second);
}

// A removal or rename must be on disk before the journal that describes it goes.
void flush_parent(const fs::path& path, PatchFiles& files) { (void)files.sync_folder(path.parent_path()); }

bool is_empty_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_empty(folder, ec) && !ec;
}

void remove_empty_backup_folders(const fs::path& client, PatchFiles& files) {
  fs::path service = service_dir(client);
  if (!check_service_dir(service)) return;
  std::error_code ec;
  for (fs::directory_iterator it(service, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    if (!entry.filename().string().starts_with("backup-") || path_kind(entry) != PathKind::folder) continue;
    if (is_empty_folder(entry)) (void)files.remove_empty_folder(entry);
  }
  (void)files.sync_folder(service);
}

// A file of a set to place, resolved up to the check of its source.
struct SourceToCheck {
  fs::path source;
  const Entry* entry = nullptr;
  std::string safe_path;
};

// Checks every source against its entry's size and digest on the hashing
// pool, then resolves the targets. Failures are answered as a walk one file
// at a time would meet them: by file, the source before its target, and
// `stopped` (what ended the list of sources) after all of them. A target the
// client's language skips is left out, or answered as `skipped_target` when given.
Result<std::vector<PlannedFile>> plan_checked_sources(const fs::path& client, const std::vector<SourceToCheck>& sources,
                                                      const Status& stopped, std::string_view skipped_target = {}) {
  const std::vector<char> matching = check_files_in_parallel(
      sources.size(), [&](std::size_t i) -> char { return file_matches(sources[i].source, *sources[i].entry); });
  std::vector<PlannedFile> planned;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (!matching[i]) return fail("Файл патча повреждён (размер или контрольная сумма) — файлы не изменены");
    ClientTarget target = TRY(resolve_client_target(client, sources[i].safe_path));
    if (auto* path = std::get_if<fs::path>(&target)) planned.push_back(PlannedFile{sources[i].source, *sources[i].entry, *path});
    else if (!skipped_target.empty()) return fail(std::string(skipped_target));
  }
  TRY(stopped);
  return planned;
}

Result<SourceToCheck> installation_source(const fs::path& source_folder, const Entry& entry) {
  if (!is_patch_archive_path(entry.path)) return fail("Патч пытается изменить чужой файл — установка отменена");
  auto safe = split_patch_path(entry.path);
  if (!safe) return fail("Неверный путь патча");
  fs::path source = TRY(resolve_patch_source(source_folder, *safe));
  return SourceToCheck{std::move(source), &entry, std::move(*safe)};
}

Result<std::vector<PlannedFile>> plan_installation(const fs::path& client, const fs::path& source_folder,
                                                   const std::vector<Entry>& entries) {
  std::vector<SourceToCheck> sources;
  Status stopped;
  for (const Entry& entry : entries) {
    auto source = installation_source(source_folder, entry);
    if (!source) {
      stopped = fail(std::move(source).error());
      break;
    }
    sources.push_back(std::move(*source));
  }
  return plan_checked_sources(client, sources, stopped);
}

Result<SourceToCheck> repair_source(const std::vector<Installed>& records, const std::string& path,
                                    const fs::path& source_folder, const std::vector<Entry>& entries) {
  auto record = std::find_if(records.begin(), records.end(), [&](const Installed& r) { return r.path == path; });
  if (record == records.end()) return fail("Журнал патча повреждён");
  auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
    return record->sha256 && equals_ignoring_ascii_case(e.path, path) &&
           equals_ignoring_ascii_case(e.sha256, *record->sha256);
  });
  if (entry == entries.end()) return fail("Это другая версия патча — удали патч и установи новую");
  auto safe = split_patch_path(entry->path);
  if (!safe) return fail("Неверный путь патча");
  fs::path source = TRY(resolve_patch_source(source_folder, *safe));
  return SourceToCheck{std::move(source), &*entry, std::move(*safe)};
}

// Copies an existing target into the backup folder and flushes copy and folder.
Result<std::optional<std::string>> back_up_target(const fs::path& client, std::string_view backup_folder,
                                                  const fs::path& target, PatchFiles& files) {
  if (!path_exists(target)) return std::optional<std::string>{};
  std::string text = std::string(backup_folder) + "/" + target.filename().string();
  fs::path copy = client / text;
  if (path_kind(copy) != PathKind::missing) return fail("Резервная копия уже существует — установка отменена");
  constexpr std::string_view kNotBackedUp = "Не удалось сделать резервную копию";
  if (Status copied = files.copy_file(target, copy); !copied) {
    (void)files.remove_file(copy);  // an incomplete copy of ours
    // The copy reads the target and writes the backup: a target that cannot
    // be read is the cause, whatever the backup folder allows.
    if (Status readable = check_readable(target); !readable) return fail(client_read_failure(readable.error(), kNotBackedUp));
    return fail(client_write_failure(copied, kNotBackedUp));
  }
  Status flushed = files.sync_file(copy);
  if (flushed) flushed = files.sync_folder(copy.parent_path());
  if (!flushed) {
    (void)files.remove_file(copy);  // no record will name it
    return fail(client_write_failure(flushed, kNotBackedUp));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::string> sha256_patch_file(const fs::path& path) { return sha256_file_hex(path, kPatchHashPiece); }

std::size_t hashing_width() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxFilesHashedAtOnce); }

bool file_matches(const fs::path& path, const Entry& entry) {
  if (regular_file_size(path) != entry.size) return false;
  auto digest = sha256_patch_file(path);
  return digest && equals_ignoring_ascii_case(*digest, entry.sha256);
}

FileCheck check_file_digest(const fs::path& path, std::string_view digest) {
  if (path_kind(path) != PathKind::file) return FileCheck::differs;
  auto actual = sha256_patch_file(path);
  if (!actual) {
    const std::optional<int> error = os_error_number(actual.error());
    return error && is_read_refusal(*error) ? FileCheck::not_readable : FileCheck::differs;
  }
  return equals_ignoring_ascii_case(*actual, digest) ? FileCheck::matches : FileCheck::differs;
}

bool file_still_matches(const fs::path& path, std::string_view digest) {
  return check_file_digest(path, digest) == FileCheck::matches;
}

fs::path temp_copy_path(const fs::path& target) { return with_extension(target, "orvanekell-tmp"); }

Status remove_stale_temp(const fs::path& temp, PatchFiles& files) {
  switch (path_kind(temp)) {
    case PathKind::missing: return {};
    case PathKind::link: return fail("Временный файл патча — ссылка, операция отменена");
    case PathKind::file: break;
    default: return fail("Временный файл патча — папка, операция отменена");
  }
  if (Status removed = files.remove_file(temp); !removed)
    return fail(client_write_failure(removed, "Не удалось убрать временный файл"));
  return {};
}

Status place_file_atomically(const fs::path& source, const fs::path& target, const Entry* entry, PatchFiles& files) {
  fs::path temp = temp_copy_path(target);
  TRY(remove_stale_temp(temp, files));
  auto abandon = [&](std::string text) -> Status {
    (void)files.remove_file(temp);
    return fail(std::move(text));
  };
  constexpr std::string_view kNotWritten = "Не удалось записать файл патча (нет места или доступа?)";
  Status written = files.copy_file(source, temp);
  if (written) written = files.sync_file(temp);
  if (!written) return abandon(client_write_failure(written, kNotWritten));
  if (entry && !file_matches(temp, *entry)) return abandon("Записанный файл не совпал с патчем");
  if (Status renamed = files.rename(temp, target); !renamed)
    return abandon(client_write_failure(renamed, "Не удалось заменить файл — закрой игру и попробуй снова"));
  if (Status flushed = files.sync_folder(target.parent_path()); !flushed)
    return fail(client_write_failure(flushed, kNotWritten));
  return {};
}

Status backup_dir_error(const Status& created) {
  if (!created) return fail(client_write_failure(created, "Не удалось создать папку резервных копий"));
  return {};
}

Result<PatchState> install_patch_files(const fs::path& client, const fs::path& source_folder,
                                       const std::vector<Entry>& entries, std::uint64_t seconds, PatchFiles& files) {
  if (load_patch_state(client) || path_kind(patch_state_path(client)) != PathKind::missing)
    return fail("Патч уже установлен — сначала удали его");
  std::vector<PlannedFile> planned = TRY(plan_installation(client, source_folder, entries));
  if (planned.empty()) return fail("В патче нет файлов для языка этого клиента — файлы не изменены");

  std::string backup_folder = std::string(kServiceFolder) + "/backup-" + std::to_string(seconds);
  TRY(check_service_dir(service_dir(client)));
  TRY(check_service_dir(client / backup_folder));
  for (const PlannedFile& file : planned) TRY(remove_stale_temp(temp_copy_path(file.target), files));

  // The new folders must survive a power loss before a journal entry points into them.
  TRY(backup_dir_error(files.create_folders(client / backup_folder)));
  TRY(backup_dir_error(files.sync_folder(service_dir(client))));
  TRY(backup_dir_error(files.sync_folder(client)));

  std::vector<Installed> written;
  auto installed = install_with_journal(planned, backup_folder, client, written, seconds, files);
  if (installed) {
    // An installation of new archives only backed nothing up: no record names
    // the folder, so it goes (a failure to remove it leaves it empty, as before).
    if (is_empty_folder(client / backup_folder) && files.remove_empty_folder(client / backup_folder))
      (void)files.sync_folder(service_dir(client));
    return installed;
  }
  auto rolled_back = rollback_patch(client, written, files);
  if (!rolled_back) return fail(then_also(installed.error(), rolled_back.error()));
  (void)files.remove_file(patch_state_path(client));
  (void)files.sync_folder(service_dir(client));
  return fail(installed.error() + ". Изменения отменены.");
}

Result<PatchState> install_with_journal(const std::vector<PlannedFile>& planned, std::string_view backup_folder,
                                        const fs::path& client, std::vector<Installed>& written,
                                        std::uint64_t seconds, PatchFiles& files) {
  PatchState state{.installed_at = seconds, .complete = false, .files = {}};
  for (const PlannedFile& file : planned) {
    std::optional<std::string> backup = TRY(back_up_target(client, backup_folder, file.target, files));
    written.push_back(Installed{file.entry.path, std::move(backup), ascii_lower(file.entry.sha256)});
    state.files = written;
    TRY(save_patch_state(client, state, files));
    TRY(place_file_atomically(file.source, file.target, &file.entry, files));
  }
  state.complete = true;
  TRY(save_patch_state(client, state, files));
  return state;
}

std::optional<fs::path> journal_backup_copy(const fs::path& client, std::string_view backup) {
  auto safe = split_patch_path(backup);
  if (!safe) return std::nullopt;
  std::string_view text = *safe;
  std::size_t first = text.find('/');
  std::size_t second = first == std::string_view::npos ? first : text.find('/', first + 1);
  if (second == std::string_view::npos || text.find('/', second + 1) != std::string_view::npos) return std::nullopt;
  std::string_view service = text.substr(0, first);
  std::string_view folder = text.substr(first + 1, second - first - 1);
  std::string_view name = text.substr(second + 1);
  if (service != kServiceFolder || !folder.starts_with("backup-") || !all_digits(folder.substr(7))) return std::nullopt;
  fs::path path = client;
  for (std::string_view part : {service, folder, name}) {
    path /= part;
    if (path_kind(path) == PathKind::link) return std::nullopt;
  }
  return path;
}

namespace {

// The digest of what the path holds now; none when it is not a regular file
// (missing, a link, a folder, a special file); the error when reading failed.
Result<std::optional<std::string>> current_digest(const fs::path& path, PatchFiles& files) {
  if (path_kind(path) != PathKind::file) return std::optional<std::string>{};
  std::string digest = TRY(files.digest(path));
  return std::optional<std::string>(std::move(digest));
}

// Undoes one record; false when a step failed (its cause noted).
bool undo_record(const fs::path& client, const Installed& record, PatchFiles& files, ClientFailureCause& cause) {
  bool undone = true;
  auto failed_with = [&](std::string_view text) {
    undone = false;
    cause.note(text);
  };
  auto target = record_target(client, record.path);
  if (!target) return false;
  if (Status removed = remove_stale_temp(temp_copy_path(*target), files); !removed) failed_with(removed.error());
  std::optional<fs::path> copy;
  if (record.backup) copy = journal_backup_copy(client, *record.backup);

  // Only a digest that was computed decides; an unreadable file keeps the journal and its backup.
  auto current = current_digest(*target, files);
  if (!current) {
    failed_with(client_read_failure(current.error(), ""));
    return false;
  }
  if (*current && record.sha256 && equals_ignoring_ascii_case(**current, *record.sha256)) {
    if (!record.backup) {
      if (Status removed = files.remove_file(*target); removed) flush_parent(*target, files);
      else failed_with(client_write_failure(removed, ""));
    } else if (!copy) {
      undone = false;
    } else if (Status placed = place_file_atomically(*copy, *target, nullptr, files); placed) {
      (void)files.remove_file(*copy);
    } else {
      failed_with(placed.error());
    }
    return undone;
  }
  // The file is no longer the patch's: leave it, but drop a backup it already equals.
  if (!copy || !*current || path_kind(*copy) == PathKind::missing) return undone;
  auto copy_digest = files.digest(*copy);
  if (!copy_digest) failed_with(client_read_failure(copy_digest.error(), ""));
  else if (*copy_digest == **current) (void)files.remove_file(*copy);
  return undone;
}

// The rollback; `left` receives, in journal order, the records it could not undo.
Status undo_records(const fs::path& client, const std::vector<Installed>& records, PatchFiles& files,
                    std::vector<Installed>& left) {
  // The walk goes on past a failed step; what it says names the most pressing cause among them.
  ClientFailureCause cause;
  for (auto record = records.rbegin(); record != records.rend(); ++record)
    if (!undo_record(client, *record, files, cause)) left.insert(left.begin(), *record);
  remove_empty_backup_folders(client, files);
  if (left.empty()) return {};
  constexpr std::string_view kNotAllReturned = "Не все файлы удалось вернуть — копии лежат в папке OrvaneKell клиента";
  if (cause.text().empty()) return fail(std::string(kNotAllReturned));
  return fail(then_also(cause.text(), kNotAllReturned));
}

void note_read(ClientFailureCause& cause, const fs::path& file) {
  if (Status readable = check_readable(file); !readable) cause.note(client_read_failure(readable.error(), ""));
}

void note_write(ClientFailureCause& cause, const fs::path& folder) {
  cause.note(client_write_failure(check_writable_folder(folder), ""));
}

// What the player's rights would stop part way through a removal by these
// records: a file it reads (each archive for its digest, each backup it puts
// back) that may not be read, a folder it changes that may not be written.
// The most pressing such cause, or empty.
std::string_view removal_refusal(const fs::path& client, const std::vector<Installed>& records) {
  ClientFailureCause cause;
  for (const Installed& record : records) {
    auto target = record_target(client, record.path);
    if (!target || path_kind(*target) != PathKind::file) continue;
    note_read(cause, *target);
    note_write(cause, target->parent_path());
    std::optional<fs::path> copy;
    if (record.backup) copy = journal_backup_copy(client, *record.backup);
    if (!copy || path_kind(*copy) != PathKind::file) continue;
    note_read(cause, *copy);
    note_write(cause, copy->parent_path());
  }
  return cause.text();
}

}  // namespace

Status rollback_patch(const fs::path& client, const std::vector<Installed>& records, PatchFiles& files) {
  std::vector<Installed> left;
  return undo_records(client, records, files, left);
}

Result<std::uint64_t> remove_installed_patch(const fs::path& folder, PatchFiles& files) {
  fs::path client = TRY(check_client_dir(folder));
  auto state = load_patch_state(client);
  if (!state) return fail("Патч Orvane Kell не установлен");
  // A removal the player's rights would stop part way starts not at all: the
  // installed set stays whole, and so does its journal.
  if (std::string_view refusal = removal_refusal(client, state->files); !refusal.empty())
    return fail(std::string(refusal));
  std::vector<Installed> left;
  if (Status rolled_back = undo_records(client, state->files, files, left); !rolled_back) {
    // Part of the set is gone: the journal keeps only what is still there, as unfinished.
    if (left.size() < state->files.size())
      (void)save_patch_state(client, PatchState{.installed_at = state->installed_at, .complete = false, .files = left},
                             files);
    return fail(rolled_back.error());
  }
  if (Status removed = files.remove_file(patch_state_path(client)); !removed)
    return fail(client_write_failure(removed, "Не удалось обновить состояние патча"));
  (void)files.sync_folder(service_dir(client));
  return state->files.size();
}

namespace {

// Each journal record's path with the verdict on its file, in journal order;
// a file of an incomplete journal is never the set's.
Result<std::vector<std::pair<std::string, FileCheck>>> check_journal_files(const fs::path& folder) {
  fs::path client = TRY(check_client_dir(folder));
  auto state = load_patch_state(client);
  if (!state) return fail("Патч Orvane Kell не установлен");
  const std::vector<FileCheck> verdicts = check_files_in_parallel(state->files.size(), [&](std::size_t i) {
    const Installed& record = state->files[i];
    auto target = record_target(client, record.path);
    if (!target || !state->complete || !record.sha256) return FileCheck::differs;
    return check_file_digest(*target, *record.sha256);
  });
  std::vector<std::pair<std::string, FileCheck>> checked;
  for (std::size_t i = 0; i < verdicts.size(); ++i) checked.emplace_back(state->files[i].path, verdicts[i]);
  return checked;
}

}  // namespace

Result<InstalledPatchCheck> check_installed_patch(const fs::path& folder) {
  const auto checked = TRY(check_journal_files(folder));
  InstalledPatchCheck check;
  for (const auto& [path, verdict] : checked) {
    if (verdict == FileCheck::differs) check.damaged.push_back(path);
    if (verdict == FileCheck::not_readable) check.unreadable.push_back(path);
  }
  return check;
}

Result<std::vector<std::string>> verify_installed_patch(const fs::path& folder) {
  const auto checked = TRY(check_journal_files(folder));
  std::vector<std::string> not_intact;
  for (const auto& [path, verdict] : checked)
    if (verdict != FileCheck::matches) not_intact.push_back(path);
  return not_intact;
}

bool installed_patch_is_partial(const fs::path& folder) {
  auto client = check_client_dir(folder);
  if (!client) return false;
  auto state = load_patch_state(*client);
  return state && !state->complete;
}

Result<std::uint64_t> repair_installed_patch(const fs::path& client, const std::vector<Installed>& records,
                                             const std::vector<std::string>& damaged, const fs::path& source_folder,
                                             const std::vector<Entry>& entries, PatchFiles& files) {
  std::vector<SourceToCheck> sources;
  Status stopped;
  for (const std::string& path : damaged) {
    auto source = repair_source(records, path, source_folder, entries);
    if (!source) {
      stopped = fail(std::move(source).error());
      break;
    }
    sources.push_back(std::move(*source));
  }
  std::vector<PlannedFile> planned = TRY(plan_checked_sources(client, sources, stopped, "Папка локали клиента пропала"));
  for (const PlannedFile& file : planned) TRY(place_file_atomically(file.source, file.target, &file.entry, files));
  return damaged.size();
}

Result<std::vector<PlannedTarget>> plan_patch_files(const fs::path& client, const std::vector<Entry>& entries) {
  std::vector<PlannedTarget> planned;
  for (const Entry& entry : entries) {
    auto safe = split_patch_path(entry.path);
    if (!safe) return fail("Неверный путь патча");
    ClientTarget target = TRY(resolve_client_target(client, *safe));
    if (auto* path = std::get_if<fs::path>(&target))
      planned.push_back(PlannedTarget{*path, entry.path, entry.sha256, entry.size});
  }
  return planned;
}

bool all_records_planned(const std::vector<Installed>& records, const std::vector<Entry>& entries) {
  return std::all_of(records.begin(), records.end(), [&](const Installed& record) {
    return record.sha256 && std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
             return equals_ignoring_ascii_case(entry.path, record.path) &&
                    equals_ignoring_ascii_case(entry.sha256, *record.sha256);
           });
  });
}

std::optional<Manifest> save_current_patch_files(const fs::path& client, const std::vector<Installed>& records,
                                                 const fs::path& staging, PatchFiles& files) {
  if (records.empty()) return std::nullopt;
  Manifest saved{.schema = 1, .build = 12340, .files = {}};
  for (const Installed& record : records) {
    auto safe = split_patch_path(record.path);
    auto target = record_target(client, record.path);
    if (!safe || !target || !record.sha256 || !file_still_matches(*target, *record.sha256)) return std::nullopt;
    fs::path copy = staging / *safe;
    if (!files.create_folders(copy.parent_path()) || !files.copy_file(*target, copy)) return std::nullopt;
    auto size = regular_file_size(copy);
    if (!size) return std::nullopt;
    saved.files.push_back(Entry{record.path, *size, *record.sha256});
  }
  return saved;
}

std::optional<PatchState> restore_previous_patch(const std::optional<Manifest>& saved, const fs::path& staging,
                                                 const fs::path& client, std::uint64_t seconds, PatchFiles& files) {
  if (!saved) return std::nullopt;
  std::error_code ec;
  fs::path folder = fs::canonical(staging, ec);
  if (ec) return std::nullopt;
  auto state = install_patch_files(client, folder, saved->files, seconds, files);
  if (!state) return std::nullopt;
  return std::move(*state);
}

}  // namespace orvane
