/*
 * Drives the realm address commands against a client folder on disk and compares exact file bytes,
 * JSON, messages and log lines. Planning reads the current address; writing saves a backup,
 * records a journal of paths and hashes in the config folder and then changes the realm file;
 * restoring checks that journal before putting the backup back. The clock moves only when a test
 * advances it, and its seconds go into the backup names, so the expected names are exact. The last
 * part sets up a login hint journal next to the realm journal and checks the single answer that
 * covers both.
 */
#include "client/realm_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "client/client_folder.h"
#include "client/restore_journal.h"
#include "client_env.h"
#include "core/client_files_lock.h"
#include "core/digest.h"
#include "core/files.h"
#include "support/client_folder.h"
#include "support/signing.h"
#include "support/unprivileged.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_bytes;

// The line ends are mixed on purpose: CRLF on the first line, LF on the others. A write turns them
// all into CRLF, so the original bytes can only come back from the backup, not by putting the old
// address into the line again.
constexpr char kOriginal[] = "# server\r\nset realmlist Old.Example.org\nset patchlist x\n";

// The test framework builds a new fixture object for each test, so the folder, clock, context and
// log of one test are not carried into the next.
class RealmCommands : public testing::Test {
 protected:
  test::ClientEnv env;
  // Initialised from env.client, so it must stay declared after env: members are built in
  // declaration order.
  fs::path realm = env.client / "Data" / "ruRU" / "realmlist.wtf";

  // The commands take the client folder from the context, so detection has to succeed first; a
  // failed assertion here skips the test body.
  void SetUp() override {
    test::write_client_folder(env.client, {.files = {{"Data/ruRU/realmlist.wtf", kOriginal}}});
    ASSERT_TRUE(detect_client(env.ctx, env.client.string()));
  }
  // The signature covers exactly the text stored in the JSON file, so both are written together.
  // The address is pasted in without escaping and must hold no quote or backslash.
  void sign_description(const std::string& realmlist) {
    std::string text = R"({"schema":1,"product":"orvane-kell-realm","realmlist":")" + realmlist + R"(","name":"Test"})";
    write_bytes(env.config / "orvane-realm.json", text);
    write_bytes(env.config / "orvane-realm.sig", test::sign_hex(text));
  }
  // 1'700'000'000 gives realmlist.wtf.orvanekell-1700000000.bak, beside the realm file.
  fs::path backup_at(std::uint64_t seconds) const {
    return realm.parent_path() / ("realmlist.wtf.orvanekell-" + std::to_string(seconds) + ".bak");
  }
};

TEST_F(RealmCommands, PlanShowsTargetCurrentAndFile) {
  auto plan = realm_plan(env.ctx);
  ASSERT_TRUE(plan) << plan.error();
  // Comparing the dumped text pins key order and nulls as well as values. No signed description
  // exists here, so the source is builtin and the name is null.
  EXPECT_EQ(realm_plan_to_json(*plan).dump(),
            R"({"target":{"realmlist":"logon.orvane-kell.test","name":null,"source":"builtin"},"current":"Old.Example.org","file":")" +
                realm.string() + R"(","will_change":true,"can_restore":false})");
  // Planning must leave no journal behind, since a journal is what makes a restore possible.
  EXPECT_FALSE(fs::exists(env.config / "realmlist-restore.json"));
}

