/*
 * Checks the news list on its way from JSON to the settings file: reading entries, validating
 * them, picking the unseen ones and moving the marker on. The marker is a date plus the titles
 * already seen on that day. The first tests call these steps one by one with plain values. The
 * NewsCommands tests run them together over a prefs.json in a temporary folder, where marking
 * writes the marker and a later query reads it back, so the order of calls matters there.
 */
#include "app/news.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::TempDir;
using Entries = std::vector<NewsEntry>;

// `times` counts pieces and not bytes, so a two-byte letter gives a string of twice that many
// bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Day n of March 2024 as a news date.
std::string day(int n) { return "2024-03-" + std::string(n < 10 ? "0" : "") + std::to_string(n); }

// Entries keep their input order and are not sorted by date. In the array form the date comes
// first, the unknown key `id` is ignored, and writing back always gives objects with the date
// first.
TEST(NewsEntriesArgument, ReadsObjectsAndTheArrayForm) {
  auto json = parse_json_strict(R"([{"title":"B","date":"2024-03-02","id":7},["2024-03-01","A"]])");
  ASSERT_TRUE(json);
  auto entries = deserialize_news_entries(*json);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(*entries, (Entries{{"2024-03-02", "B"}, {"2024-03-01", "A"}}));
  EXPECT_EQ(to_compact(news_entries_to_json(*entries)),
            R"([{"date":"2024-03-02","title":"B"},{"date":"2024-03-01","title":"A"}])");
}

