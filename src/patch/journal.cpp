/*
 * Turns the patch journal between its JSON text and PatchState, and moves it to and from the
 * service folder. Loading goes through the folder check, the capped read and the strict parse, and
 * a failure at any of them ends as "no journal". Saving checks for links first, then runs a chain
 * of PatchFiles steps in which each step starts only if the one before succeeded.
 */
#include "patch/journal.h"

#include "core/files.h"
#include "patch/names.h"

namespace orvane {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Takes the texts as they stand; only the field names and types are checked here.
Result<Installed> parse_installed(const Json& value) {
  Record record = TRY(Record::open_exact(value, "Installed", {"path", "backup", "sha256"}));
  Installed installed;
  installed.path = TRY(record.required<std::string>("path"));
  installed.backup = TRY(record.optional<std::string>("backup"));
  installed.sha256 = TRY(record.optional<std::string>("sha256"));
  return installed;
}

}  // namespace

fs::path service_dir(const fs::path& client) { return client / kServiceFolder; }
fs::path patch_state_path(const fs::path& client) { return service_dir(client) / "patch-state.json"; }

Status check_service_dir(const fs::path& folder) {
  switch (path_kind(folder)) {
    case PathKind::missing:
    case PathKind::folder: return {};
    case PathKind::link: return fail("Служебная папка OrvaneKell — ссылка, операция отменена");
    default: return fail("Служебная папка OrvaneKell повреждена");
  }
}

Result<std::string> read_patch_file(const fs::path& path) {
  PathKind kind = path_kind(path);
  if (kind == PathKind::missing) return fail("Файл патча не найден");
  if (kind == PathKind::link) return fail("Файл патча — ссылка, установка отменена");
  auto size = regular_file_size(path);
  // The size is tested before reading, but the file can still grow in between, so the cap in
  // read_capped is mapped to the same message below.
  if (kind == PathKind::folder || (size && *size > kPatchFileCap)) return fail("Файл описания патча повреждён");
  // read_capped refuses special files without blocking and never reads past cap+1 bytes.
  auto bytes = read_capped(path, kPatchFileCap);
  if (!bytes) {
    if (bytes.error() == "file too large") return fail("Файл описания патча повреждён");
    return fail("Файл патча не читается");
  }
  return bytes;
}

Result<PatchState> parse_patch_state(std::string_view text) {
  Json value = TRY(parse_json_strict(text));
  Record record = TRY(Record::open_exact(value, "PatchState", {"installed_at", "complete", "files"}));
  PatchState state;
  state.installed_at = TRY(record.required<std::uint64_t>("installed_at"));
  // A journal without this field counts as complete, so a writer must state false explicitly for
  // unfinished work, as patch_state_json does.
  state.complete = TRY(record.or_default<bool>("complete", true));
  const Json* files = record.find("files");
  if (!files) return fail("missing field `files`");
  if (!files->is_array()) return fail(invalid_type(*files, "a sequence"));
  for (const Json& file : *files) state.files.push_back(TRY(parse_installed(file)));
  return state;
}

std::optional<PatchState> load_patch_state(const fs::path& client) {
  // A missing service folder passes this check; the read below then fails and gives none.
  if (!check_service_dir(service_dir(client))) return std::nullopt;
  auto bytes = read_patch_file(patch_state_path(client));
  if (!bytes) return std::nullopt;
  auto state = parse_patch_state(*bytes);
  if (!state) return std::nullopt;
  return std::move(*state);
}

Json patch_state_json(const PatchState& state) {
  Json files = Json::array();
  for (const Installed& file : state.files)
    files.push_back(Json{{"path", file.path}, {"backup", optional_text(file.backup)}, {"sha256", optional_text(file.sha256)}});
  return Json{{"installed_at", state.installed_at}, {"complete", state.complete}, {"files", std::move(files)}};
}

std::string serialize_patch_state(const PatchState& state) { return to_compact(patch_state_json(state)); }
std::string patch_state_file_text(const PatchState& state) { return to_pretty(patch_state_json(state)); }

Status save_patch_state(const fs::path& client, const PatchState& state, PatchFiles& files) {
  fs::path folder = service_dir(client);
  fs::path target = patch_state_path(client);
  fs::path temp = with_extension(target, "tmp");
  TRY(check_service_dir(folder));
  // The temporary path is checked as well as the journal, because a link there could send the
  // write to a file elsewhere.
  for (const fs::path& path : {temp, target}) {
    auto link = is_link(path);
    if (link && *link) return fail("Файл состояния патча — ссылка, операция отменена");
  }
  // A failure up to the rename leaves the old journal in place. A failed folder flush is reported
  // too, though the new journal already has its final name by then, so an error here does not
  // prove that the old content is still there.
  Status saved = files.write_file(temp, patch_state_file_text(state));
  if (saved) saved = files.sync_file(temp);
  if (saved) saved = files.rename(temp, target);
  if (saved) saved = files.sync_folder(folder);
  if (!saved) return fail(client_write_failure(saved, "Не удалось сохранить состояние патча"));
  return {};
}

}  // namespace orvane
