/*
 * Works out which news the player has not seen yet and records what was seen. Entries arrive as
 * JSON, become NewsEntry values and are validated before they meet the stored marker, which is a
 * date plus the titles already seen on that date. unseen_news reads the marker and
 * marker_after_seen computes the next one, so both must keep the same meaning of it. The
 * reset-notice key is likewise checked before it is stored.
 */
#include "app/news.h"

#include <algorithm>

#include "core/folders.h"

namespace orvane {
namespace {

constexpr std::string_view kNewsEntryName = "struct NewsEntry";

// The object form: fields are read in the object's order, so a wrongly typed
// value is reported before a missing key, as the page's argument errors are.
Result<NewsEntry> news_entry_from_object(const Json& object) {
  // Optionals keep an absent key apart from an empty string, which this step accepts.
  std::optional<std::string> date, title;
  for (const auto& [key, value] : object.items()) {
    if (key == "date") date = TRY(json_as<std::string>(value));
    else if (key == "title") title = TRY(json_as<std::string>(value));
  }
  if (!date) return fail("missing field `date`");
  if (!title) return fail("missing field `title`");
  return NewsEntry{std::move(*date), std::move(*title)};
}

// The array form: the two values in field order, nothing more.
Result<NewsEntry> news_entry_from_array(const Json& array) {
  auto value_at = [&](std::size_t index) -> Result<std::string> {
    // A one-element array passes index 0 and fails at index 1 with "invalid length 1"; an empty
    // one fails with "invalid length 0".
    if (array.size() <= index)
      return fail("invalid length " + std::to_string(index) + ", expected " + std::string(kNewsEntryName) +
                  " with 2 elements");
    return json_as<std::string>(array[index]);
  };
  std::string date = TRY(value_at(0));
  std::string title = TRY(value_at(1));
  if (array.size() > 2)
    return fail("invalid length " + std::to_string(array.size()) + ", expected fewer elements in array");
  return NewsEntry{std::move(date), std::move(title)};
}

Result<NewsEntry> news_entry_from_json(const Json& value) {
  if (value.is_object()) return news_entry_from_object(value);
  if (value.is_array()) return news_entry_from_array(value);
  return fail(invalid_type(value, kNewsEntryName));
}

// No calendar check is made, so "2024-99-99" passes. The fixed width and zero padding are what let
// plain string comparison put dates in order.
bool is_news_date(std::string_view date) {
  if (date.size() != 10) return false;
  for (std::size_t i = 0; i < date.size(); ++i) {
    bool dash_place = i == 4 || i == 7;
    if (dash_place ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return false;
  }
  return true;
}

// Unicode scalar values of valid UTF-8: every byte that does not continue a sequence.
std::size_t char_count(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them. A
  // two-byte Cyrillic letter thus counts once, and the title limit is in characters, not bytes.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_news_title(std::string_view title) {
  return char_count(title) <= kMaxNewsTitleChars && title.find('\0') == std::string_view::npos;
}

bool holds(const std::vector<std::string>& titles, std::string_view title) {
  return std::find(titles.begin(), titles.end(), title) != titles.end();
}

bool is_notify_key(std::string_view key) {
  // The bounds include the two-byte prefix: 3 is one digit, 17 is fifteen, and a bare "d:" fails.
  if (key.size() < 3 || key.size() > 17 || !key.starts_with("d:")) return false;
  return std::all_of(key.begin() + 2, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What both news commands do before looking at the marks.
Result<fs::path> checked_config_dir(const Context& ctx, const std::vector<NewsEntry>& entries) {
  fs::path config = TRY(app_config_dir(ctx));
  TRY(validate_news_entries(entries));
  return config;
}

}  // namespace

Result<std::vector<NewsEntry>> deserialize_news_entries(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<NewsEntry> entries;
  entries.reserve(value.size());
  // The first malformed element ends the read with its error; no partial list is returned.
  for (const Json& element : value) entries.push_back(TRY(news_entry_from_json(element)));
  return entries;
}

Json news_entries_to_json(const std::vector<NewsEntry>& entries) {
  Json array = Json::array();
  for (const NewsEntry& entry : entries) {
    Json object = Json::object();
    object["date"] = entry.date;
    object["title"] = entry.title;
    array.push_back(std::move(object));
  }
  return array;
}

Status validate_news_entries(const std::vector<NewsEntry>& entries) {
  if (entries.size() > kMaxNewsEntries) return fail("too many news entries");
  for (const NewsEntry& entry : entries)
    if (!is_news_date(entry.date) || !is_news_title(entry.title)) return fail("invalid news entry");
  return {};
}

std::vector<NewsEntry> unseen_news(const std::vector<NewsEntry>& entries, const std::optional<NewsMarker>& marker) {
  if (!marker) {
    std::vector<NewsEntry> newest = entries;
    auto newer_first = [](const NewsEntry& a, const NewsEntry& b) { return a.date > b.date; };
    // Stability keeps same-day entries in input order: A of 05-01, B and C of 05-03 and D of 05-02
    // give B, C, D.
    std::stable_sort(newest.begin(), newest.end(), newer_first);
    if (newest.size() > 3) newest.resize(3);
    return newest;
  }
  std::vector<NewsEntry> unseen;
  for (const NewsEntry& entry : entries) {
    bool newer = entry.date > marker->date;
    // With a marker of 05-03 holding A, a 05-03 entry B is still unseen, A is not, and anything
    // from 05-02 counts as seen whatever its title.
    bool unseen_same_day = entry.date == marker->date && !holds(marker->titles, entry.title);
    if (newer || unseen_same_day) unseen.push_back(entry);
  }
  return unseen;
}

std::optional<NewsMarker> marker_after_seen(std::optional<NewsMarker> marker, const std::vector<NewsEntry>& entries) {
  if (!entries.empty()) {
    // The emptiness check above is needed because max_element would return the end iterator for an
    // empty list. The reference points into entries, so replacing the marker leaves it valid.
    const std::string& newest =
        std::max_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.date < b.date; })
            ->date;
    // The titles belong to one date, so moving to a newer date starts an empty list. Marker 05-03
    // with A, after entries B of 05-04 and C of 05-03, becomes 05-04 with B alone; C is now older
    // than the marker and needs no record. A list with nothing newer keeps the marker's date.
    if (!marker || marker->date < newest) marker = NewsMarker{newest, {}};
    for (const NewsEntry& entry : entries)
      if (entry.date == marker->date && !holds(marker->titles, entry.title)) marker->titles.push_back(entry.title);
  }
  // Cuts from the end, so the titles recorded first stay. It also runs for an empty entry list,
  // which shrinks an oversized stored marker.
  if (marker && marker->titles.size() > kMaxMarkerTitles) marker->titles.resize(kMaxMarkerTitles);
  return marker;
}

Result<std::vector<NewsEntry>> news_unseen(const Context& ctx, const std::vector<NewsEntry>& entries) {
  fs::path config = TRY(checked_config_dir(ctx, entries));
  return unseen_news(entries, load_prefs(config).news_marker);
}

Status news_mark_seen(const Context& ctx, const std::vector<NewsEntry>& entries) {
  fs::path config = TRY(checked_config_dir(ctx, entries));
  // The next marker is computed inside the change, from the preferences being edited rather than
  // from a copy loaded earlier.
  TRY(change_prefs(config, [&](Prefs& prefs) { prefs.news_marker = marker_after_seen(prefs.news_marker, entries); }));
  return {};
}

Status notify_mark(const Context& ctx, std::string_view key) {
  fs::path config = TRY(app_config_dir(ctx));
  // A rejected key returns before change_prefs, so the stored mark stays as it was.
  if (!is_notify_key(key)) return fail("invalid notify key");
  TRY(change_prefs(config, [&](Prefs& prefs) { prefs.notify_last = std::string(key); }));
  return {};
}

}  // namespace orvane