// The first problem met while reading is the one reported. A null title is therefore named before
// the missing date, and [1,"A","x"] fails on the number before its length is looked at.
TEST(NewsEntriesArgument, Reasons) {
  struct Case {
    const char* json;
    const char* reason;
  } cases[] = {
      {R"({"date":"2024-03-01","title":"A"})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"(["2024-03-01"])", "invalid type: string \"2024-03-01\", expected struct NewsEntry"},
      {"[5]", "invalid type: integer `5`, expected struct NewsEntry"},
      {"[null]", "invalid type: null, expected struct NewsEntry"},
      {R"([{"title":"A"}])", "missing field `date`"},
      {R"([{"date":"2024-03-01"}])", "missing field `title`"},
      {R"([{"date":"2024-03-01","title":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"title":null}])", "invalid type: null, expected a string"},  // the type error comes first
      {R"([{"date":"2024-03-01","title":"A"},{"date":true,"title":"B"}])",
       "invalid type: boolean `true`, expected a string"},
      {R"([[]])", "invalid length 0, expected struct NewsEntry with 2 elements"},
      {R"([["2024-03-01"]])", "invalid length 1, expected struct NewsEntry with 2 elements"},
      {R"([["a date too long for the small-string buffer"]])",
       "invalid length 1, expected struct NewsEntry with 2 elements"},
      {R"([["2024-03-01","A","x"]])", "invalid length 3, expected fewer elements in array"},
      {R"([[1,"A","x"]])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto json = parse_json_strict(c.json);
    // The text itself must parse, so that the error below comes from reading the entries and not
    // from the JSON parser.
    ASSERT_TRUE(json) << c.json;
    auto entries = deserialize_news_entries(*json);
    ASSERT_FALSE(entries) << c.json;
    EXPECT_EQ(entries.error(), c.reason) << c.json;
  }
}

TEST(NewsEntryRules, Table) {
  struct Case {
    // A std::string and not a C string, because the last row holds a zero byte and needs its
    // explicit length of 3.
    std::string date;
    std::string title;
    bool valid;
  } cases[] = {
      {"2024-03-01", "", true},
      {"9999-99-99", "any", true},  // the form only, not the calendar
      {"2024-03-0a", "t", false},
      {"2024/03/01", "t", false},
      {"2024-03-011", "t", false},
      {"2024-03-1", "t", false},
      {"2024-003-1", "t", false},
      {"", "t", false},
      {"2024-03-01", repeat("ж", 200), true},  // 400 bytes, 200 characters
      {"2024-03-01", repeat("ж", 201), false},
      {"2024-03-01", repeat("a", 200), true},
      {"2024-03-01", repeat("a", 201), false},
      {"2024-03-01", std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto checked = validate_news_entries({{c.date, c.title}});
    EXPECT_EQ(checked.has_value(), c.valid) << c.date << " / " << c.title.size() << " bytes";
    if (!c.valid) {
      EXPECT_EQ(checked.error(), "invalid news entry");
    }
  }
}

// A list of 50 passes and 51 is too many. The 51 entries also have bad dates, so their answer
// shows that the count is checked first; then a bad date in the last of 50 shows that the check
// reaches the end.
TEST(NewsEntryRules, CountComesBeforeTheEntries) {
  Entries fifty(50, {day(1), "t"});
  EXPECT_TRUE(validate_news_entries(fifty));
  EXPECT_TRUE(validate_news_entries({}));
  Entries too_many(51, {"not a date", "t"});
  EXPECT_EQ(validate_news_entries(too_many).error(), "too many news entries");
  fifty.back().date = "x";
  EXPECT_EQ(validate_news_entries(fifty).error(), "invalid news entry");
}

// Sorted by date, newest first, with ties in input order: days 1, 3, 2, 3, 1 give "b", "d", "c".
TEST(UnseenNews, WithoutAMarkerTheThreeNewestInStableOrder) {
  Entries entries{{day(1), "a"}, {day(3), "b"}, {day(2), "c"}, {day(3), "d"}, {day(1), "e"}};
  EXPECT_EQ(unseen_news(entries, std::nullopt), (Entries{{day(3), "b"}, {day(3), "d"}, {day(2), "c"}}));
  EXPECT_EQ(unseen_news({{day(1), "a"}}, std::nullopt), (Entries{{day(1), "a"}}));
  EXPECT_EQ(unseen_news({}, std::nullopt), Entries{});
}

// An entry is unseen if its date is after the marker's, or if the date is equal and the title is
// not in the marker. "S" is older and drops out, "P" is known, and "p" stays because titles are
// compared with case.
TEST(UnseenNews, WithAMarkerNewerOrUnseenSameDayInInputOrder) {
  NewsMarker marker{day(2), {"P"}};
  Entries entries{{day(3), "Q"}, {day(2), "P"}, {day(2), "R"}, {day(1), "S"}, {day(2), "p"}};
  EXPECT_EQ(unseen_news(entries, marker), (Entries{{day(3), "Q"}, {day(2), "R"}, {day(2), "p"}}));
  // No limit of three once a marker exists.
  Entries newer(10, {day(9), "x"});
  EXPECT_EQ(unseen_news(newer, marker).size(), 10u);
}

// A newer day replaces the titles, so "P" goes and "Q", "R" come in. The same day adds just the
// titles not yet held, here "S", and an older day changes nothing. With no marker and no entries
// there is still no marker.
TEST(MarkerAfterSeen, Sequence) {
  std::optional<NewsMarker> marker = NewsMarker{day(2), {"P"}};
  marker = marker_after_seen(marker, {{day(3), "Q"}, {day(3), "R"}, {day(1), "old"}});
  EXPECT_EQ(marker, (NewsMarker{day(3), {"Q", "R"}}));
  marker = marker_after_seen(marker, {{day(3), "S"}, {day(3), "Q"}});
  EXPECT_EQ(marker, (NewsMarker{day(3), {"Q", "R", "S"}}));
  marker = marker_after_seen(marker, {{day(2), "T"}});
  EXPECT_EQ(marker, (NewsMarker{day(3), {"Q", "R", "S"}}));
  EXPECT_EQ(marker_after_seen(std::nullopt, {{day(1), "A"}, {day(2), "B"}}), (NewsMarker{day(2), {"B"}}));
  EXPECT_EQ(marker_after_seen(std::nullopt, {}), std::nullopt);
}

// The first fifty stay, t0 to t49, and what comes after them is dropped.
TEST(MarkerAfterSeen, TitlesAreCutToFifty) {
  std::vector<std::string> sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back("t" + std::to_string(i));
  // Even an empty list cuts a longer list read from the file.
  auto cut = marker_after_seen(NewsMarker{day(1), sixty}, {});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->titles, std::vector<std::string>(sixty.begin(), sixty.begin() + 50));
}

// dir, config and ctx must be declared in this order, since each one is built from the one before
// it.
class NewsCommands : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path config = dir / "config";
  Context ctx = [this] {
    Context c;
    c.folders.config_dir = config;
    return c;
  }();

  // Reads the file anew on each call, so it shows what was really written.
  std::optional<NewsMarker> stored_marker() const { return load_prefs(config).news_marker; }
};

TEST_F(NewsCommands, MarkThenUnseen) {
  Entries first{{day(3), "Q"}, {day(3), "R"}, {day(2), "P"}};
  // No marker exists yet, so the limit of three applies, and this list just fits it.
  ASSERT_EQ(news_unseen(ctx, first)->size(), 3u);
  ASSERT_TRUE(news_mark_seen(ctx, first));
  // "P" was marked too but is not kept: it is older than the marker's date, which is enough to
  // count it as seen.
  EXPECT_EQ(stored_marker(), (NewsMarker{day(3), {"Q", "R"}}));
  EXPECT_EQ(*news_unseen(ctx, first), Entries{});
  EXPECT_EQ(*news_unseen(ctx, {{day(3), "S"}, {day(4), "T"}, {day(3), "Q"}}),
            (Entries{{day(3), "S"}, {day(4), "T"}}));
}

