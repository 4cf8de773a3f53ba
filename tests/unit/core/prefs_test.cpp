/*
 * Settles how settings are stored in prefs.json and how commands change them. The first tests work
 * on text alone: prefs_file_text writes a fixed layout, and parse_prefs reads it back or refuses
 * it whole. The PrefsFolder tests go through a real folder, where load_prefs answers a missing or
 * unreadable file with defaults, while save_prefs and the commands report errors. A setter starts
 * from the stored settings, changes its own fields and writes the complete file again, so whatever
 * the load could not read is gone after the next write.
 */
#include "core/prefs.h"

#include <gtest/gtest.h>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::FileSizeLimit;
using test::TempDir;

// Missing, linked, oversized and damaged files all read as this value.
const Prefs kDefaults{};

// Counts direct entries only: a folder named prefs.json with a child inside is one entry. The
// iterator throws if the folder does not exist.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

Context context_with_config(const fs::path& config) {
  Context ctx;
  ctx.folders.config_dir = config;
  return ctx;
}

// The change is applied to a Prefs holding defaults, so a test names only the fields that differ.
// The lambda has to take its argument by reference, or its edits would be lost.
Prefs with(auto change) {
  Prefs prefs;
  change(prefs);
  return prefs;
}

TEST(PrefsFile, GoldenBytes) {
  // Compared byte for byte: key order, two-space indent, null for a choice not made and no newline
  // at the end.
  EXPECT_EQ(prefs_file_text(kDefaults),
            "{\n"
            "  \"reduce_motion\": null,\n"
            "  \"minimize_to_tray\": false,\n"
            "  \"news_marker\": null,\n"
            "  \"notifications\": false,\n"
            "  \"notify_last\": null,\n"
            "  \"server_patches_off\": false,\n"
            "  \"content_revision\": null,\n"
            "  \"auto_update_off\": false\n"
            "}");

  // reduce_motion is false here and null above, because the file must tell a choice of "no" from
  // no choice. The quotes, backslash and tab in the titles exercise the escapes.
  Prefs full{
      .reduce_motion = false,
      .minimize_to_tray = true,
      .news_marker = NewsMarker{"2024-03-01", {"Обновление \"3\"", "a\\b\tc"}},
      .notifications = true,
      .notify_last = "d:1709251200000",
      .server_patches_off = true,
      .content_revision = "r42",
      .auto_update_off = true,
  };
  EXPECT_EQ(prefs_file_text(full),
            "{\n"
            "  \"reduce_motion\": false,\n"
            "  \"minimize_to_tray\": true,\n"
            "  \"news_marker\": {\n"
            "    \"date\": \"2024-03-01\",\n"
            "    \"titles\": [\n"
            "      \"Обновление \\\"3\\\"\",\n"
            "      \"a\\\\b\\tc\"\n"
            "    ]\n"
            "  },\n"
            "  \"notifications\": true,\n"
            "  \"notify_last\": \"d:1709251200000\",\n"
            "  \"server_patches_off\": true,\n"
            "  \"content_revision\": \"r42\",\n"
            "  \"auto_update_off\": true\n"
            "}");

  // An empty list stays on one line as [], unlike the filled one above, which takes a line for
  // each title.
  Prefs no_titles = with([](Prefs& p) { p.news_marker = NewsMarker{"2024-03-01", {}}; });
  EXPECT_NE(prefs_file_text(no_titles).find("    \"titles\": []\n  },\n"), std::string::npos);
  EXPECT_EQ(parse_prefs(prefs_file_text(full)), full);
}

TEST(PrefsFile, AnswerIsCompactWithEveryKey) {
  EXPECT_EQ(to_compact(prefs_to_json(kDefaults)),
            R"({"reduce_motion":null,"minimize_to_tray":false,"news_marker":null,"notifications":false,)"
            R"("notify_last":null,"server_patches_off":false,"content_revision":null,"auto_update_off":false})");
}

