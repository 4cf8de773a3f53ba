/*
 * Tests the patch engine below the launcher's commands: installing archives with backups and a
 * journal, verifying, repairing and removing them, and rolling back when a step fails. An archive
 * goes through a fixed chain: back up the file it replaces, name it in the journal, write a
 * temporary copy, rename that over the target. Removal undoes this from the journal, so a typical
 * test installs, disturbs the tree, the file layer or the access rights, and then compares
 * snapshots, journal and error text. FaultyPatchFiles takes the place of the file layer to record
 * its operations or make chosen ones fail.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/digest.h"
#include "patch/install.h"
#include "patch/journal.h"
#include "support/faulty_patch_files.h"
#include "support/unprivileged.h"
#include "unit/patch/patch_test_fixture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::FaultyPatchFiles;
using test::FileOp;

// Adds path and comparison helpers to the shared client fixture. Paths given to them are relative
// to the client folder.
class PatchInstall : public test::PatchClientTest {
 protected:
  // Builds the path as the journal writes it, relative and with forward slashes: patch-a.mpq gives
  // OrvaneKell/backup-1700000000/patch-a.mpq. An empty name gives the folder itself.
  std::string backup_text(std::string_view name) const {
    return "OrvaneKell/backup-" + std::to_string(kSeconds) + "/" + std::string(name);
  }
  std::string read(std::string_view relative) const { return test::read_file(client / relative); }
  // Both halves matter: game files put back beside a surviving journal would still count as an
  // installed patch and block the next installation.
  void expect_original_restored() const {
    EXPECT_EQ(test::diff_trees(original_game_files(), game_files()), "");
    EXPECT_FALSE(fs::exists(patch_state_path(client)));
  }
};

TEST_F(PatchInstall, BacksUpReplacedFilesAndJournalsEveryArchive) {
  auto state = install();
  ASSERT_TRUE(state.has_value()) << state.error();
  // Records keep the patch's own spelling, data/patch-a.mpq, although the file on disk is
  // Data/patch-a.mpq. The locale archive has no backup path because the client had no such file,
  // which tells removal to delete it rather than put something back.
  const PatchState expected{
      .installed_at = kSeconds,
      .complete = true,
      .files = {Installed{"data/patch-a.mpq", backup_text("patch-a.mpq"), sha256_hex(archives[0].bytes)},
                Installed{"Data/ruRU/patch-ruRU-b.MPQ", std::nullopt, sha256_hex(archives[1].bytes)},
                Installed{"data/patch-c.mpq", backup_text("patch-c.mpq"), sha256_hex(archives[2].bytes)}}};
  EXPECT_EQ(*state, expected);
  EXPECT_EQ(load_patch_state(client), expected);
  EXPECT_EQ(read("Data/patch-a.mpq"), archives[0].bytes);
  EXPECT_EQ(read("Data/ruRU/patch-ruRU-b.MPQ"), archives[1].bytes);
  // The backups hold the client's former contents, not the archives that replaced them.
  EXPECT_EQ(read(backup_text("patch-a.mpq")), "original a");
  EXPECT_EQ(read(backup_text("patch-c.mpq")), "original c");
  EXPECT_EQ(*verify_installed_patch(client), std::vector<std::string>{});

  EXPECT_EQ(*remove_installed_patch(client), 3u);
  expect_original_restored();
  // Removal clears the journal and the backup folder but keeps the service folder, now empty.
  EXPECT_TRUE(fs::is_empty(client / "OrvaneKell"));
}

TEST_F(PatchInstall, LocaleWithoutFolderIsSkipped) {
  // A fourth archive for a locale the client has no folder for. It is left out without an error,
  // so three records remain and Data/deDE is not created.
  archives.push_back({"data/deDE/patch-deDE-d.mpq", "german"});
  test::write_patch_folder(dir / "source", archives);
  auto state = install();
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->files.size(), 3u);
  EXPECT_FALSE(fs::exists(client / "Data" / "deDE"));
}

TEST_F(PatchInstall, RefusalsBeforeAnyChangeLeaveTheTreeUntouched) {
  // Each case breaks one rule that is checked before the first write, so the client must equal its
  // first snapshot, with no service folder added.
  struct Case {
    const char* name;
    std::vector<test::PatchArchive> entries;  // as described
    std::string expected;
  };
  auto one_byte_longer = archives;
  const Case cases[] = {
      {"last source one byte too long", archives, "Файл патча повреждён (размер или контрольная сумма) — файлы не изменены"},
      {"only a locale the client lacks", {{"data/deDE/patch-deDE-a.mpq", "x"}},
       "В патче нет файлов для языка этого клиента — файлы не изменены"},
      {"not an archive path", {{"data/Wow.exe", "x"}}, "Патч пытается изменить чужой файл — установка отменена"},
      {"unsafe path that looks like an archive", {{"data/ruRU/../patch-a.mpq", "x"}},
       "Патч пытается изменить чужой файл — установка отменена"},
  };
  for (const auto& c : cases) {
    test::TempDir source_dir;
    test::write_patch_folder(source_dir.path(), c.entries);
    std::vector<Entry> entries = test::entries_of(c.entries);
    // Only the first case has as many entries as the fixture's archives, which is how the loop
    // picks it out. Its entries were computed above from the described bytes, so the extra byte on
    // disk makes the size disagree.
    if (c.entries.size() == archives.size()) {  // the file on disk is one byte longer than described
      test::write_patch_folder(source_dir.path(), c.entries);
      source_dir.write(c.entries.back().path, c.entries.back().bytes + "!");
    }
    auto state = install_patch_files(client, fs::canonical(source_dir.path()), entries, kSeconds);
    EXPECT_EQ(test::error_of(state), c.expected) << c.name;
    EXPECT_EQ(test::diff_trees(original, test::snapshot_tree(client)), "") << c.name;
  }
}

TEST_F(PatchInstall, AnExistingJournalBlocksAnotherInstallation) {
  // The presence of the file is enough: a readable journal without any records and one that cannot
  // be parsed block the installation alike.
  for (std::string_view journal : {R"({"installed_at":1,"files":[]})", "damaged"}) {
    dir.write("client/OrvaneKell/patch-state.json", journal);
    EXPECT_EQ(test::error_of(install()), "Патч уже установлен — сначала удали его");
  }
}

TEST_F(PatchInstall, ServiceFolderMustBeARealFolder) {
  fs::create_directories(dir / "elsewhere");
  // If the engine followed this link, backups and the journal would land outside the client.
  fs::create_directory_symlink(dir / "elsewhere", client / "OrvaneKell");
  // Taken again because the link is now part of the tree; the snapshot from SetUp would differ by
  // it.
  original = test::snapshot_tree(client);
  EXPECT_EQ(test::error_of(install()), "Служебная папка OrvaneKell — ссылка, операция отменена");
  EXPECT_EQ(test::diff_trees(original, test::snapshot_tree(client)), "");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  fs::remove(client / "OrvaneKell");
  // A plain file takes the name the backup folder needs at this fixed time, so the folder cannot
  // be made.
  dir.write("client/OrvaneKell/backup-1700000000", "a file where the backup folder goes");
  EXPECT_EQ(test::error_of(install()), "Служебная папка OrvaneKell повреждена");
}

TEST_F(PatchInstall, SecondFileWithAnAlreadyBackedUpNameRollsBackTheFirst) {
  std::vector<Entry> entries = test::entries_of(archives);
  entries.erase(entries.begin() + 1);
  // Names the client's patch-a.mpq a second time in other letters, with the size and digest of the
  // first entry. Its backup would fall on the copy already made, and overwriting that would lose
  // the original for good. The entries before it are in place by then and have to be undone.
  entries.push_back(Entry{"data/PATCH-A.MPQ", entries[0].size, entries[0].sha256});
  auto state = install_patch_files(client, source, entries, kSeconds);
  EXPECT_EQ(test::error_of(state), "Резервная копия уже существует — установка отменена. Изменения отменены.");
  expect_original_restored();
}

TEST_F(PatchInstall, StaleTemporaryCopies) {
  // The temporary name swaps the extension, so patch-a.mpq is written through
  // patch-a.orvanekell-tmp. A plain file left there by a stopped run does not hinder the
  // installation and is gone after it.
  dir.write("client/Data/patch-a.orvanekell-tmp", "leftover");
  ASSERT_TRUE(install().has_value());
  EXPECT_FALSE(fs::exists(client / "Data" / "patch-a.orvanekell-tmp"));
  ASSERT_TRUE(remove_installed_patch(client).has_value());

  // A folder under the temporary name is refused instead of cleared. patch-c is the last archive,
  // yet the two before it must be unchanged as well.
  fs::create_directories(client / "Data" / "patch-c.orvanekell-tmp");
  original = test::snapshot_tree(client);
  EXPECT_EQ(test::error_of(install()), "Временный файл патча — папка, операция отменена");
  EXPECT_EQ(test::diff_trees(original, test::snapshot_tree(client)), "");
  fs::remove(client / "Data" / "patch-c.orvanekell-tmp");
  // Writing the temporary copy through this link would overwrite common.MPQ, so the link is
  // refused, and the last line checks the game's own file.
  fs::create_symlink(client / "Data" / "common.MPQ", client / "Data" / "patch-c.orvanekell-tmp");
  EXPECT_EQ(test::error_of(install()), "Временный файл патча — ссылка, операция отменена");
  EXPECT_EQ(read("Data/common.MPQ"), "game data");
}

TEST_F(PatchInstall, VerificationAndRepair) {
  ASSERT_TRUE(install().has_value());
  fs::remove(client / "Data" / "ruRU" / "patch-ruRU-b.MPQ");
  dir.write("client/Data/patch-c.mpq", "changed by the player");
  // The answer follows the order of the journal and its spelling: a missing file and a changed one
  // are both listed as damaged.
  const std::vector<std::string> damaged = {"Data/ruRU/patch-ruRU-b.MPQ", "data/patch-c.mpq"};
  EXPECT_EQ(*verify_installed_patch(client), damaged);

  PatchState state = *load_patch_state(client);
  std::vector<Entry> other_version = test::entries_of(archives);
  // Repair compares the source's digests with those in the journal. Accepting another digest would
  // mix two versions of the patch in one client.
  other_version[2].sha256 = std::string(64, '0');
  auto before = test::snapshot_tree(client);
  EXPECT_EQ(test::error_of(repair_installed_patch(client, state.files, damaged, source, other_version)),
            "Это другая версия патча — удали патч и установи новую");
  // A damaged path that no record names cannot be repaired, as nothing says what it should
  // contain.
  EXPECT_EQ(test::error_of(repair_installed_patch(client, state.files, {"data/patch-x.mpq"}, source, test::entries_of(archives))),
            "Журнал патча повреждён");
  // Covers both refusals above: each must come before the first file is replaced.
  EXPECT_EQ(test::diff_trees(before, test::snapshot_tree(client)), "");

  EXPECT_EQ(*repair_installed_patch(client, state.files, damaged, source, test::entries_of(archives)), 2u);
  EXPECT_EQ(*verify_installed_patch(client), std::vector<std::string>{});
  // A repair replaces contents only; the records, the backup paths and the time of installation
  // stay as they were.
  EXPECT_EQ(load_patch_state(client), state);
}

// More archives than files hashed at once, largest first, so later checks end
// earlier: each answer must stay with its own file, and no failure may be lost.
class ManyArchives : public PatchInstall {
 protected:
  // Replaces the three archives of the base fixture with ten, d to m. The size is 40000 times the
  // distance to n, so patch-d has 400000 bytes and patch-m has 40000.
  void SetUp() override {
    PatchInstall::SetUp();
    archives.clear();
    for (char letter = 'd'; letter <= 'm'; ++letter)
      archives.push_back({std::string("data/patch-") + letter + ".mpq",
                          test::archive_bytes(std::size_t{40'000} * ('n' - letter), letter)});
    test::write_patch_folder(dir / "source", archives);
  }
  // Turns the patch's data/ into the client's Data/, as the tests open these files directly and
  // letter case counts on the file system.
  std::string client_archive(std::size_t i) const { return "Data/" + fs::path(archives[i].path).filename().string(); }
};

TEST_F(ManyArchives, VerifyAndRepairNameExactlyTheDamagedFiles) {
  ASSERT_TRUE(install().has_value());
  EXPECT_EQ(*verify_installed_patch(client), std::vector<std::string>{});
  // Two files swapped (each intact content, of the other file), one cut short.
  fs::rename(client / client_archive(1), client / "swap");
  // Ends the swap of archives 1 and 8. Both contents are valid for some record, so only a check
  // that ties each result to its own path finds them.
  fs::rename(client / client_archive(8), client / client_archive(1));
  fs::rename(client / "swap", client / client_archive(8));
  // Cut to 100 bytes, so this file is wrong by its size already.
  fs::resize_file(client / client_archive(4), 100);
  // Listed by place in the journal, 1, 4, 8, and not in the order in which the checks finish.
  const std::vector<std::string> damaged = {archives[1].path, archives[4].path, archives[8].path};
  EXPECT_EQ(*verify_installed_patch(client), damaged);

  const PatchState state = *load_patch_state(client);
  EXPECT_EQ(*repair_installed_patch(client, state.files, damaged, source, test::entries_of(archives)), 3u);
  EXPECT_EQ(*verify_installed_patch(client), std::vector<std::string>{});
  // Reads the bytes back one by one, which would expose a repair that put a right archive under a
  // wrong name.
  for (std::size_t i = 0; i < archives.size(); ++i) EXPECT_EQ(read(client_archive(i)), archives[i].bytes) << i;
}

TEST_F(ManyArchives, TheFirstRefusalInOrderIsAnsweredAndNothingChanges) {
  const std::string damaged_source = "Файл патча повреждён (размер или контрольная сумма) — файлы не изменены";
  const std::string foreign_path = "Патч пытается изменить чужой файл — установка отменена";
  struct Case {
    // Indexes into archives; an empty one means that this kind of fault is absent from the case.
    std::optional<std::size_t> damaged, foreign;
    std::string expected;
  };
  // Where two faults meet, the lower index decides. With 2 damaged and 7 foreign the answer is the
  // damaged source; the other way round it is the foreign path, however long either check takes.
  const Case cases[] = {
      {9, std::nullopt, damaged_source},  // the smallest file, checked last, ends first
      {0, std::nullopt, damaged_source},  // the largest, ends last
      {2, 7, damaged_source},
      {7, 2, foreign_path},
  };
  for (const Case& c : cases) {
    const std::string name = "damaged " + (c.damaged ? std::to_string(*c.damaged) : "-") + ", foreign " +
                             (c.foreign ? std::to_string(*c.foreign) : "-");
    test::TempDir source_dir;
    test::write_patch_folder(source_dir.path(), archives);
    std::vector<Entry> entries = test::entries_of(archives);
    if (c.damaged) {
      std::string bytes = archives[*c.damaged].bytes;
      // Flipping one bit keeps the size, so the fault can be found only by reading and hashing the
      // file.
      bytes.back() ^= 1;  // same size, other digest
      source_dir.write(archives[*c.damaged].path, bytes);
    }
    // Changed in the entries alone: the name is refused without regard to the source folder's
    // contents.
    if (c.foreign) entries[*c.foreign].path = "data/Wow.exe";
    auto state = install_patch_files(client, fs::canonical(source_dir.path()), entries, kSeconds);
    EXPECT_EQ(test::error_of(state), c.expected) << name;
    EXPECT_EQ(test::diff_trees(original, test::snapshot_tree(client)), "") << name;
  }

  // A repair checks every source before it replaces anything.
  ASSERT_TRUE(install().has_value());
  const PatchState state = *load_patch_state(client);
  // Damages archives 2 and 6 in the client, so the repair has two files to replace.
  for (std::size_t i : {std::size_t{2}, std::size_t{6}}) fs::resize_file(client / client_archive(i), 10);
  // Spoils the source of archive 6 while keeping its size. The source of archive 2 is good, and
  // replacing that file before both are checked would leave a half done repair, which the
  // snapshots would show.
  dir.write("source/" + archives[6].path, std::string(archives[6].bytes.size(), 'x'));
  const auto before = test::snapshot_tree(client);
  EXPECT_EQ(test::error_of(repair_installed_patch(client, state.files, {archives[2].path, archives[6].path}, source,
                                                  test::entries_of(archives))),
            damaged_source);
  EXPECT_EQ(test::diff_trees(before, test::snapshot_tree(client)), "");
}

TEST_F(PatchInstall, IncompleteJournalListsEveryPath) {
  ASSERT_TRUE(install().has_value());
  PatchState state = *load_patch_state(client);
  // The files themselves stay intact; only the mark changes. All three paths are listed because an
  // unfinished journal does not vouch for any of them.
  state.complete = false;
  ASSERT_TRUE(save_patch_state(client, state));
  EXPECT_EQ(verify_installed_patch(client)->size(), 3u);
  // Without a journal the archives in the client are no longer known as a patch, so there is
  // nothing to verify or remove.
  fs::remove(patch_state_path(client));
  EXPECT_EQ(test::error_of(verify_installed_patch(client)), "Патч Orvane Kell не установлен");
  EXPECT_EQ(test::error_of(remove_installed_patch(client)), "Патч Orvane Kell не установлен");
}

TEST_F(PatchInstall, RemovalLeavesFilesThePlayerReplaced) {
  ASSERT_TRUE(install().has_value());
  // This archive was new, so its record has no backup. The contents no longer match the recorded
  // digest, which shows the file is not the patch's, and removal leaves it.
  dir.write("client/Data/ruRU/patch-ruRU-b.MPQ", "the player's own");
  dir.write("client/Data/patch-c.mpq", "original c");  // already equal to its backup
  // An empty backup folder from some other run is cleared along the way, while one that still
  // holds a file is kept.
  fs::create_directories(client / "OrvaneKell" / "backup-1");
  dir.write("client/OrvaneKell/backup-2/keep.mpq", "x");
  // Counts the records dealt with, including the one whose file was left to the player and the one
  // already equal to its backup.
  EXPECT_EQ(*remove_installed_patch(client), 3u);
  EXPECT_EQ(read("Data/ruRU/patch-ruRU-b.MPQ"), "the player's own");
  EXPECT_EQ(read("Data/patch-a.mpq"), "original a");
  EXPECT_EQ(read("Data/patch-c.mpq"), "original c");
  // With an empty name the helper yields this run's backup folder, which must be gone.
  EXPECT_FALSE(fs::exists(client / backup_text("")));
  EXPECT_FALSE(fs::exists(client / "OrvaneKell" / "backup-1"));
  EXPECT_TRUE(fs::exists(client / "OrvaneKell" / "backup-2" / "keep.mpq"));
}

// An archive put back by removal has the mode it had before the patch.
TEST_F(PatchInstall, RemovalPutsOriginalsBackWithTheirMode) {
  // Set before the installation, because the mode reaches the restored file by way of the backup.
  // Neither is the usual 0644, so a copy made with default rights would be noticed.
  fs::permissions(client / "Data/patch-a.mpq", fs::perms(0600));
  fs::permissions(client / "Data/patch-c.mpq", fs::perms(0444));
  ASSERT_TRUE(install().has_value());
  EXPECT_EQ(fs::status(client / backup_text("patch-a.mpq")).permissions(), fs::perms(0600));
  ASSERT_EQ(test::error_of(remove_installed_patch(client)), "<ok>");
  EXPECT_EQ(fs::status(client / "Data/patch-a.mpq").permissions(), fs::perms(0600));
  // A read-only original does not stop its own return: a rename needs rights on the folder, not on
  // the file.
  EXPECT_EQ(fs::status(client / "Data/patch-c.mpq").permissions(), fs::perms(0444));
  expect_original_restored();
}

// Only a digest that was computed and differs may leave a file: a read error
// is a failure that keeps the journal and the backups, and a later removal
// with readable files puts everything back.
TEST_F(PatchInstall, RemovalFailsWhenADigestCannotBeRead) {
  // One file per case whose digest cannot be computed, with what must survive it.
  struct Case {
    const char* what;
    std::string unreadable;
    std::string kept;  // the unreadable file's backup, or the backup that could not be read
    std::size_t left;  // the one record not undone, by its place in the journal
    // Runs after the installation and before the removal; does nothing unless a case sets it.
    std::function<void()> before = [] {};
  };
  // The third case needs the player's file first: patch-c then differs from the record, so removal
  // turns to the backup's digest, and that is the read that fails.
  const Case cases[] = {
      {"a replaced archive", "Data/patch-a.mpq", backup_text("patch-a.mpq"), 0},
      {"a new archive", "Data/ruRU/patch-ruRU-b.MPQ", "Data/ruRU/patch-ruRU-b.MPQ", 1},
      {"the backup of an archive the player replaced", backup_text("patch-c.mpq"), backup_text("patch-c.mpq"), 2,
       [&] { dir.write("client/Data/patch-c.mpq", "the player's own"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto installed = install();
    ASSERT_TRUE(installed.has_value());
    c.before();
    const auto before = test::snapshot_tree(client);
    FaultyPatchFiles files(client);
    files.fail_digest_of(client / c.unreadable);
    EXPECT_EQ(test::error_of(remove_installed_patch(client, files)),
              "Не все файлы удалось вернуть — копии лежат в папке OrvaneKell клиента");
    // The other records were undone: the journal keeps the one left, as
    // unfinished, so nothing takes the client for the whole set any more.
    const PatchState partial{.installed_at = kSeconds, .complete = false, .files = {installed->files[c.left]}};
    // The two other records are undone and dropped, the failed one stays. For the first case this
    // leaves patch-a alone, marked incomplete.
    EXPECT_EQ(load_patch_state(client), partial);
    EXPECT_TRUE(installed_patch_is_partial(client));
    const auto after = test::snapshot_tree(client);
    // Compared with the snapshot taken just before the removal, when the file already had its
    // final contents for this case.
    EXPECT_EQ(after.at(c.unreadable), before.at(c.unreadable)) << "the unreadable file is left as it was";
    EXPECT_EQ(after.at(c.kept), before.at(c.kept));
    // Uses the real file layer, so the digest can be read now and the kept record is enough to
    // finish.
    ASSERT_EQ(test::error_of(remove_installed_patch(client)), "<ok>");
    // In the third case the player's patch-c rightly outlives the removal. It is set back by hand
    // so that the common check below can compare with the original tree.
    if (fs::exists(client / "Data/patch-c.mpq") && read("Data/patch-c.mpq") == "the player's own")
      dir.write("client/Data/patch-c.mpq", "original c");
    expect_original_restored();
    // Each round installs at the same fixed time. A copy left from this round would sit where the
    // next one wants its backup, and that is refused.
    fs::remove_all(client / "OrvaneKell");
  }
}

// A removal that the player's rights would stop part way (a file it reads
// for its digest or puts back, a folder it changes) is refused before any
// file is touched, with the most pressing cause: the set and its journal
// stay whole. Run as a user the mode bits bind.
TEST_F(PatchInstall, ARemovalTheRightsWouldStopStartsNotAtAll) {
  const std::string read_refused(kClientReadRefusedText);
  const std::string write_refused(kClientWriteRefusedText);
  struct Case {
    const char* what;
    std::vector<std::string> unreadable;
    std::vector<std::string> read_only;  // folders
    std::string message;
  };
  // Records are undone from the last to the first, so patch-a comes last: a removal that found its
  // trouble on the way would have put patch-c back already. The last two cases have both kinds of
  // trouble, and the refused write is named in either order.
  const Case cases[] = {
      {"an archive of the set", {"Data/patch-c.mpq"}, {}, read_refused},
      {"the first archive of the journal, walked last", {"Data/patch-a.mpq"}, {}, read_refused},
      {"a backup to put back", {backup_text("patch-a.mpq")}, {}, read_refused},
      {"the locale folder of a new archive", {}, {"Data/ruRU"}, write_refused},
      {"the backup folder", {}, {"OrvaneKell/backup-" + std::to_string(kSeconds)}, write_refused},
      {"an archive unreadable and its folder read-only", {"Data/patch-c.mpq"}, {"Data"}, write_refused},
      {"a read-only folder and, walked first, an unreadable archive", {"Data/ruRU/patch-ruRU-b.MPQ"}, {"Data"}, write_refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto installed = install();
    ASSERT_TRUE(installed.has_value());
    const auto before = test::snapshot_tree(client);
    // Sets the rights, tries the removal and resets the rights in one go, so the set is accessible
    // again for the comparisons that follow.
    auto attempt = [&] {
      for (const std::string& file : c.unreadable) fs::permissions(client / file, fs::perms::none);
      // Mode 0555 still lets files be opened and listed but forbids creating, renaming or deleting
      // in the folder, which is what a removal does there.
      for (const std::string& folder : c.read_only) fs::permissions(client / folder, fs::perms(0555));
      const std::string answer = test::error_of(remove_installed_patch(client));
      for (const std::string& folder : c.read_only) fs::permissions(client / folder, fs::perms(0755));
      for (const std::string& file : c.unreadable) fs::permissions(client / file, fs::perms(0644));
      return answer;
    };
    // Runs as a user the mode bits bind, since root would pass them and the removal would succeed.
    EXPECT_EQ(test::run_unprivileged(dir.path(), attempt), c.message);
    // The client's lock is left out of the comparison, as it belongs to the attempt and not to the
    // patched set.
    EXPECT_EQ(test::diff_trees(before, test::without_client_lock(test::snapshot_tree(client))), "") << "nothing touched";
    EXPECT_EQ(load_patch_state(client), *installed) << "the journal still says the whole set";
    ASSERT_EQ(test::error_of(remove_installed_patch(client)), "<ok>") << "with the rights back";
    expect_original_restored();
    fs::remove_all(client / "OrvaneKell");
  }
}

// A rollback goes on past a failed record and names the most pressing cause
// it met, in whatever order it met them: a refused write before a refused
// read before a full disk. It walks the journal from the last record, so the
// record of patch-c is met first and that of patch-a last.
TEST_F(PatchInstall, ARollbackNamesTheMostPressingCauseInAnyOrder) {
  // Follows the named cause in the message, so each case pins both the cause and the hint about
  // the copies.
  const std::string not_all = ". Не все файлы удалось вернуть — копии лежат в папке OrvaneKell клиента";
  using Fault = std::function<void(FaultyPatchFiles&)>;
  // The record's put-back (a copy of its backup beside the archive) fails with the error.
  auto put_back_fails = [&](std::string name, int error) -> Fault {
    // Captures by value: the returned function outlives this call and its parameters.
    return [name, error](FaultyPatchFiles& files) {
      // The rollback writes through the same temporary name as the installation, here
      // Data/patch-c.orvanekell-tmp. Failing that copy leaves the archive itself unchanged.
      const std::string temp = "Data/" + name + ".orvanekell-tmp";
      files.add_fault([temp](const test::FileOp& op) { return op.kind == test::FileOp::copy_file && op.to == temp; },
                      FaultyPatchFiles::Action::fail, error);
    };
  };
  auto read_refused = [&](std::string name) -> Fault {
    // Fails the digest of the installed archive, so the rollback cannot tell whether the file is
    // still the patch's.
    return [this, name](FaultyPatchFiles& files) { files.fail_digest_of(client / "Data" / (name + ".mpq"), EACCES); };
  };
  struct Case {
    const char* what;
    Fault first;  // met on patch-c
    Fault last;   // met on patch-a
    std::string_view named;
  };
  // Between them the cases use EACCES, EPERM and EROFS as a refused write and ENOSPC and EDQUOT as
  // a full disk. Pairs occur in both orders, so neither the first nor the last cause met can
  // simply win.
  const Case cases[] = {
      {"a refused write, then a refused read", put_back_fails("patch-c", EACCES), read_refused("patch-a"), kClientWriteRefusedText},
      {"a refused read, then a refused write", read_refused("patch-c"), put_back_fails("patch-a", EACCES), kClientWriteRefusedText},
      {"a full disk, then a refused write", put_back_fails("patch-c", ENOSPC), put_back_fails("patch-a", EROFS), kClientWriteRefusedText},
      {"a full disk, then a refused read", put_back_fails("patch-c", ENOSPC), read_refused("patch-a"), kClientReadRefusedText},
      {"a refused read, then a full disk", read_refused("patch-c"), put_back_fails("patch-a", ENOSPC), kClientReadRefusedText},
      {"a refused write, then a full disk", put_back_fails("patch-c", EPERM), put_back_fails("patch-a", EDQUOT), kClientWriteRefusedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Installs through the real file layer; the faults are added afterwards and can only hit the
    // rollback.
    const auto installed = install();
    ASSERT_TRUE(installed.has_value());
    FaultyPatchFiles files(client);
    c.first(files);
    c.last(files);
    // Called directly with the installed records. Both faulty records fail, and the message still
    // names a single cause.
    EXPECT_EQ(test::error_of(rollback_patch(client, installed->files, files)), std::string(c.named) + not_all);
    // With the faults gone a normal removal finishes the work, although the locale archive between
    // the two may already be undone.
    ASSERT_EQ(test::error_of(remove_installed_patch(client)), "<ok>");
    expect_original_restored();
    fs::remove_all(client / "OrvaneKell");
  }
}

// The check of the installed files has three verdicts: whole, damaged
// (changed or removed, which a repair mends) and not readable by the
// player's rights (whole, perhaps; only the rights mend it). Run as a user
// the mode bits bind.
TEST_F(PatchInstall, TheCheckTellsAFileItMayNotReadFromADamagedOne) {
  ASSERT_TRUE(install().has_value());
  dir.write("client/Data/patch-c.mpq", "changed by someone");
  auto attempt = [&] {
    fs::permissions(client / "Data/patch-a.mpq", fs::perms::none);
    // Keeps damaged and unreadable files in separate lists, while verify_installed_patch below
    // returns both kinds as one list in journal order.
    const auto check = check_installed_patch(client);
    const auto not_intact = verify_installed_patch(client);
    // Reset before the early return below, so that a failed check does not leave the archive
    // closed.
    fs::permissions(client / "Data/patch-a.mpq", fs::perms(0644));
    if (!check || !not_intact) return std::string("failed");
    // Ends each path with a semicolon, so an empty list and a wrongly filled one look different in
    // the compared text.
    auto joined = [](const std::vector<std::string>& paths) {
      std::string text;
      for (const std::string& path : paths) text += path + ";";
      return text;
    };
    return "damaged " + joined(check->damaged) + " unreadable " + joined(check->unreadable) + " not intact " + joined(*not_intact);
  };
  EXPECT_EQ(test::run_unprivileged(dir.path(), attempt),
            "damaged data/patch-c.mpq; unreadable data/patch-a.mpq; not intact data/patch-a.mpq;data/patch-c.mpq;");
  EXPECT_EQ(check_file_digest(client / "Data/ruRU/patch-ruRU-b.MPQ", sha256_hex(archives[1].bytes)), FileCheck::matches);
  // A missing file counts as differing, not as unreadable: a repair can put it back.
  EXPECT_EQ(check_file_digest(client / "Data/missing.mpq", sha256_hex(archives[1].bytes)), FileCheck::differs);
}

TEST_F(PatchInstall, RollbackFollowsOnlyBackupsInsideTheServiceFolder) {
  // The one honest backup. The links made below lead out of the client, one as a whole folder and
  // one as a single copy inside a real folder.
  dir.write("client/OrvaneKell/backup-5/patch-a.mpq", "original a");
  dir.write("outside/patch-a.mpq", "outside");
  fs::create_directories(dir / "outside" / "backup-6");
  dir.write("outside/backup-6/patch-a.mpq", "outside");
  fs::create_directory_symlink(dir / "outside" / "backup-6", client / "OrvaneKell" / "backup-6");
  fs::create_symlink(dir / "outside" / "patch-a.mpq", client / "OrvaneKell" / "backup-5" / "patch-c.mpq");
  struct Case {
    std::string backup;
    bool accepted;
  };
  // A record must read OrvaneKell, backup- with digits only, then one file name. Backslashes pass
  // as separators, other letter case in the folder's name does not, and neither does a deeper
  // path.
  const Case cases[] = {
      {"OrvaneKell/backup-5/patch-a.mpq", true},
      {"OrvaneKell\\backup-5\\patch-a.mpq", true},
      {"OrvaneKell/backup-5/patch-c.mpq", false},  // the copy is a link
      {"OrvaneKell/backup-6/patch-a.mpq", false},  // the backup folder is a link
      {"OrvaneKell/backup-/patch-a.mpq", false},
      {"OrvaneKell/backup-5x/patch-a.mpq", false},
      {"OrvaneKell/other/patch-a.mpq", false},
      {"OrvaneKell/../../outside/patch-a.mpq", false},
      {"orvanekell/backup-5/patch-a.mpq", false},
      {"OrvaneKell/backup-5/sub/patch-a.mpq", false},
      {"Data/patch-a.mpq", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(journal_backup_copy(client, c.backup).has_value(), c.accepted) << c.backup;

  // A journal pointing a record at a file outside: the target stays, the outside file is neither read nor removed.
  dir.write("client/Data/patch-a.mpq", archives[0].bytes);
  // The archive matches its record, so removal wants to put the original back, but the backup path
  // leads through the linked folder and is rejected.
  ASSERT_TRUE(save_patch_state(client, PatchState{kSeconds, true,
                                                  {Installed{"data/patch-a.mpq", "OrvaneKell/backup-6/patch-a.mpq",
                                                             sha256_hex(archives[0].bytes)}}}));
  EXPECT_EQ(test::error_of(remove_installed_patch(client)),
            "Не все файлы удалось вернуть — копии лежат в папке OrvaneKell клиента");
  // The patched archive stays, since deleting it without a usable backup would leave the player
  // with no file at all.
  EXPECT_EQ(read("Data/patch-a.mpq"), archives[0].bytes);
  EXPECT_EQ(test::read_file(dir / "outside" / "backup-6" / "patch-a.mpq"), "outside");
  EXPECT_TRUE(fs::exists(patch_state_path(client)));
}

// Every operation of an installation goes through the file layer in this
// order: nothing is named by the journal before it is on disk, and no target
// is touched before the journal naming it is on disk.
TEST_F(PatchInstall, FlushOrder) {
  // Leaves one archive that replaces a file and one that is new, which is enough to show both
  // forms of the chain.
  archives.pop_back();
  FaultyPatchFiles files(client);
  ASSERT_TRUE(install(files).has_value());
  // Paths within the client are recorded relative to it, and those of the patch folder, which lies
  // outside, in full.
  const std::string src = source.string();
  // The journal is written three times: with patch-a once its backup is flushed, with the locale
  // archive added, and at the end as complete. The locale archive has no backup steps because it
  // replaces nothing. A file is flushed before its rename and its folder after it, so a name never
  // reaches the disk ahead of its contents.
  const std::vector<std::string> expected = {
      "create_folders OrvaneKell/backup-1700000000",
      "sync_folder OrvaneKell",
      "sync_folder .",
      "copy_file Data/patch-a.mpq -> OrvaneKell/backup-1700000000/patch-a.mpq",
      "sync_file OrvaneKell/backup-1700000000/patch-a.mpq",
      "sync_folder OrvaneKell/backup-1700000000",
      "write_file OrvaneKell/patch-state.tmp",
      "sync_file OrvaneKell/patch-state.tmp",
      "rename OrvaneKell/patch-state.tmp -> OrvaneKell/patch-state.json",
      "sync_folder OrvaneKell",
      "copy_file " + src + "/data/patch-a.mpq -> Data/patch-a.orvanekell-tmp",
      "sync_file Data/patch-a.orvanekell-tmp",
      "rename Data/patch-a.orvanekell-tmp -> Data/patch-a.mpq",
      "sync_folder Data",
      "write_file OrvaneKell/patch-state.tmp",
      "sync_file OrvaneKell/patch-state.tmp",
      "rename OrvaneKell/patch-state.tmp -> OrvaneKell/patch-state.json",
      "sync_folder OrvaneKell",
      "copy_file " + src + "/Data/ruRU/patch-ruRU-b.MPQ -> Data/ruRU/patch-ruRU-b.orvanekell-tmp",
      "sync_file Data/ruRU/patch-ruRU-b.orvanekell-tmp",
      "rename Data/ruRU/patch-ruRU-b.orvanekell-tmp -> Data/ruRU/patch-ruRU-b.MPQ",
      "sync_folder Data/ruRU",
      "write_file OrvaneKell/patch-state.tmp",
      "sync_file OrvaneKell/patch-state.tmp",
      "rename OrvaneKell/patch-state.tmp -> OrvaneKell/patch-state.json",
      "sync_folder OrvaneKell",
  };
  EXPECT_EQ(files.described(), expected);
}

// An installation that replaced nothing backed nothing up: its backup folder
// goes once the journal is complete, and removal still puts the client back.
TEST_F(PatchInstall, AnInstallationThatBacksNothingUpLeavesNoBackupFolder) {
  // The locale archive alone, which the client does not have yet.
  const std::vector<Entry> only_new = {test::entries_of(archives)[1]};
  FaultyPatchFiles files(client);
  ASSERT_TRUE(install_patch_files(client, source, only_new, kSeconds, files).has_value());
  const std::vector<std::string> ops = files.described();
  // Guards the iterator arithmetic below, which steps back six places from the end.
  ASSERT_GE(ops.size(), 6u);
  // Were the folder removed before the last journal write, a failure between the two would leave
  // an unfinished journal without the folder it was started with.
  const std::vector<std::string> expected_end = {
      "write_file OrvaneKell/patch-state.tmp",
      "sync_file OrvaneKell/patch-state.tmp",
      "rename OrvaneKell/patch-state.tmp -> OrvaneKell/patch-state.json",
      "sync_folder OrvaneKell",
      "remove_empty_folder OrvaneKell/backup-1700000000",
      "sync_folder OrvaneKell",
  };
  EXPECT_EQ(std::vector<std::string>(ops.end() - 6, ops.end()), expected_end) << "removed after the complete journal";
  EXPECT_FALSE(fs::exists(client / "OrvaneKell" / "backup-1700000000"));
  // Removal works without any backup folder, as its single record names no copy.
  EXPECT_EQ(*remove_installed_patch(client), 1u);
  expect_original_restored();
}

// One row of the fault table: the operations to break, the full message expected, and whether the
// rollback itself fails and so has to keep the journal.
struct Fault {
  const char* name;
  std::vector<std::pair<FaultyPatchFiles::Match, FaultyPatchFiles::Action>> faults;
  std::string expected;
  bool journal_stays;
};

// Matches by kind and by the place being written: the destination for a copy or rename, the plain
// path for operations that have no destination.
FaultyPatchFiles::Match op(FileOp::Kind kind, std::string target) {
  return [kind, target](const FileOp& o) { return o.kind == kind && (o.to.empty() ? o.path : o.to) == target; };
}

TEST_F(PatchInstall, FaultTableLeavesWhatRemovalRestoresBitForBit) {
  using A = FaultyPatchFiles::Action;
  const std::string backup_a = backup_text("patch-a.mpq");
  // Messages end with the note that changes were undone, save two. A backup folder that cannot be
  // created fails before there is anything to undo, and in the last row the rollback fails too and
  // points to the copies instead.
  const Fault faults[] = {
      {"copy of file 2 fails",
       {{op(FileOp::copy_file, "Data/ruRU/patch-ruRU-b.orvanekell-tmp"), A::fail}},
       "Не удалось записать файл патча (нет места или доступа?). Изменения отменены.", false},
      {"temporary copy of file 1 does not match",
       {{op(FileOp::copy_file, "Data/patch-a.orvanekell-tmp"), A::corrupt_copy}},
       "Записанный файл не совпал с патчем. Изменения отменены.", false},
      {"rename of file 3 fails",
       {{op(FileOp::rename, "Data/patch-c.mpq"), A::fail}},
       "Не удалось заменить файл — закрой игру и попробуй снова. Изменения отменены.", false},
      {"backup of file 3 fails",
       {{op(FileOp::copy_file, backup_text("patch-c.mpq")), A::fail}},
       "Не удалось сделать резервную копию. Изменения отменены.", false},
      {"the flush of the backup of file 3 fails",
       {{op(FileOp::sync_file, backup_text("patch-c.mpq")), A::fail}},
       "Не удалось сделать резервную копию. Изменения отменены.", false},
      {"first journal write fails",
       {{op(FileOp::rename, "OrvaneKell/patch-state.json"), A::fail}},
       "Не удалось сохранить состояние патча. Изменения отменены.", false},
      {"backup folder cannot be created",
       {{op(FileOp::create_folders, "OrvaneKell/backup-1700000000"), A::fail}},
       "Не удалось создать папку резервных копий", false},
      {"rename of file 3 fails, then restoring file 1 fails",
       {{op(FileOp::rename, "Data/patch-c.mpq"), A::fail},
        // the second rename onto Data/patch-a.mpq is the rollback's
        {test::nth_match(op(FileOp::rename, "Data/patch-a.mpq"), 2), A::fail}},
       "Не удалось заменить файл — закрой игру и попробуй снова. "
       "Не все файлы удалось вернуть — копии лежат в папке OrvaneKell клиента",
       true},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    FaultyPatchFiles files(client);
    for (const auto& [match, action] : fault.faults) files.add_fault(match, action);
    // The wanted failure arises inside the installation, which must roll back by itself before it
    // returns.
    EXPECT_EQ(test::error_of(install(files)), fault.expected);
    EXPECT_EQ(fs::exists(patch_state_path(client)), fault.journal_stays);
    if (fault.journal_stays) {
      // A journal kept after a failed rollback stays marked incomplete, and the original of
      // patch-a is still in the backup folder, so the later removal has what it needs.
      EXPECT_EQ(load_patch_state(client)->complete, false);
      EXPECT_EQ(read(backup_a), "original a");
      EXPECT_EQ(test::error_of(remove_installed_patch(client)), "<ok>");
    }
    expect_original_restored();
    if (fs::exists(client / "OrvaneKell")) {  // a failed journal rename may leave its temporary file, nothing else
      auto leftovers = test::snapshot_tree(client / "OrvaneKell");
      // Taken out of the comparison whether or not it is there; whatever remains after that is an
      // unexpected leftover.
      leftovers.erase("patch-state.tmp");
      EXPECT_EQ(leftovers.size(), 0u);
    }
    // The next row starts with no trace of this one, neither a temporary journal nor a backup
    // folder of the same name.
    fs::remove_all(client / "OrvaneKell");
  }
}

TEST(PatchHelpers, PlanAndRecordsPlanned) {
  test::TempDir dir;
  fs::path client = test::write_client(dir / "client", {"ruRU"});
  // The client has only ruRU, so the German entry drops out of the plan. Digests are in capitals
  // in the first entry to test the comparison below.
  const std::vector<Entry> entries = {{"Data/patch-a.MPQ", 3, std::string(64, 'A')},
                                      {"Data/deDE/patch-deDE-a.MPQ", 1, std::string(64, 'b')},
                                      {"Data/ruRU/patch-ruRU-a.MPQ", 2, std::string(64, 'c')}};
  auto planned = plan_patch_files(client, entries);
  ASSERT_TRUE(planned.has_value());
  ASSERT_EQ(planned->size(), 2u);
  // The Russian archive moves from third place among the entries to second in the plan, with its
  // own size of 2 still attached.
  EXPECT_EQ((*planned)[1].target, client / "Data" / "ruRU" / "patch-ruRU-a.MPQ");
  EXPECT_EQ((*planned)[1].size, 2u);
  EXPECT_EQ(test::error_of(plan_patch_files(client, {{"../x", 1, "a"}})), "Неверный путь патча");

  // With no records there is nothing the plan could lack, so the answer is true.
  EXPECT_TRUE(all_records_planned({}, entries));
  // Path and digest both differ from the entry in letter case only, and still count as the same.
  EXPECT_TRUE(all_records_planned({{"data/patch-a.mpq", {}, std::string(64, 'a')}}, entries));
  // A record without a digest cannot be shown to match, so it is not taken as planned, just like
  // the other digest on the next line.
  EXPECT_FALSE(all_records_planned({{"data/patch-a.mpq", {}, std::nullopt}}, entries));
  EXPECT_FALSE(all_records_planned({{"data/patch-a.mpq", {}, std::string(64, 'b')}}, entries));
}

TEST_F(PatchInstall, SavedSetGoesBackAfterRemoval) {
  ASSERT_TRUE(install().has_value());
  const auto installed = game_files();
  PatchState state = *load_patch_state(client);
  test::TempDir staging;
  // Copies the installed archives out of the client while they are still there; the removal below
  // would otherwise destroy the only copy.
  auto saved = save_current_patch_files(client, state.files, staging / "old");
  ASSERT_TRUE(saved.has_value());
  // The saved list can serve as the description of a patch: same paths, sizes and digests as the
  // entries first installed.
  EXPECT_EQ(saved->files, test::entries_of(archives));
  ASSERT_TRUE(remove_installed_patch(client).has_value());
  // Installs from the staging folder as from a patch folder, with a later time, and must lead to
  // the same game files.
  auto restored = restore_previous_patch(saved, staging / "old", client, kSeconds + 1);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(test::diff_trees(installed, game_files()), "");
  // With nothing saved there is nothing to put back, and the answer is empty rather than an error.
  EXPECT_EQ(restore_previous_patch(std::nullopt, staging / "old", client, kSeconds + 2), std::nullopt);

  dir.write("client/Data/patch-c.mpq", "changed");
  // One changed archive is enough to save nothing, as a set put back later has to match its
  // digests. An empty list of records gives the same answer.
  EXPECT_EQ(save_current_patch_files(client, load_patch_state(client)->files, staging / "again"), std::nullopt);
  EXPECT_EQ(save_current_patch_files(client, {}, staging / "none"), std::nullopt);
}

}  // namespace
}  // namespace orvane
