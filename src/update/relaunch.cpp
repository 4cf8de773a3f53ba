/*
 * Decides whether the launcher should restart into an installed version, prepares the arguments
 * for that and keeps the marker of the last relaunch. relaunch_target judges only the facts it is
 * given and touches no file, so the caller gathers the state, marker and time beforehand. The
 * marker is stored as JSON: saving needs the update lock, reading takes none.
 */
#include "update/relaunch.h"

#include "core/files.h"
#include "core/json.h"
#include "update/update_folder.h"
#include "update/update_lock.h"

namespace orvane {
namespace {

constexpr std::string_view kNotInstalled = "Обновление не установлено — перезапуск не нужен";
// Inclusive: a marker 599 seconds old still blocks a relaunch into the same version, one 600
// seconds old does not.
constexpr std::uint64_t kRepeatWindowSecs = 599;

Result<RelaunchMarker> parse_marker(std::string_view bytes) {
  Json json = TRY(parse_json_strict(bytes));
  Record record = TRY(Record::open(json, "Marker", {"version", "at"}));
  RelaunchMarker marker;
  marker.version = TRY(record.required<std::string>("version"));
  marker.at = TRY(record.required<std::uint64_t>("at"));
  return marker;
}

}  // namespace

Result<std::string> relaunch_target(const RelaunchFacts& facts) {
  if (!facts.state) return fail(std::string(kNotInstalled));
  const std::string& installed = facts.state->installed_version;
  if (facts.after_update == installed) return fail("Лаунчер уже перезапущен после обновления");
  // Versions are compared as numbers, so 0.10.0 counts as newer than 0.9.0. If either text cannot
  // be parsed, the answer is the same as when nothing is installed.
  auto installed_triplet = parse_version_triplet(installed);
  auto running_triplet = parse_version_triplet(facts.running_version);
  if (!installed_triplet || !running_triplet || !(*installed_triplet > *running_triplet))
    return fail(std::string(kNotInstalled));
  // `at <= now` must come before the subtraction: both are unsigned, and a marker dated in the
  // future would wrap to a huge age. Such a marker does not block the relaunch, nor does one for
  // another version.
  if (facts.marker && facts.marker->version == installed && facts.marker->at <= facts.now &&
      facts.now - facts.marker->at <= kRepeatWindowSecs)
    return fail("Перезапуск уже был — закрой и открой лаунчер вручную");
  return installed;
}

// "--after-update=0.3.0" gives "0.3.0", while "--after-update=" gives an empty text rather than
// none. The bare argument without '=' is not matched.
std::optional<std::string> after_update_arg(const std::vector<std::string>& args) {
  const std::string prefix = std::string(kAfterUpdateArg) + "=";
  for (const std::string& arg : args)
    if (arg.starts_with(prefix)) return arg.substr(prefix.size());
  return std::nullopt;
}

std::vector<std::string> relaunch_args(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  // Starting at 1 also covers an empty list, for which the loop does not run.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (!args[i].starts_with(kAfterUpdateArg)) kept.push_back(args[i]);
  return kept;
}

std::string write_relaunch_marker(const RelaunchMarker& marker) {
  Json json = Json::object();
  json["version"] = marker.version;
  json["at"] = marker.at;
  return to_compact(json);
}

// A damaged marker counts as no marker, so it cannot block a relaunch.
std::optional<RelaunchMarker> read_relaunch_marker(const fs::path& updates_dir) {
  auto bytes = read_capped(updates_dir / kRelaunchMarkerName, kSmallFileCap);
  if (!bytes) return std::nullopt;
  auto marker = parse_marker(*bytes);
  if (!marker) return std::nullopt;
  return *marker;
}

Status save_relaunch_marker(const fs::path& updates_dir, const RelaunchMarker& marker) {
  constexpr std::string_view kNotSaved = "Не удалось записать отметку перезапуска";
  // Held while the temporary file exists: the leftover clean-up removes such
  // files only under this lock.
  auto lock = UpdateLock::try_take(updates_dir);
  // Only a busy lock keeps its own text; any other failure to take it is reported as the marker
  // not being saved.
  if (!lock) return fail(lock.error() == kUpdateBusy ? std::string(kUpdateBusy) : std::string(kNotSaved));
  if (!replace_file_atomic(updates_dir / kRelaunchMarkerName, write_relaunch_marker(marker)))
    return fail(std::string(kNotSaved));
  return {};
}

}  // namespace orvane