// One bad field spoils the whole document: the first object has a readable news_marker but is
// refused for its null in minimize_to_tray. Null is accepted only for the fields that may be
// unset, and 0, 1 or "true" do not pass as booleans.
TEST(PrefsFile, DamagedReadsWhollyAsDefaults) {
  const char* damaged[] = {
      "",
      "5",
      "\"prefs\"",
      "null",
      "true",
      R"({"minimize_to_tray":null,"news_marker":{"date":"2024-01-01","titles":["a"]}})",
      R"({"minimize_to_tray":"true"})",
      R"({"notifications":1})",
      R"({"server_patches_off":null})",
      R"({"auto_update_off":0})",
      R"({"reduce_motion":"yes"})",
      R"({"notify_last":5})",
      R"({"content_revision":false})",
      R"({"notifications":true,"notifications":true})",
      R"({"news_marker":"2024-01-01"})",
      R"({"news_marker":{"date":"2024-01-01"}})",
      R"({"news_marker":{"titles":[]}})",
      R"({"news_marker":{"date":1,"titles":[]}})",
      R"({"news_marker":{"date":"2024-01-01","titles":"a"}})",
      R"({"news_marker":{"date":"2024-01-01","titles":["a",null]}})",
      R"({"news_marker":{"date":"a date too long for the small-string buffer","titles":[1]}})",
      R"({"news_marker":{"date":"a","date":"b","titles":[]}})",
      R"([null,false,null,false,null,false,null,false,null])",  // nine values
      R"([null,"false"])",
      R"({"notifications":true} x)",
      "{\"notify_last\":\"\xff\"}",  // invalid UTF-8 inside a string
      "\xEF\xBB\xBF{\"notifications\":true}",
      R"({"notifications":true)",
  };
  // parse_prefs only reports the failure; load_prefs is what turns it into defaults.
  for (const char* text : damaged) EXPECT_FALSE(parse_prefs(text).has_value()) << text;
}

// Keys are case-sensitive, so "Notifications" counts as unknown and leaves notifications off.
TEST(PrefsFile, ReadableForms) {
  struct Case {
    const char* text;
    Prefs expected;
  } cases[] = {
      {"{}", kDefaults},
      {"[]", kDefaults},
      {" \t\r\n{\"notifications\": true}\n\r\t ", with([](Prefs& p) { p.notifications = true; })},
      // Missing keys take their defaults, the others keep their values; unknown keys are skipped.
      {R"({"later_setting":{"x":[1,2]},"server_patches_off":true,"Notifications":true})",
       with([](Prefs& p) { p.server_patches_off = true; })},
      {R"({"reduce_motion":null,"notify_last":null,"content_revision":null,"news_marker":null})", kDefaults},
      {R"({"news_marker":{"date":"any form","titles":[],"extra":1}})",
       with([](Prefs& p) { p.news_marker = NewsMarker{"any form", {}}; })},
      {R"({"news_marker":["2024-01-01",["a","b"]]})",
       with([](Prefs& p) { p.news_marker = NewsMarker{"2024-01-01", {"a", "b"}}; })},
      // The array form: values in field order, missing trailing values default.
      {"[true,true]", with([](Prefs& p) { p.reduce_motion = p.minimize_to_tray = true; })},
      {R"([null,false,null,true,"d:1",false,"r1",true])", with([](Prefs& p) {
         // In the array above, the fourth and eighth values are these two flags, and the fifth and
         // seventh are the strings set below. The other four are null or false, which equal the
         // defaults.
         p.notifications = p.auto_update_off = true;
         p.notify_last = "d:1";
         p.content_revision = "r1";
       })},
  };
  for (const auto& c : cases) {
    auto prefs = parse_prefs(c.text);
    // Stops the test before the next line would dereference a failed result.
    ASSERT_TRUE(prefs.has_value()) << c.text << ": " << prefs.error();
    EXPECT_EQ(*prefs, c.expected) << c.text;
  }
}