// The marker takes a0 to a29 and then b0 to b19, which makes fifty. b20 to b29 are cut, so they
// stay unseen, and the second round shows that marking them again changes nothing: new titles go
// to the end and are cut again.
TEST_F(NewsCommands, SixtyTitlesOfOneDayKeepTheLastTenUnseen) {
  Entries a, b;
  for (int i = 0; i < 30; ++i) a.push_back({day(5), "a" + std::to_string(i)});
  for (int i = 0; i < 30; ++i) b.push_back({day(5), "b" + std::to_string(i)});
  ASSERT_TRUE(news_mark_seen(ctx, a));
  ASSERT_TRUE(news_mark_seen(ctx, b));
  EXPECT_EQ(stored_marker()->titles.size(), 50u);
  Entries last_ten(b.begin() + 20, b.end());
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(*news_unseen(ctx, b), last_ten);
    ASSERT_TRUE(news_mark_seen(ctx, b));
  }
}

// Nothing is new, yet the file is written again from the known settings, which is why the key
// "unknown" is gone afterwards.
TEST_F(NewsCommands, EmptyListRewritesTheFileAndKeepsTheMarker) {
  dir.write("config/prefs.json", R"({"news_marker":{"date":"2024-03-01","titles":["A"]},"unknown":1})");
  ASSERT_TRUE(news_mark_seen(ctx, {}));
  EXPECT_EQ(test::read_file(config / "prefs.json"),
            prefs_file_text(Prefs{.news_marker = NewsMarker{day(1), {"A"}}}));
}

TEST_F(NewsCommands, InvalidListNeverTouchesTheFile) {
  const std::string text = R"({"news_marker":{"date":"2024-03-01","titles":[]}})";
  dir.write("config/prefs.json", text);
  // The first entry is valid and newer than the marker, so any partial update before the refusal
  // would show in the file.
  EXPECT_EQ(news_mark_seen(ctx, {{day(9), "ok"}, {"2024-3-9", "bad"}}).error(), "invalid news entry");
  EXPECT_EQ(news_mark_seen(ctx, Entries(51, {day(9), "x"})).error(), "too many news entries");
  EXPECT_EQ(news_unseen(ctx, Entries(51, {day(9), "x"})).error(), "too many news entries");
  EXPECT_EQ(test::read_file(config / "prefs.json"), text);
}

// The list and the key are invalid as well, so the answers show that the folder is checked before
// the input.
TEST_F(NewsCommands, ConfigFolderErrorsComeFirst) {
  Context none;
  Entries bad(51, {"x", "y"});
  EXPECT_EQ(news_unseen(none, bad).error(), "config dir unavailable");
  EXPECT_EQ(news_mark_seen(none, bad).error(), "config dir unavailable");
  EXPECT_EQ(notify_mark(none, "bad").error(), "config dir unavailable");
}

TEST_F(NewsCommands, WriteFailureIsPrefsWriteFailed) {
  // A folder with something in it takes the place of the file, so the write cannot succeed. The
  // empty list fails too, as it also rewrites the file.
  fs::create_directories(config / "prefs.json" / "child");
  EXPECT_EQ(news_mark_seen(ctx, {}).error(), "prefs write failed");
  EXPECT_EQ(notify_mark(ctx, "d:1").error(), "prefs write failed");
}

// A key is a small "d:" followed by 1 to 15 digits and nothing else, not even a leading space. The
// rows with 15 and 16 digits sit on both sides of the limit.
TEST_F(NewsCommands, NotifyKeys) {
  struct Case {
    std::string key;
    bool valid;
  } cases[] = {
      {"d:", false},
      {"d:12a4", false},
      {"D:123", false},
      {"d:" + std::string(16, '1'), false},
      {"d:-1", false},
      {" d:1", false},
      {"d:1", true},
      {"d:" + std::string(15, '9'), true},
      {"d:1709251200000", true},
  };
  for (const auto& c : cases) {
    auto marked = notify_mark(ctx, c.key);
    EXPECT_EQ(marked.has_value(), c.valid) << c.key;
    if (c.valid) {
      EXPECT_EQ(load_prefs(config).notify_last, c.key);
    } else {
      EXPECT_EQ(marked.error(), "invalid notify key") << c.key;
    }
  }
}

// The marker is planted in its array form, so this also shows that prefs.json may hold it that
// way. The whole Prefs value is compared, so a setting lost in the rewrite would be noticed.
TEST_F(NewsCommands, NotifyMarkKeepsTheOtherSettings) {
  dir.write("config/prefs.json", R"({"notifications":true,"news_marker":["2024-03-01",["A"]]})");
  ASSERT_TRUE(notify_mark(ctx, "d:42"));
  EXPECT_EQ(load_prefs(config),
            (Prefs{.news_marker = NewsMarker{day(1), {"A"}}, .notifications = true, .notify_last = "d:42"}));
}

}  // namespace
}  // namespace orvane
