/*
 * Turns restore journals into JSON text and reads them back from the configuration folder. Writing
 * can fail on a path that JSON cannot hold, while reading reduces every failure to "no journal".
 * The fields are checked only for presence and type; whether the paths and digests fit the client
 * is for the restoring code to decide.
 */
#include "client/restore_journal.h"

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"

namespace orvane {
namespace {

// write_checked converts the journal before it touches the realm file, so a refusal here leaves
// that file unchanged.
Result<Json> path_to_json(const fs::path& path) {
  if (!is_valid_utf8(path.native())) return fail("path contains invalid UTF-8 characters");
  return Json(path.native());
}

// Callers cannot tell a damaged journal from an absent one: for both, restore_realm_file answers
// that there is nothing to restore.
std::optional<RealmlistRestore> read_journal(const fs::path& journal) {
  auto text = read_small_text_file(journal);
  if (!text) return std::nullopt;
  auto record = parse_realmlist_restore(*text);
  if (!record) return std::nullopt;
  return *std::move(record);
}

}  // namespace

Result<RealmlistRestore> parse_realmlist_restore(std::string_view text) {
  Json json = TRY(parse_json_strict(text));
  Record record =
      TRY(Record::open(json, "RealmlistRestore", {"file", "backup", "original_sha256", "written_sha256"}));
  RealmlistRestore journal;
  journal.file = TRY(record.required<std::string>("file"));
  journal.backup = TRY(record.required<std::string>("backup"));
  journal.original_sha256 = TRY(record.required<std::string>("original_sha256"));
  journal.written_sha256 = TRY(record.required<std::string>("written_sha256"));
  return journal;
}

Result<std::string> realmlist_restore_to_json(const RealmlistRestore& record) {
  Json json = Json::object();
  json["file"] = TRY(path_to_json(record.file));
  json["backup"] = TRY(path_to_json(record.backup));
  json["original_sha256"] = record.original_sha256;
  json["written_sha256"] = record.written_sha256;
  return to_compact(json);
}

std::optional<RealmlistRestore> read_realmlist_restore(const fs::path& config_dir) {
  return read_journal(config_dir / kRealmlistRestoreFile);
}

std::optional<RealmlistRestore> read_login_hints_restore(const fs::path& config_dir) {
  return read_journal(config_dir / kLoginHintsRestoreFile);
}

}  // namespace orvane
