/*
 * Loads, changes and saves the settings as an indented JSON file in the config folder. Reading
 * goes from raw bytes through parse_prefs and falls back to default Prefs; writing goes through
 * prefs_to_json and an atomic replace. change_prefs joins the two, rereading the file for each
 * change, and the setters at the end add a log line when that fails.
 */
#include "core/prefs.h"

#include <system_error>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"

namespace orvane {
namespace {

Result<std::vector<std::string>> read_string_list(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::string> list;
  list.reserve(value.size());
  // One element that is not a string fails the whole list; an empty array gives an empty list.
  for (const Json& element : value) list.push_back(TRY(json_as<std::string>(element)));
  return list;
}

Result<std::optional<NewsMarker>> read_news_marker(const Record& prefs) {
  const Json* value = prefs.find("news_marker");
  // Absent and null both mean no marker. Anything else must be a complete marker, or parsing of
  // the whole settings text fails.
  if (!value || value->is_null()) return std::optional<NewsMarker>{};
  Record marker = TRY(Record::open(*value, "NewsMarker", {"date", "titles"}));
  std::string date = TRY(marker.required<std::string>("date"));
  // json_as has no reader for lists, so Record::required cannot be used here and its message for a
  // missing field is repeated by hand.
  const Json* titles = marker.find("titles");
  if (!titles) return fail("missing field `titles`");
  std::vector<std::string> seen = TRY(read_string_list(*titles));
  return NewsMarker{std::move(date), std::move(seen)};
}

template <class T>
Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Result<Prefs> parse_prefs(std::string_view text) {
  Json json = TRY(parse_json_strict(text));
  // The order of these names matters: settings given as an array are matched by position, so a
  // name inserted in the middle would shift the meaning of the values after it.
  Record record = TRY(Record::open(json, "Prefs",
                                   {"reduce_motion", "minimize_to_tray", "news_marker", "notifications",
                                    "notify_last", "server_patches_off", "content_revision", "auto_update_off"}));
  Prefs prefs;
  // The optional fields take null as unset, while those read with or_default refuse it:
  // "reduce_motion": null is accepted, "notifications": null is an error.
  prefs.reduce_motion = TRY(record.optional<bool>("reduce_motion"));
  prefs.minimize_to_tray = TRY(record.or_default("minimize_to_tray", false));
  prefs.news_marker = TRY(read_news_marker(record));
  prefs.notifications = TRY(record.or_default("notifications", false));
  prefs.notify_last = TRY(record.optional<std::string>("notify_last"));
  prefs.server_patches_off = TRY(record.or_default("server_patches_off", false));
  prefs.content_revision = TRY(record.optional<std::string>("content_revision"));
  prefs.auto_update_off = TRY(record.or_default("auto_update_off", false));
  return prefs;
}

Json prefs_to_json(const Prefs& prefs) {
  Json marker = nullptr;
  if (prefs.news_marker) {
    marker = Json::object();
    marker["date"] = prefs.news_marker->date;
    marker["titles"] = prefs.news_marker->titles;
  }
  // Keys are written in this order, and unset values as null, which the optional reads turn back
  // into nullopt. Keys that Prefs does not know are not carried over by a load and save.
  Json json = Json::object();
  json["reduce_motion"] = nullable(prefs.reduce_motion);
  json["minimize_to_tray"] = prefs.minimize_to_tray;
  json["news_marker"] = std::move(marker);
  json["notifications"] = prefs.notifications;
  json["notify_last"] = nullable(prefs.notify_last);
  json["server_patches_off"] = prefs.server_patches_off;
  json["content_revision"] = nullable(prefs.content_revision);
  json["auto_update_off"] = prefs.auto_update_off;
  return json;
}

std::string prefs_file_text(const Prefs& prefs) { return to_pretty(prefs_to_json(prefs)); }

Prefs load_prefs(const fs::path& config_dir) {
  fs::path path = config_dir / kPrefsFileName;
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link is seen as a link and gives the defaults
  // instead of being followed.
  fs::file_status own = fs::symlink_status(path, ec);
  if (ec || fs::is_symlink(own) || fs::is_directory(own)) return {};
  // The raw bytes, not a lossy decoding: invalid UTF-8 in a string makes the file damaged.
  auto bytes = read_capped(path, kSmallFileCap);
  if (!bytes) return {};
  // All or nothing: one field of the wrong type gives default Prefs, not the fields that did
  // parse.
  return parse_prefs(*bytes).value_or(Prefs{});
}

// The returned error is a fixed code; the underlying cause goes to `reason`, which may be null and
// is left untouched on success.
Status save_prefs(const fs::path& config_dir, const Prefs& prefs, std::string* reason) {
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  if (ec) {
    if (reason) *reason = os_error_text(ec.value());
    return fail("config dir unavailable");
  }
  if (Status written = replace_file_atomic(config_dir / kPrefsFileName, prefs_file_text(prefs)); !written) {
    if (reason) *reason = written.error();
    return fail("prefs write failed");
  }
  return {};
}

Result<Prefs> change_prefs(const fs::path& config_dir, const std::function<void(Prefs&)>& change, std::string* reason) {
  // A missing file loads as defaults, so the first change also creates the file.
  Prefs prefs = load_prefs(config_dir);
  change(prefs);
  // A failed save returns here, so the caller receives the changed Prefs only once they are
  // written.
  TRY(save_prefs(config_dir, prefs, reason));
  return prefs;
}

Result<Prefs> prefs_load(const Context& ctx) {
  fs::path config = TRY(app_config_dir(ctx));
  return load_prefs(config);
}

namespace {

// A change the player made in the settings: the page shows a refused save by
// its code, the log keeps the system's reason.
Result<Prefs> change_players_prefs(const Context& ctx, const std::function<void(Prefs&)>& change) {
  fs::path config = TRY(app_config_dir(ctx));
  std::string reason;
  auto changed = change_prefs(config, change, &reason);
  // `reason` can be empty, and the log line then carries the error code instead. An unavailable
  // config folder has already returned above, without a log line.
  if (!changed) append_launcher_log(ctx, "settings save refused: " + (reason.empty() ? changed.error() : reason));
  return changed;
}

}  // namespace

Result<Prefs> prefs_set(const Context& ctx, std::optional<bool> reduce_motion, bool minimize_to_tray,
                        std::optional<bool> notifications) {
  // The two optionals differ: nullopt for reduce_motion overwrites the stored value with unset,
  // while nullopt for notifications leaves the stored value alone.
  return change_players_prefs(ctx, [&](Prefs& prefs) {
    prefs.reduce_motion = reduce_motion;
    prefs.minimize_to_tray = minimize_to_tray;
    if (notifications) prefs.notifications = *notifications;
  });
}

Result<Prefs> auto_update_set(const Context& ctx, bool enabled) {
  // The setting is stored inverted, so a file without the key reads as false, which means enabled.
  return change_players_prefs(ctx, [&](Prefs& prefs) { prefs.auto_update_off = !enabled; });
}

}  // namespace orvane