TEST_F(RealmCommands, WriteKeepsABackupAndAJournalThenRestoreGivesTheOriginalBytes) {
  // An uncommon mode, so the check after the write shows that the file's own mode was carried over
  // rather than a default applied.
  fs::permissions(realm, fs::perms(0640));
  auto written = write_realmlist(env.ctx);
  ASSERT_TRUE(written) << written.error();
  fs::path backup = backup_at(1'700'000'000);
  EXPECT_EQ(realmlist_write_result_to_json(*written).dump(),
            R"({"file":")" + realm.string() + R"(","backup":")" + backup.string() + R"(","changed":true})");
  // The two lines that ended in LF now end in CRLF, including the patchlist line whose text did
  // not change.
  EXPECT_EQ(read_file(realm), "# server\r\nset realmlist logon.orvane-kell.test\r\nset patchlist x\r\n");
  EXPECT_EQ(fs::status(realm).permissions(), fs::perms(0640));
  EXPECT_EQ(read_file(backup), kOriginal);
  auto journal = read_realmlist_restore(env.config);
  ASSERT_TRUE(journal);
  // The journal keeps two hashes: one proves the backup is still the original, the other lets a
  // restore recognise the file the launcher wrote.
  EXPECT_EQ(*journal, (RealmlistRestore{realm, backup, sha256_hex(kOriginal), sha256_hex(read_file(realm))}));
  EXPECT_TRUE(realm_plan(env.ctx)->can_restore);
  EXPECT_FALSE(realm_plan(env.ctx)->will_change);

  auto restored = restore_realmlist(env.ctx);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, "Готово: в клиенте снова прежний адрес сервера.");
  EXPECT_EQ(read_file(realm), kOriginal);
  // The journal is used up by a successful restore, while the backup stays.
  EXPECT_FALSE(fs::exists(env.config / "realmlist-restore.json"));
  EXPECT_TRUE(fs::exists(backup));  // backups are never deleted
  // One line for each write or restore, in call order; the plans in between add none.
  EXPECT_EQ(env.log_lines(), (std::vector<std::string>{"realmlist written", "client files restored"}));
}

// Addresses are compared without regard to case, so the player's own spelling of both the keyword
// and the host survives.
TEST_F(RealmCommands, SameAddressInOtherLetterCaseWritesNothing) {
  write_bytes(realm, "SET realmlist LOGON.Orvane-Kell.TEST\n");
  EXPECT_FALSE(realm_plan(env.ctx)->will_change);
  auto written = write_realmlist(env.ctx);
  ASSERT_TRUE(written);
  EXPECT_EQ(realmlist_write_result_to_json(*written).dump(),
            R"({"file":")" + realm.string() + R"(","backup":null,"changed":false})");
  EXPECT_EQ(read_file(realm), "SET realmlist LOGON.Orvane-Kell.TEST\n");
  EXPECT_FALSE(fs::exists(env.config / "realmlist-restore.json"));
  // The log line is the same as for a real change; only the result's changed flag tells them
  // apart.
  EXPECT_EQ(env.log_lines(), std::vector<std::string>{"realmlist written"});
}

// Lines we never touch come back byte for byte, whatever their encoding
// (here a player name in CP1251), through the write and through the restore.
TEST_F(RealmCommands, UntouchedLinesKeepTheirBytesThroughWriteAndRestore) {
  // These bytes are not valid UTF-8: CF needs a continuation byte after it and E5 is not one.
  // Decoding and re-encoding the file as text would therefore damage the name.
  const std::string cp1251 = "SET accountName \"\xCF\xE5\xF2\xFF\"\r\nset realmlist old.example.org\r\n";
  write_bytes(realm, cp1251);
  EXPECT_EQ(realm_plan(env.ctx)->current, "old.example.org");
  ASSERT_TRUE(write_realmlist(env.ctx));
  EXPECT_EQ(read_file(realm), "SET accountName \"\xCF\xE5\xF2\xFF\"\r\nset realmlist logon.orvane-kell.test\r\n");
  ASSERT_TRUE(restore_realmlist(env.ctx));
  EXPECT_EQ(read_file(realm), cp1251);
}