class PrefsFolder : public ::testing::Test {
 protected:
  // Declared first because config, file and ctx are built from it in this order; it is also
  // destroyed last.
  TempDir dir;
  fs::path config = dir / "config";
  fs::path file = config / "prefs.json";
  Context ctx = context_with_config(config);

  // Creates the config folder as well, so a test that has not called this starts without one.
  void write_prefs(std::string_view text) { dir.write("config/prefs.json", text); }
};

TEST_F(PrefsFolder, MissingFolderOrFileReadsAsDefaults) {
  EXPECT_EQ(load_prefs(config), kDefaults);
  fs::create_directories(config);
  EXPECT_EQ(load_prefs(config), kDefaults);
}

TEST_F(PrefsFolder, SizeCapIs64KiB) {
  std::string object = R"({"notifications":true})";
  // Trailing spaces keep the JSON valid, so size alone decides. The object has 22 bytes: 65,514
  // spaces bring it to the 65,536 still accepted, and one more space makes the file read as
  // defaults.
  write_prefs(object + std::string(65'536 - object.size(), ' '));
  EXPECT_TRUE(load_prefs(config).notifications);
  write_prefs(object + std::string(65'537 - object.size(), ' '));
  EXPECT_EQ(load_prefs(config), kDefaults);
}

TEST_F(PrefsFolder, LinkedFileReadsAsDefaults) {
  // The target holds valid settings with notifications on, so getting defaults shows that the link
  // was not followed.
  auto real = dir.write("elsewhere.json", R"({"notifications":true})");
  fs::create_directories(config);
  fs::create_symlink(real, file);
  EXPECT_EQ(load_prefs(config), kDefaults);
}

TEST_F(PrefsFolder, SavingReplacesALinkInsteadOfWritingThroughIt) {
  auto elsewhere = dir.write("elsewhere.json", "not the launcher's");
  fs::create_directories(config);
  fs::create_symlink(elsewhere, file);
  // The new file takes the place of the link's name, and the file it pointed to keeps its bytes.
  ASSERT_TRUE(prefs_set(ctx, std::nullopt, true, std::nullopt));
  EXPECT_EQ(test::read_file(elsewhere), "not the launcher's");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
  EXPECT_TRUE(load_prefs(config).minimize_to_tray);
}

TEST_F(PrefsFolder, FolderInPlaceOfFileReadsAsDefaultsAndRefusesWrites) {
  // The child makes the folder non-empty, so it can be neither overwritten by a rename nor removed
  // by a simple rmdir.
  fs::create_directories(file / "child");
  EXPECT_EQ(load_prefs(config), kDefaults);
  EXPECT_EQ(prefs_set(ctx, true, true, true).error(), "prefs write failed");
  EXPECT_EQ(auto_update_set(ctx, false).error(), "prefs write failed");
  EXPECT_TRUE(fs::is_directory(file / "child"));
  EXPECT_EQ(entries_in(config), 1u);  // no temporary file left beside it
}

TEST_F(PrefsFolder, SaveCreatesTheFolderChain) {
  fs::path deep = dir / "a" / "b" / "config";
  ASSERT_TRUE(save_prefs(deep, with([](Prefs& p) { p.minimize_to_tray = true; })));
  EXPECT_TRUE(load_prefs(deep).minimize_to_tray);
  EXPECT_EQ(entries_in(deep), 1u);
}

TEST_F(PrefsFolder, UncreatableFolderIsConfigDirUnavailable) {
  dir.write("config", "a file where the folder should be");
  // A folder that cannot be made has its own error text, apart from "prefs write failed" for a
  // file that cannot be written.
  EXPECT_EQ(save_prefs(config, kDefaults).error(), "config dir unavailable");
  EXPECT_EQ(prefs_set(ctx, std::nullopt, false, std::nullopt).error(), "config dir unavailable");
}

// A write that fails half way (here: the file size limit) must leave the old
// settings whole, where an in-place write would leave a truncated file.
TEST_F(PrefsFolder, FailedWriteKeepsTheOldSettingsWhole) {
  ASSERT_TRUE(prefs_set(ctx, true, true, true));
  std::string before = test::read_file(file);
  // The new text is more than four times the old size, while the limit below allows the old size
  // plus 100 bytes. The write can therefore start but not finish.
  Prefs larger = with([&](Prefs& p) { p.content_revision = std::string(before.size() * 4, 'r'); });
  // Declared outside the block so that the result can be checked after the limit has ended.
  Status saved;
  {
    FileSizeLimit limit(before.size() + 100);
    saved = save_prefs(config, larger);
  }
  EXPECT_EQ(saved.error(), "prefs write failed");
  EXPECT_EQ(test::read_file(file), before);
  EXPECT_EQ(entries_in(config), 1u);
}

TEST_F(PrefsFolder, PrefsSetRules) {
  // reduceMotion none clears the choice; notifications none keeps the stored value.
  ASSERT_EQ(*prefs_set(ctx, true, true, true),
            with([](Prefs& p) { p.reduce_motion = p.minimize_to_tray = p.notifications = true; }));
  // From all three on, reduce_motion becomes unset, minimize_to_tray turns off and notifications
  // stays on, which leaves one field different from the defaults.
  auto cleared = prefs_set(ctx, std::nullopt, false, std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, with([](Prefs& p) { p.notifications = true; }));
  EXPECT_EQ(load_prefs(config), *cleared);
  EXPECT_EQ(test::read_file(file), prefs_file_text(*cleared));
  // An explicit false turns notifications off, where nullopt would have kept them on.
  EXPECT_FALSE(prefs_set(ctx, false, false, false)->notifications);
}

TEST_F(PrefsFolder, WritersKeepTheOtherFields) {
  write_prefs(R"({"news_marker":{"date":"2024-01-01","titles":["a"]},"content_revision":"r7","later":1})");
  // The argument says whether updates are on, but the stored field says whether they are off, so
  // false here sets auto_update_off to true.
  auto stored = auto_update_set(ctx, false);
  ASSERT_TRUE(stored);
  Prefs expected = with([](Prefs& p) {
    p.news_marker = NewsMarker{"2024-01-01", {"a"}};
    p.content_revision = "r7";
    p.auto_update_off = true;
  });
  EXPECT_EQ(*stored, expected);
  EXPECT_EQ(test::read_file(file), prefs_file_text(expected));  // the unknown key is gone
  EXPECT_FALSE(auto_update_set(ctx, true)->auto_update_off);
}

TEST_F(PrefsFolder, DamagedFileStaysUntilTheNextWrite) {
  // The null spoils the whole file, so its notifications setting is not recovered: the write at
  // the end starts from defaults and stores only auto_update_off as true.
  const std::string damaged = R"({"minimize_to_tray":null,"notifications":true})";
  write_prefs(damaged);
  EXPECT_EQ(*prefs_load(ctx), kDefaults);
  EXPECT_EQ(test::read_file(file), damaged);  // loading writes nothing
  EXPECT_EQ(*auto_update_set(ctx, false), with([](Prefs& p) { p.auto_update_off = true; }));
}

TEST_F(PrefsFolder, CommandsNeedTheConfigFolder) {
  // A default Context has no config folder, and even prefs_load reports that as an error, although
  // a folder that is merely missing on disk reads as defaults.
  Context none;
  EXPECT_EQ(prefs_load(none).error(), "config dir unavailable");
  EXPECT_EQ(prefs_set(none, true, true, true).error(), "config dir unavailable");
  EXPECT_EQ(auto_update_set(none, true).error(), "config dir unavailable");
}

}  // namespace
}  // namespace orvane
