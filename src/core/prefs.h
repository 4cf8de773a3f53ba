#pragma once
// The player's settings: prefs.json in the configuration folder.
//
// Nothing is cached: every reader loads the file afresh and every writer loads
// the whole record, changes its own field and saves the whole record. Reading
// never fails; a missing, linked, oversized or damaged file reads as the
// defaults. Writers are synchronous commands on the main thread, one at a
// time, so the load-change-save sequences never interleave and need no lock.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

// Which news the player has seen: the newest date seen and the titles of that
// date, in the order first seen (at most 50). Everything older counts as seen.
struct NewsMarker {
  std::string date;
  std::vector<std::string> titles;

  bool operator==(const NewsMarker&) const = default;
};

// Fields in the order of the keys in the file and in the answer to the page.
struct Prefs {
  std::optional<bool> reduce_motion;  // none: the page follows the system setting
  bool minimize_to_tray = false;
  std::optional<NewsMarker> news_marker;
  bool notifications = false;
  std::optional<std::string> notify_last;  // "d:" + digits, the last reset notice handled
  bool server_patches_off = false;
  std::optional<std::string> content_revision;  // revision for which the client cache was last cleared
  bool auto_update_off = false;

  bool operator==(const Prefs&) const = default;
};

inline constexpr std::string_view kPrefsFileName = "prefs.json";

// The record from the file's text: an object (unknown keys skipped, missing
// keys default) or an array of the values in field order. A duplicate key,
// any wrongly typed value (null for a plain boolean included) or more than
// eight array values is an error.
Result<Prefs> parse_prefs(std::string_view text);

// All eight keys in order, absent values as null.
Json prefs_to_json(const Prefs& prefs);
// The file's bytes: two-space indented, no newline after the closing brace.
std::string prefs_file_text(const Prefs& prefs);

// The settings in the folder; the defaults when prefs.json is missing, a link,
// a folder, larger than 64 KiB, unreadable or damaged.
Prefs load_prefs(const fs::path& config_dir);

// Creates the folder chain ("config dir unavailable" on failure) and replaces
// prefs.json atomically ("prefs write failed"): an interrupted write leaves
// the old settings, never a truncated file. `reason` (when given) receives
// the system's text of a failed step, for the log.
Status save_prefs(const fs::path& config_dir, const Prefs& prefs, std::string* reason = nullptr);

// load_prefs, change, save_prefs: the one pattern every writer follows.
// Answers the record as stored.
Result<Prefs> change_prefs(const fs::path& config_dir, const std::function<void(Prefs&)>& change,
                           std::string* reason = nullptr);

// Commands. Each resolves the configuration folder first ("config dir unavailable").
Result<Prefs> prefs_load(const Context& ctx);
// reduce_motion: none clears the choice. notifications: none keeps the stored value.
Result<Prefs> prefs_set(const Context& ctx, std::optional<bool> reduce_motion, bool minimize_to_tray,
                        std::optional<bool> notifications);
Result<Prefs> auto_update_set(const Context& ctx, bool enabled);

}  // namespace orvane
