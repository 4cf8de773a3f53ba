/*
 * Covers the record that ties a changed client file to its backup, with a digest of the original
 * and of the written content. The JSON tests turn records into text and back and list which forms
 * can be read. The journal tests put that text into two separately named files in a temporary
 * folder and read it through the function for each. The last test checks that system errors are
 * reduced to fixed texts.
 */
#include "client/restore_journal.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::TempDir;

// A SHA-256 digest in hex has 64 digits; different letters make a mix-up of the two fields
// visible.
const std::string kOriginal(64, 'a');
const std::string kWritten(64, 'b');

RealmlistRestore sample() {
  return {"/games/client/Data/ruRU/realmlist.wtf", "/games/client/Data/ruRU/realmlist.wtf.orvanekell-1700000000.bak",
          kOriginal, kWritten};
}

TEST(RealmlistRestoreJson, CompactInKeyOrder) {
  EXPECT_EQ(*realmlist_restore_to_json(sample()),
            R"({"file":"/games/client/Data/ruRU/realmlist.wtf",)"
            R"("backup":"/games/client/Data/ruRU/realmlist.wtf.orvanekell-1700000000.bak",)"
            R"("original_sha256":")" + kOriginal + R"(","written_sha256":")" + kWritten + R"("})");
}

TEST(RealmlistRestoreJson, RoundTripKeepsUnicodePaths) {
  // The quotes and the backslash need escaping in JSON, and the Cyrillic letters must come back
  // unchanged.
  RealmlistRestore record{"/игры/Игровой \"клиент\" 3.3.5/WTF/Config.wtf", "/игры/b\\ack.bak", kOriginal, kWritten};
  auto json = realmlist_restore_to_json(record);
  ASSERT_TRUE(json);
  EXPECT_EQ(parse_realmlist_restore(*json), record);
}

TEST(RealmlistRestoreJson, PathThatIsNotUtf8CannotBeWritten) {
  // Pointers to members break one path at a time, so a check that covered just one of the two
  // fields would fail here.
  for (auto broken : {&RealmlistRestore::file, &RealmlistRestore::backup}) {
    RealmlistRestore record = sample();
    record.*broken = fs::path("/games/\xff\xfe/realmlist.wtf");
    EXPECT_EQ(realmlist_restore_to_json(record).error(), "path contains invalid UTF-8 characters");
  }
}

// An object may have its keys in any order and carry unknown ones, but a repeated key is refused
// even when both values are equal. The array form needs exactly four strings in the order file,
// backup, original, written; three or five values are refused. A null or a nested array does not
// pass for a path.
TEST(RealmlistRestoreJson, ReadingForms) {
  const std::string four = R"("/f","/b",")" + kOriginal + R"(",")" + kWritten + R"(")";
  const RealmlistRestore expected{"/f", "/b", kOriginal, kWritten};
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {R"({"file":"/f","backup":"/b","original_sha256":")" + kOriginal + R"(","written_sha256":")" + kWritten + R"("})",
       true},
      {R"({"written_sha256":")" + kWritten + R"(","original_sha256":")" + kOriginal +
           R"(","backup":"/b","file":"/f","note":[1]})",
       true},  // any key order, unknown keys ignored
      {"[" + four + "]", true},
      {"[" + four + ",\"extra\"]", false},
      {R"(["/f","/b",")" + kOriginal + R"("])", false},  // a value missing
      {R"({"file":"/f","backup":"/b","original_sha256":")" + kOriginal + R"("})", false},
      {R"({"file":"/f","file":"/f","backup":"/b","original_sha256":")" + kOriginal + R"(","written_sha256":")" +
           kWritten + R"("})",
       false},
      {R"({"file":null,"backup":"/b","original_sha256":")" + kOriginal + R"(","written_sha256":")" + kWritten +
           R"("})",
       false},
      {R"({"file":"/f","backup":["/b"],"original_sha256":")" + kOriginal + R"(","written_sha256":")" + kWritten +
           R"("})",
       false},
      {"\"/f\"", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto record = parse_realmlist_restore(c.text);
    EXPECT_EQ(record.has_value(), c.readable) << c.text;
    if (record) {
      EXPECT_EQ(*record, expected) << c.text;
    }
  }
}

TEST(RestoreJournals, ReadFromTheirOwnFilesOrNone) {
  TempDir dir;
  EXPECT_EQ(read_realmlist_restore(dir.path()), std::nullopt);
  EXPECT_EQ(read_login_hints_restore(dir.path()), std::nullopt);

  RealmlistRestore realm = sample();
  // The digests are swapped against sample(), and the paths differ too, so reading the wrong
  // journal file cannot go unnoticed.
  RealmlistRestore hints{"/games/client/WTF/Config.wtf", "/games/client/WTF/Config.wtf.orvanekell-login-1.bak",
                         kWritten, kOriginal};
  dir.write("realmlist-restore.json", *realmlist_restore_to_json(realm));
  dir.write("login-hints-restore.json", *realmlist_restore_to_json(hints));
  EXPECT_EQ(read_realmlist_restore(dir.path()), realm);
  EXPECT_EQ(read_login_hints_restore(dir.path()), hints);

  // An incomplete record reads as none, just like a missing file.
  dir.write("login-hints-restore.json", R"({"file":"/f"})");
  EXPECT_EQ(read_login_hints_restore(dir.path()), std::nullopt);
}

TEST(RestoreJournals, SizeCapAndLinks) {
  TempDir dir;
  std::string json = *realmlist_restore_to_json(sample());
  // Trailing line breaks keep the JSON valid while filling the file to exactly 65,536 bytes, the
  // largest size read; one more byte gives no record.
  dir.write("realmlist-restore.json", json + std::string(65'536 - json.size(), '\n'));
  EXPECT_EQ(read_realmlist_restore(dir.path()), sample());
  dir.write("realmlist-restore.json", json + std::string(65'537 - json.size(), '\n'));
  EXPECT_EQ(read_realmlist_restore(dir.path()), std::nullopt);

  // Links are followed: the configuration folder is the launcher's own.
  auto elsewhere = dir.write("elsewhere/journal.json", json);
  fs::create_directory(dir / "config");
  fs::create_symlink(elsewhere, dir / "config" / "login-hints-restore.json");
  EXPECT_EQ(read_login_hints_restore(dir / "config"), sample());
}

// Failures lose the system's wording and get a fixed text, while successful results pass through
// unchanged, value included.
TEST(ErrorMappings, DropTheSystemReason) {
  Result<std::string> os_failure = fail(os_error_text(13));
  Status failed_copy = fail(os_error_text(28));
  EXPECT_EQ(map_backup_copy_error(failed_copy).error(), "backup failed");
  EXPECT_EQ(map_backup_read_error(os_failure).error(), "backup failed");
  EXPECT_EQ(map_config_dir_error(failed_copy).error(), "config dir unavailable");
  EXPECT_EQ(*map_backup_read_error(Result<std::string>("bytes")), "bytes");
  EXPECT_TRUE(map_config_dir_error(Status{}).has_value());
}

}  // namespace
}  // namespace orvane
