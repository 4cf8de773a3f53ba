#pragma once
// News and reset-notice marks. The page sends the news it fetched (at most 50
// entries); the marks live in prefs.json (news_marker, notify_last).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "core/prefs.h"
#include "core/result.h"

namespace orvane {

inline constexpr std::size_t kMaxNewsEntries = 50;
inline constexpr std::size_t kMaxMarkerTitles = 50;
inline constexpr std::size_t kMaxNewsTitleChars = 200;

// date: "YYYY-MM-DD" by form only; dates compare as byte strings.
struct NewsEntry {
  std::string date;
  std::string title;

  bool operator==(const NewsEntry&) const = default;
};

// Reads the `entries` argument: an array of objects with string `date` and
// `title` (other keys ignored; an entry may also be a two-value array). The
// error is the bare reason, e.g. "invalid type: string \"x\", expected struct
// NewsEntry" or "missing field `title`"; the dispatcher adds the key and command.
Result<std::vector<NewsEntry>> deserialize_news_entries(const Json& value);

// Compact objects {"date":..,"title":..}, in order.
Json news_entries_to_json(const std::vector<NewsEntry>& entries);

// "too many news entries" (more than 50, none looked at), then "invalid news
// entry" for the first entry whose date or title breaks the form.
Status validate_news_entries(const std::vector<NewsEntry>& entries);

// Without a marker: the three newest entries (stable by date, newest first).
// With one: in input order, every entry newer than the marker's date and
// every entry of that date whose title the marker does not hold.
std::vector<NewsEntry> unseen_news(const std::vector<NewsEntry>& entries, const std::optional<NewsMarker>& marker);

// The marker after the player has seen the entries: moved to the newest date
// when that is newer, titles of the marker's date appended, cut to 50.
std::optional<NewsMarker> marker_after_seen(std::optional<NewsMarker> marker, const std::vector<NewsEntry>& entries);

// Commands. Entries are checked after the configuration folder is resolved and
// before prefs.json is read, so an invalid list never changes the marker.
Result<std::vector<NewsEntry>> news_unseen(const Context& ctx, const std::vector<NewsEntry>& entries);
Status news_mark_seen(const Context& ctx, const std::vector<NewsEntry>& entries);
// key: "d:" followed by 1 to 15 ASCII digits, else "invalid notify key".
Status notify_mark(const Context& ctx, std::string_view key);

}  // namespace orvane