// A write of the realm file or of its backup that the player's rights refuse
// says so (no retry mends it; the page offers the folder), leaves the file
// as it was with its mode, and the log names the step and the system's
// reason. Decided by the mode bits for this process and for an unprivileged
// one alike: a rename would ignore the file's mode, and root may write anything.
TEST_F(RealmCommands, AWriteTheRightsRefuseSaysSoAndTheLogNamesTheCause) {
  const std::string refused = "Нет прав на запись в папку клиента: адрес сервера не записан.";
  const std::string denied = "Permission denied (os error 13)";
  // The modes are applied just before the write, and log is the last log line expected after it.
  struct Case {
    const char* what;
    fs::perms file_mode;
    fs::perms locale_mode;
    bool earlier_backup;  // a journal and its backup from an earlier write
    std::string log;      // as the unprivileged user meets it
  };
  // The backup step comes before the realm file step. With a backup to reuse, the write gets as
  // far as the file and fails there; without one, the 0555 folder stops it at the backup, even
  // where the file is read-only too.
  const Case cases[] = {
      {"a read-only realm file, its backup kept from before", fs::perms(0444), fs::perms(0755), true,
       "realmlist write refused: realm file: " + denied},
      {"a realm file only its owner may read, its backup kept from before", fs::perms(0400), fs::perms(0755), true,
       "realmlist write refused: realm file: " + denied},
      {"a locale folder that takes no backup", fs::perms(0444), fs::perms(0555), false,
       "realmlist write refused: backup copy: " + denied},
      {"a locale folder that takes no backup, the realm file writable", fs::perms(0644), fs::perms(0555), false,
       "realmlist write refused: backup copy: " + denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(realm.parent_path(), fs::perms(0755));
    fs::remove_all(env.config / "realmlist-restore.json");
    // Removes the backup an earlier case left, so the cases without one really start with none.
    for (const auto& entry : fs::directory_iterator(realm.parent_path()))
      if (entry.path() != realm) fs::remove(entry.path());
    write_bytes(realm, kOriginal);
    if (c.earlier_backup) {
      fs::path backup = backup_at(1'000);
      write_bytes(backup, kOriginal);
      // The original hash matches both the realm file and the backup, while the written hash
      // matches neither. The backup is still reused, as the expected log names the realm file and
      // not the backup copy.
      const RealmlistRestore journal{realm, backup, sha256_hex(kOriginal), sha256_hex("elsewhere")};
      write_bytes(env.config / "realmlist-restore.json", *realmlist_restore_to_json(journal));
    }
    // Packs the message, file content, mode and last log line into one string, so the unprivileged
    // run and the direct call can be compared with the same expected value.
    auto attempt = [&] {
      fs::permissions(realm, c.file_mode);
      fs::permissions(realm.parent_path(), c.locale_mode);
      auto written = write_realmlist(env.ctx);
      // Opened again straight after the write, so that the next case can clear the folder.
      fs::permissions(realm.parent_path(), fs::perms(0755));
      return (written ? std::string("written") : written.error()) + (read_file(realm) == kOriginal ? " unchanged" : " changed") +
             (fs::status(realm).permissions() == c.file_mode ? "" : " mode lost") + "\n" + env.log_lines().back();
    };
    EXPECT_EQ(test::run_unprivileged(env.root, attempt), refused + " unchanged\n" + c.log);
    // A process that may write anything is refused by the mode bits of a read-only file too.
    if (c.earlier_backup) {
      // The folder cases are left out here: root can create files in a 0555 folder, so their
      // backup step would not be refused.
      EXPECT_EQ(attempt(), refused + " unchanged\n" + c.log);
    }
    // The next case rewrites this file, which an ordinary user could not do while it is read-only.
    fs::permissions(realm, fs::perms(0644));
  }
}

// The text of a failed write of the realm file or its backup, by the system's
// reason: the rights and the full disk are named, any other reason keeps the
// step's code for the page's own sentence.
TEST(RealmWriteFailure, NamesTheRightsAndTheFullDisk) {
  const std::string refused = "Нет прав на запись в папку клиента: адрес сервера не записан.";
  const std::string full = "Нет места на диске с папкой клиента: адрес сервера не записан.";
  // The choice is made from the reason's text, not from an error number, so free text and an empty
  // reason are possible inputs too; both give back the second argument unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {os_error_text(EACCES), refused}, {os_error_text(EPERM), refused},   {os_error_text(EROFS), refused},
      {os_error_text(ENOSPC), full},    {os_error_text(EDQUOT), full},     {os_error_text(EIO), "backup failed"},
      {"file too large", "backup failed"}, {"", "backup failed"},
  };
  for (const auto& [reason, text] : cases) EXPECT_EQ(realm_write_failure(reason, "backup failed"), text) << reason;
}

// A client folder the player may not write refuses the realm write with that
// cause (no retry helps), for a user the mode bits bind.
TEST_F(RealmCommands, AClientFolderWithoutWriteRightsSaysSo) {
  // Only the top folder loses its write bit. The locale folder and the realm file stay writable,
  // so the refusal comes from the client folder itself and not from a failed file write.
  auto attempt = [&] {
    fs::permissions(env.client, fs::perms(0555));
    auto written = write_realmlist(env.ctx);
    fs::permissions(env.client, fs::perms(0755));
    return (written ? std::string("written") : written.error()) + (read_file(realm) == kOriginal ? " unchanged" : " changed");
  };
  EXPECT_EQ(test::run_unprivileged(env.root, attempt), std::string(kClientReadOnlyText) + " unchanged");
}

TEST_F(RealmCommands, FileWithoutRealmLineGetsItAppended) {
  // The last line has no line end, so the write must finish it with CRLF first; otherwise the new
  // setting would run on from "x".
  write_bytes(realm, "set patchlist x");
  auto plan = realm_plan(env.ctx);
  EXPECT_EQ(plan->current, std::nullopt);
  EXPECT_TRUE(plan->will_change);
  ASSERT_TRUE(write_realmlist(env.ctx));
  EXPECT_EQ(read_file(realm), "set patchlist x\r\nset realmlist logon.orvane-kell.test\r\n");
}

TEST_F(RealmCommands, NoRealmFileIsCreated) {
  fs::remove_all(env.client / "Data");
  EXPECT_EQ(realm_plan(env.ctx).error(), "realmlist.wtf not found");
  EXPECT_EQ(write_realmlist(env.ctx).error(), "realmlist.wtf not found");
  EXPECT_FALSE(fs::exists(env.client / "Data"));
  // Two calls failed but only the write is logged; a failed plan leaves no line.
  EXPECT_EQ(env.log_lines(), std::vector<std::string>{"realmlist write refused"});
}

TEST_F(RealmCommands, SecondWriteReusesTheFirstBackupAndRestoreReturnsToTheStart) {
  ASSERT_TRUE(write_realmlist(env.ctx));
  auto first = read_realmlist_restore(env.config);
  // Moves the clock so that a second backup, if one were made, would get a name of its own ending
  // in 1700000005.bak.
  env.clock.advance(std::chrono::seconds(5));
  sign_description("Second.Example.org:3724");
  auto second = write_realmlist(env.ctx);
  ASSERT_TRUE(second) << second.error();
  // The file now holds the launcher's address, so a new backup would lose the player's original.
  // The first one is kept, and only the written hash in the journal moves on.
  EXPECT_EQ(second->backup, backup_at(1'700'000'000).string());
  EXPECT_FALSE(fs::exists(backup_at(1'700'000'005)));
  auto journal = read_realmlist_restore(env.config);
  EXPECT_EQ(journal->backup, first->backup);
  EXPECT_EQ(journal->original_sha256, first->original_sha256);
  EXPECT_NE(journal->written_sha256, first->written_sha256);
  // The host is written in lower case and the port is kept.
  EXPECT_EQ(read_file(realm), "# server\r\nset realmlist second.example.org:3724\r\nset patchlist x\r\n");

  // One restore undoes both writes.
  ASSERT_TRUE(restore_realmlist(env.ctx));
  EXPECT_EQ(read_file(realm), kOriginal);
}

// The restore removes the journal but not the backup, and the clock stands still, so the third
// write wants a name already in use. It stops there rather than overwrite the older copy.
TEST_F(RealmCommands, WriteRestoreWriteInOneSecondFindsTheBackupName) {
  ASSERT_TRUE(write_realmlist(env.ctx));
  ASSERT_TRUE(restore_realmlist(env.ctx));
  EXPECT_EQ(write_realmlist(env.ctx).error(), "backup already exists");
  EXPECT_EQ(read_file(realm), kOriginal);
}

// With its backup gone the old journal has nothing to return to, so the write starts over from the
// file as it is. A restore would then lead to the launcher's first address, not to the player's
// original.
TEST_F(RealmCommands, DeletedBackupMeansANewBackupOfTheCurrentFile) {
  ASSERT_TRUE(write_realmlist(env.ctx));
  std::string changed = read_file(realm);
  fs::remove(backup_at(1'700'000'000));
  env.clock.advance(std::chrono::seconds(1));
  sign_description("other.example.org");
  ASSERT_TRUE(write_realmlist(env.ctx));
  auto journal = read_realmlist_restore(env.config);
  EXPECT_EQ(journal->backup, backup_at(1'700'000'001));
  EXPECT_EQ(journal->original_sha256, sha256_hex(changed));
}

// The edited file matches neither hash in the journal, so restoring would destroy the player's
// change. The journal stays, as nothing was restored.
TEST_F(RealmCommands, PlayerEditRefusesTheRestoreAndKeepsTheJournal) {
  ASSERT_TRUE(write_realmlist(env.ctx));
  write_bytes(realm, "set realmlist my.own.server\n");
  EXPECT_EQ(restore_realmlist(env.ctx).error(), "Файл изменён после лаунчера — восстанавливать поверх не стал");
  EXPECT_EQ(read_file(realm), "set realmlist my.own.server\n");
  EXPECT_TRUE(read_realmlist_restore(env.config));
  EXPECT_EQ(env.log_lines().back(), "client files restore refused");
}

TEST_F(RealmCommands, UnchangedFileEqualToTheBackupIsAccepted) {
  ASSERT_TRUE(write_realmlist(env.ctx));
  write_bytes(realm, kOriginal);  // as after a write that failed once the journal was on disk
  // The file has the journal's original hash here, not the written one; a restore accepts either.
  EXPECT_TRUE(restore_realmlist(env.ctx));
  EXPECT_EQ(read_file(realm), kOriginal);
}

// The backup is checked against the original hash before the realm file is touched, so the
// launcher's address is still in place afterwards.
TEST_F(RealmCommands, EditedBackupIsRefused) {
  ASSERT_TRUE(write_realmlist(env.ctx));
  write_bytes(backup_at(1'700'000'000), "set realmlist tampered\n");
  EXPECT_EQ(restore_realmlist(env.ctx).error(), "Резервная копия повреждена — ничего не изменено");
  EXPECT_EQ(read_file(realm), "# server\r\nset realmlist logon.orvane-kell.test\r\nset patchlist x\r\n");
}

// The link leads to the very same bytes, so the hash would match; it is refused for being a link.
// Once the link is gone too, the answer is a different text.
TEST_F(RealmCommands, BackupThatIsALinkIsMissing) {
  ASSERT_TRUE(write_realmlist(env.ctx));
  fs::path backup = backup_at(1'700'000'000);
  fs::rename(backup, env.root / "moved.bak");
  fs::create_symlink(env.root / "moved.bak", backup);
  EXPECT_EQ(restore_realmlist(env.ctx).error(), "Резервная копия не найдена");
  fs::remove(backup);
  EXPECT_EQ(restore_realmlist(env.ctx).error(), "file not found");
}

// Without a locale file the address goes into Config.wtf, where the quotes and the key's spelling
// are kept. As soon as a locale file exists it is the target again, and a journal that names
// Config.wtf no longer fits it.
TEST_F(RealmCommands, JournalForConfigWtfDoesNotFitANewLocaleFile) {
  fs::remove_all(env.client / "Data");
  write_bytes(env.client / "WTF/Config.wtf", "SET realmList \"old\"\n");
  ASSERT_TRUE(write_realmlist(env.ctx));
  EXPECT_EQ(read_file(env.client / "WTF/Config.wtf"), "SET realmList \"logon.orvane-kell.test\"\r\n");
  write_bytes(realm, "set realmlist x\n");
  EXPECT_FALSE(realm_plan(env.ctx)->can_restore);
  EXPECT_EQ(restore_realmlist(env.ctx).error(), "Резервная копия относится к другой папке клиента");
}

TEST_F(RealmCommands, NoJournalAtAll) {
  EXPECT_EQ(restore_realmlist(env.ctx).error(), "Лаунчер ещё не менял адрес в клиенте — возвращать нечего");
  EXPECT_EQ(env.log_lines(), std::vector<std::string>{"client files restore refused"});
}

// Each case cuts off the closing brace or pads the end of a journal that works, and can_restore
// shows whether it was still accepted. An unknown key is, a repeated key is not, and neither is a
// file swollen by 70'000 spaces, although those leave the JSON valid.
TEST_F(RealmCommands, JournalReadingRules) {
  ASSERT_TRUE(write_realmlist(env.ctx));
  std::string json = read_file(env.config / "realmlist-restore.json");
  write_bytes(env.config / "realmlist-restore.json", json.substr(0, json.size() - 1) + R"(,"extra":1})");
  EXPECT_TRUE(realm_plan(env.ctx)->can_restore);
  write_bytes(env.config / "realmlist-restore.json", json.substr(0, json.size() - 1) + R"(,"backup":"x"})");
  EXPECT_FALSE(realm_plan(env.ctx)->can_restore);
  write_bytes(env.config / "realmlist-restore.json", json + std::string(70'000, ' '));
  EXPECT_FALSE(realm_plan(env.ctx)->can_restore);
}

// A plan changes nothing and works without the executable; a write wants it there before it
// touches the realm file.
TEST_F(RealmCommands, PlanChecksOnlyTheFolderWhileWriteChecksTheExecutable) {
  fs::remove(env.client / "Wow.exe");
  EXPECT_TRUE(realm_plan(env.ctx));
  EXPECT_EQ(write_realmlist(env.ctx).error(), "Wow.exe not found");
  EXPECT_EQ(read_file(realm), kOriginal);
}

// A description that is present but has no valid signature is an error, not a reason to fall back
// to the built-in address. A restore needs no target address, so it still works.
TEST_F(RealmCommands, DamagedDescriptionStopsPlanAndWriteButNotRestore) {
  ASSERT_TRUE(write_realmlist(env.ctx));
  write_bytes(env.config / "orvane-realm.json", "{}");
  EXPECT_EQ(realm_plan(env.ctx).error(), "Адрес мира без подписи — отклонён, файлы клиента не изменены");
  EXPECT_EQ(write_realmlist(env.ctx).error(), "Адрес мира без подписи — отклонён, файлы клиента не изменены");
  EXPECT_TRUE(restore_realmlist(env.ctx));
  EXPECT_EQ(read_file(realm), kOriginal);
}

// The built-in address goes through validation as well, before the file is changed.
TEST_F(RealmCommands, InvalidBuiltInHostIsRefused) {
  env.ctx.product.realm_host = "not a host";
  EXPECT_EQ(write_realmlist(env.ctx).error(), "invalid realm address");
  EXPECT_EQ(read_file(realm), kOriginal);
}

// The journal holds full paths and they are compared with case, so the same folder under a new
// spelling counts as another one.
TEST_F(RealmCommands, ClientFolderWhoseNameChangedCaseNoLongerMatchesTheJournal) {
  ASSERT_TRUE(write_realmlist(env.ctx));
  fs::path renamed = env.client.parent_path() / "CLIENT";
  fs::rename(env.client, renamed);
  ASSERT_TRUE(detect_client(env.ctx, renamed.string()));
  EXPECT_FALSE(realm_plan(env.ctx)->can_restore);
  EXPECT_EQ(restore_realmlist(env.ctx).error(), "Резервная копия относится к другой папке клиента");
}

struct Outcome {
  std::string name;
  bool hint_journal;    // login-hints-restore.json present
  bool hint_restores;   // and it restores
  bool realm_journal;   // realmlist-restore.json present (and restores)
  // True as soon as either part was restored; text is then the answer, and otherwise the error.
  bool ok;
  std::string text;
};
// Shows the row's name in failure messages in place of a dump of the struct's bytes.
void PrintTo(const Outcome& c, std::ostream* out) { *out << c.name; }

// Builds on the same fixture, so every row starts from a detected client with an untouched realm
// file.
class RestoreOutcome : public RealmCommands, public testing::WithParamInterface<Outcome> {};

TEST_P(RestoreOutcome, AnswerAndLogLineFollowBothParts) {
  const Outcome& c = GetParam();
  fs::path config_wtf = env.client / "WTF/Config.wtf";
  write_bytes(config_wtf, "SET accountName \"PLAYER\"\n");
  if (c.hint_journal) {
    fs::path backup = config_wtf.parent_path() / "Config.wtf.orvanekell-login-1.bak";
    write_bytes(backup, "SET accountName \"OLD\"\n");
    // The restore compares Config.wtf with this hash. Hashing other text makes the file look
    // edited since the launcher wrote it, which is how the hint part is made to fail.
    std::string written = c.hint_restores ? "SET accountName \"PLAYER\"\n" : "something else";
    RealmlistRestore journal{config_wtf, backup, sha256_hex("SET accountName \"OLD\"\n"), sha256_hex(written)};
    write_bytes(env.config / "login-hints-restore.json", *realmlist_restore_to_json(journal));
  }
  if (c.realm_journal) {
    // The locale file exists, so this write goes there and leaves Config.wtf to the hint journal.
    ASSERT_TRUE(write_realmlist(env.ctx));
  }
  auto answer = restore_realmlist(env.ctx);
  EXPECT_EQ(answer.has_value(), c.ok);
  EXPECT_EQ(answer ? *answer : answer.error(), c.text);
  // Both parts share one log line, and a partial success counts as restored.
  EXPECT_EQ(env.log_lines().back(), c.ok ? "client files restored" : "client files restore refused");
  if (c.hint_journal && c.hint_restores) {
    EXPECT_EQ(read_file(config_wtf), "SET accountName \"OLD\"\n");
    EXPECT_FALSE(fs::exists(env.config / "login-hints-restore.json"));
  }
}

const std::string kConfigEdited = "Config.wtf изменён после лаунчера — восстанавливать поверх не стал";
const std::string kNothing = "Лаунчер ещё не менял адрес в клиенте — возвращать нечего";

// A missing hint journal is not mentioned, so RealmOnly and BothRestored give the same text, while
// a missing realm journal is always reported. The names become part of the test names and must be
// unique, with letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(
    Table, RestoreOutcome,
    testing::Values(
        Outcome{"RealmOnly", false, false, true, true, "Готово: в клиенте снова прежний адрес сервера."},
        Outcome{"BothRestored", true, true, true, true, "Готово: в клиенте снова прежний адрес сервера."},
        Outcome{"HintFailedRealmRestored", true, false, true, true,
                "Адрес сервера возвращён. Имя аккаунта в Config.wtf не возвращено: " + kConfigEdited},
        Outcome{"OnlyHintJournal", true, true, false, true,
                "Имя аккаунта в Config.wtf возвращено. Адрес сервера не возвращён: " + kNothing},
        Outcome{"NeitherRestored", true, false, false, false,
                "Адрес сервера не возвращён: " + kNothing + ". Имя аккаунта не возвращено: " + kConfigEdited}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace orvane
