/*
 * Runs the patch synchronisation end to end against a scripted site and a small game client built
 * in a temporary folder. The fixture ties site, fake clock and folders into one Context; a test
 * publishes a set, calls patch_sync and compares the answer as compact JSON, then the client tree,
 * the requests and the log. The busy flag, the game-first flag and the download progress are
 * process-wide, so they are reset around each fixture test. Failures come from scripted responses,
 * a replaced file layer, mode bits under an unprivileged user, or clocks that act during a pause.
 * The closing test checks the conversion of a remote description by itself.
 */
#include "patch/online_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "client/saved_client.h"
#include "core/client_files_lock.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/prefs.h"
#include "net/download_state.h"
#include "net/http_get_limited.h"
#include "patch/journal.h"
#include "patch/patch_lock.h"
#include "patch/patch_sync_command.h"
#include "support/fake_clock.h"
#include "support/faulty_patch_files.h"
#include "support/forked.h"
#include "support/handed_thread.h"
#include "support/patch_fixtures.h"
#include "support/patch_site.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace orvane {
namespace {

using test::PatchSite;
using test::RemoteArchive;
using test::ScriptedResponse;
using test::TreeSnapshot;
using SyncAnswer = std::expected<PatchStatus, PatchSyncError>;

std::string text(std::string_view view) { return std::string(view); }

// The answer as the page gets it, so a failed expectation shows all of it.
std::string answer_of(const SyncAnswer& answer) {
  // The prefix keeps a refusal from comparing equal to a status, whatever fields the two JSON
  // objects share.
  return answer ? to_compact(patch_status_to_value(*answer))
                : "rejected " + to_compact(patch_sync_error_to_value(answer.error()));
}

// Builds the expected text through the same serialiser as the real answer, so a test fixes the
// field values and not the JSON layout. Leaving out patch or http is itself an expectation: the
// error must carry none. A held patch lock, for example, is expected with http 200 but no patch,
// because the description was fetched and no archive was.
std::string rejected(std::string_view message, std::string_view code, std::string_view step, std::string_view err,
                     std::optional<std::string> patch = {}, std::optional<std::uint16_t> http = {}) {
  return answer_of(std::unexpected(PatchSyncError{text(message), text(code), text(step), text(err), patch, http}));
}

// A prefix test on paths relative to the client. It drops the folder that holds the journal, the
// lock file and the backups, which may differ between two runs that leave the game's own files
// equal.
bool outside_service_folder(std::string_view path) { return !path.starts_with("OrvaneKell"); }

// A file layer whose writes throw, as a fault that no error value covers.
class ThrowingPatchFiles final : public PatchFiles {
 public:
  Status create_folders(const fs::path& folder) override { return system_patch_files().create_folders(folder); }
  Status copy_file(const fs::path& from, const fs::path& to) override { return system_patch_files().copy_file(from, to); }
  // The one override that does not pass its call on. Archives are staged through write_file, so
  // the exception rises in the middle of a run, after a download and with the busy flag and the
  // patch lock held.
  Status write_file(const fs::path&, std::string_view) override { throw std::runtime_error("disk on fire"); }
  Status sync_file(const fs::path& path) override { return system_patch_files().sync_file(path); }
  Status sync_folder(const fs::path& folder) override { return system_patch_files().sync_folder(folder); }
  Status rename(const fs::path& from, const fs::path& to) override { return system_patch_files().rename(from, to); }
  Status remove_file(const fs::path& path) override { return system_patch_files().remove_file(path); }
  Status remove_empty_folder(const fs::path& folder) override { return system_patch_files().remove_empty_folder(folder); }
  Result<std::string> digest(const fs::path& path) override { return system_patch_files().digest(path); }
};

class OnlineSync : public testing::Test {
 protected:
  // Start of the fake clock. The value comes back in the journal's installed_at and in the name of
  // the backup folder, here OrvaneKell/backup-1700000000, so a test that advances the clock must
  // work out the folder name anew.
  static constexpr std::uint64_t kSeconds = 1'700'000'000;

  void SetUp() override {
    reset_shared_state();
    // Canonical, because a remembered client path that is a link is refused with code "symlink",
    // and the temporary folder itself may be reached through one.
    client = fs::canonical(test::write_client(dir / "client", {"ruRU"}));
    dir.write("client/Data/patch-a.mpq", "original a");  // the client's own name for patch-A.MPQ
    dir.write("client/Data/common.MPQ", "game data");
    fs::create_directories(dir / "config");
    ctx.folders.config_dir = dir / "config";
    ctx.folders.local_data_dir = dir / "local";
    ctx.clock = &clock;
    ctx.product = site.product();
    // Without this file patch_sync stops at step "prepare" with "client folder not verified",
    // before it asks the site for anything.
    remember_client(client);
    // Taken after both archives are written, so it is the full client before any patch. Tests that
    // expect an untouched client compare with it.
    original = test::snapshot_tree(client);
  }
  void TearDown() override { reset_shared_state(); }

  // These three outlive a fixture object. A busy flag left raised would make the next sync pause
  // 101 times and answer "busy", so they are cleared both before and after a test.
  static void reset_shared_state() {
    BUSY_FLAG = false;
    GAME_FIRST_FLAG = false;
    DOWNLOAD_PROGRESS.set(0, 0);
  }

  // Overwrites the remembered client, so a test can call it again to point the next sync at
  // another folder, or to bring back the file after deleting it.
  void remember_client(const fs::path& folder) const {
    dir.write("config/client.json", saved_client_to_json({folder.string()}));
  }

  // The full path as the page uses it, from the preference check to the log line. game_running
  // reaches just the fake gate; no process is started. The file layer defaults to the real one,
  // and a test passes its own to record or break operations.
  SyncAnswer sync(PatchFiles& files = system_patch_files(), bool game_running = false) {
    return patch_sync(ctx, PatchDeps{test::fake_client_gate(game_running), &files});
  }
  // Enters one level below patch_sync, with the client and staging folders given directly. It
  // returns the diagnostics too, so a test can read the stage and the last file of a successful
  // run, which the JSON of a success does not show.
  PatchRun run(PatchFiles& files = system_patch_files()) {
    return run_online_patch_task(ctx, client, staging(), false, files);
  }

  // Has to name the same folder that patch_sync derives from local_data_dir. Otherwise the checks
  // that staging is gone would pass without looking at anything.
  fs::path staging() const { return dir / "local" / "updates" / "client-patch-staging"; }
  TreeSnapshot game_files() const { return test::filter_tree(test::snapshot_tree(client), outside_service_folder); }
  std::string client_file(std::string_view relative) const { return test::read_file(client / relative); }

  // Drops the first word of each line, so expectations do not depend on it. In a line with no
  // space, find gives npos, and npos + 1 wraps to 0, which keeps the whole line. A log that was
  // never created cannot be opened and yields an empty vector.
  std::vector<std::string> log_lines() const {
    std::ifstream in(dir / "local" / "logs" / "launcher.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

  // Installs the first published set and checks that it went in.
  void install_first_set() {
    // Needs a client with no finished 1.0 set, or the answer would be "up_to_date" instead of
    // "installed". The tests that loop over cases therefore delete the service folder before they
    // call this again.
    site.publish(v1);
    // Two files out of three published archives, as the deDE one does not fit. A failed ASSERT
    // leaves just this helper: the calling test runs on, with the installed snapshot not renewed.
    ASSERT_EQ(answer_of(sync()), R"({"status":"installed","version":"1.0","files":2})");
    installed = game_files();
  }

  // As the first member it is destroyed last, after ctx, whose folders point into it. The clock
  // likewise stands before ctx, which holds a pointer to it.
  test::TempDir dir;
  PatchSite site;
  test::FakeClock clock{std::chrono::seconds(kSeconds)};
  Context ctx;
  fs::path client;
  TreeSnapshot original;
  // Filled by install_first_set alone, and without the service folder. Compare it with
  // game_files(), not with a whole snapshot of the client.
  TreeSnapshot installed;
  // The set publishes patch-A.MPQ while the client already has patch-a.mpq. The names match
  // without regard to case and the client's spelling stays, which is why the tests read the new
  // bytes under the lower-case name.
  const std::vector<RemoteArchive> v1 = {
      {"patch-A.MPQ", test::archive_bytes(3000, 'a')},
      {"ruRU/patch-ruRU-B.MPQ", test::archive_bytes(2000, 'b')},
      {"deDE/patch-deDE-C.MPQ", test::archive_bytes(100, 'c')},  // no deDE folder in this client
  };
  // The same two fitting names as in v1 with other bytes and sizes (3100 against 3000, 2100
  // against 2000), so an upgrade has to replace both files.
  const std::vector<RemoteArchive> v2 = {
      {"patch-A.MPQ", test::archive_bytes(3100, 'x')},
      {"ruRU/patch-ruRU-B.MPQ", test::archive_bytes(2100, 'y')},
  };
};

TEST_F(OnlineSync, RunningGameAsksNothingAndTouchesNothing) {
  site.publish(v1);
  // Raised beforehand, like the progress of 5 out of 10, so that the checks below can tell a value
  // the sync has cleared from one it never touched.
  GAME_FIRST_FLAG = true;
  DOWNLOAD_PROGRESS.set(5, 10);
  EXPECT_EQ(answer_of(sync(system_patch_files(), true)), R"({"status":"game_running"})");
  EXPECT_EQ(site.request_count(), 0u);
  // A sync can leave client.lock in the service folder. The comparison takes it out, so it does
  // not count as a change to the client.
  EXPECT_EQ(test::diff_trees(original, test::without_client_lock(test::snapshot_tree(client))), "");
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(GAME_FIRST_FLAG.load()) << "the holder clears the flag it waited under";
  EXPECT_EQ(DOWNLOAD_PROGRESS.total.load(), 0u);
  EXPECT_FALSE(BUSY_FLAG.load());
  EXPECT_EQ(log_lines(), std::vector<std::string>{"server patch not synced: the game is running, left for after it exits"});
}

TEST_F(OnlineSync, InstallsTheFittingArchivesThenIsUpToDateAfterTheTwoDescriptionRequests) {
  install_first_set();
  EXPECT_EQ(client_file("Data/patch-a.mpq"), v1[0].bytes);
  EXPECT_EQ(client_file("Data/ruRU/patch-ruRU-B.MPQ"), v1[1].bytes);
  EXPECT_EQ(site.request_count("patch-deDE-C.MPQ"), 0u);
  // One request each for client-patch.json and client-patch.sig, and one for each of the two
  // fitting archives.
  EXPECT_EQ(site.request_count(), 4u);
  EXPECT_FALSE(fs::exists(staging()));
  const PatchState journal = *load_patch_state(client);
  EXPECT_TRUE(journal.complete);
  // The time comes from ctx.clock, which has not moved since the fixture was built.
  EXPECT_EQ(journal.installed_at, kSeconds);

  // A leftover in the staging folder shows whether the up-to-date run touched it.
  dir.write("local/updates/client-patch-staging/leftover", "x");
  const TreeSnapshot before = test::without_client_lock(test::snapshot_tree(client));
  EXPECT_EQ(answer_of(sync()), R"({"status":"up_to_date","version":"1.0"})");
  // Two more than the 4 before: the description and its signature are fetched again, the archives
  // are not.
  EXPECT_EQ(site.request_count(), 6u);
  EXPECT_EQ(site.request_count("client-patch.json"), 2u);
  EXPECT_EQ(site.request_count("client-patch.sig"), 2u);
  EXPECT_EQ(test::diff_trees(before, test::without_client_lock(test::snapshot_tree(client))), "");
  EXPECT_TRUE(fs::exists(staging() / "leftover"));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"server patch synced: version 1.0, files written: 2",
                                                   "server patch synced: version 1.0 already in place"}));
}

TEST_F(OnlineSync, NothingPublishedOrNothingFitting) {
  // Nothing has been published yet, so the answer carries no version and the signature is not even
  // asked for.
  EXPECT_EQ(answer_of(sync()), R"({"status":"no_patch"})");
  EXPECT_EQ(site.request_count("client-patch.sig"), 0u);

  // Publishes just the deDE archive. The description is read, so its version reaches the answer,
  // but no file in it suits a client that has only ruRU, and no archive is requested.
  site.publish({v1[2]}, "3.1");
  EXPECT_EQ(answer_of(sync()), R"({"status":"not_applicable","version":"3.1"})");
  EXPECT_EQ(site.request_count("patch-deDE-C.MPQ"), 0u);
  EXPECT_EQ(test::diff_trees(original, test::without_client_lock(test::snapshot_tree(client))), "");
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"server patch not synced: none published",
                                                   "server patch not synced: version 3.1 has no file for this client"}));
}

TEST_F(OnlineSync, OneChangedArchiveIsRepairedAlone) {
  install_first_set();
  const PatchState journal = *load_patch_state(client);
  dir.write("client/Data/patch-a.mpq", "changed by someone");

  // Uses run() instead of sync() because the stage "repair" appears in the diagnostics; the answer
  // of a successful repair says "installed", like that of an installation.
  const PatchRun repaired = run();
  ASSERT_TRUE(repaired.outcome) << repaired.outcome.error();
  // One file is written although both archives are downloaded again: the request counts below go
  // from 1 to 2 for each of them. The archive that still matches is left in place.
  EXPECT_EQ(*repaired.outcome, (PatchStatus{PatchStatus::Kind::installed, "1.0", 1}));
  EXPECT_EQ(repaired.diagnostics.stage, "repair");
  EXPECT_EQ(repaired.diagnostics.detail, "patch-ruru-b.mpq") << "the last downloaded file";
  EXPECT_EQ(site.request_count("patch-A.MPQ"), 2u);
  EXPECT_EQ(site.request_count("patch-ruRU-B.MPQ"), 2u);
  EXPECT_EQ(test::diff_trees(installed, game_files()), "");
  // A repair restores bytes under the existing journal, so the record of the installation must be
  // equal to the one loaded before it.
  EXPECT_EQ(*load_patch_state(client), journal);
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(OnlineSync, UnfinishedJournalIsRolledBackThenTheSetInstalled) {
  install_first_set();
  PatchState unfinished = *load_patch_state(client);
  // The files of the set are really in place here; just the flag says that the installation never
  // finished. That must be enough to make the next run roll back before it installs.
  unfinished.complete = false;
  ASSERT_TRUE(save_patch_state(client, unfinished));

  // No fault is added. The layer serves as a recorder, and its paths are given relative to the
  // temporary folder, hence "client/..." in the strings below.
  test::FaultyPatchFiles files(dir.path());
  const PatchRun again = run(files);
  ASSERT_TRUE(again.outcome) << again.outcome.error();
  EXPECT_EQ(*again.outcome, (PatchStatus{PatchStatus::Kind::installed, "1.0", 2}));
  EXPECT_EQ(again.diagnostics.stage, "install");
  const auto ops = files.described();
  const auto removal = std::ranges::find(ops, "remove_file client/OrvaneKell/patch-state.json");
  ASSERT_NE(removal, ops.end()) << "the unfinished journal is removed by rolling back";
  // The search starts at the removal of the journal, not at the beginning, so it proves the order:
  // an archive is renamed into Data after the rollback has ended.
  EXPECT_TRUE(std::any_of(removal, ops.end(), [](const std::string& op) { return op.starts_with("rename client/Data/"); }))
      << "and the set installed afterwards";
  EXPECT_TRUE(load_patch_state(client)->complete);
  EXPECT_EQ(test::diff_trees(installed, game_files()), "");
}

TEST_F(OnlineSync, DamagedJournalStopsAfterTheDownloadsWithTheClientUntouched) {
  site.publish(v1);
  dir.write("client/OrvaneKell/patch-state.json", "{damaged");
  // Taken after the damaged journal is written, so the comparison also shows that the journal
  // itself is neither repaired nor deleted.
  const TreeSnapshot before = test::snapshot_tree(client);
  const std::string message(online_patch_text::journal_damaged);
  // The journal is read after the downloads, so the error still carries the last downloaded
  // archive and its HTTP status, although neither has to do with the cause.
  EXPECT_EQ(answer_of(sync()), rejected(message, "journal", "journal", message, "patch-ruru-b.mpq", 200));
  EXPECT_EQ(test::diff_trees(before, test::without_client_lock(test::snapshot_tree(client))), "");
  EXPECT_EQ(site.request_count("patch-ruRU-B.MPQ"), 1u);
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"server patch sync failed: step=journal code=journal"});
}

TEST_F(OnlineSync, ArchiveFailuresNameTheFile) {
  const std::string mismatch(online_patch_text::mismatch);
  // The err field is expected to stop in mid-sentence, while message carries the whole text, so
  // the two are spelled out separately.
  const std::string mismatch_err = "Скачанный файл патча не совпал с подписанным описанием — файлы клиента не";
  std::string flipped = v1[0].bytes;
  // Flips one bit and keeps the length, so a comparison of sizes alone would let this archive
  // through.
  flipped[100] ^= 0x20;
  struct Case {
    const char* what;
    ScriptedResponse archive;
    std::string expected;
  };
  // The signed size decides the code. For the 3000-byte archive, a body of 2999 bytes is a
  // "mismatch", as is one of 3000 bytes with a changed byte, while 3001 bytes go past the limit
  // and are "rejected" as too large. An HTTP failure keeps its own code and status.
  const Case cases[] = {
      {"one byte short", ScriptedResponse::with_body(v1[0].bytes.substr(1)),
       rejected(mismatch, "mismatch", "download", mismatch_err, "patch-a.mpq", 200)},
      {"one byte changed", ScriptedResponse::with_body(flipped),
       rejected(mismatch, "mismatch", "download", mismatch_err, "patch-a.mpq", 200)},
      {"one byte long", ScriptedResponse::with_body(v1[0].bytes + "!"),
       rejected(download_text::too_large, "rejected", "download", download_text::too_large, "patch-a.mpq", 200)},
      {"503", ScriptedResponse::with_status(503),
       rejected(download_text::not_served, "http", "download", download_text::not_served, "patch-a.mpq", 503)},
      {"404", ScriptedResponse::with_status(404),
       rejected(download_text::not_found, "not_found", "download", download_text::not_found, "patch-a.mpq", 404)},
  };
  for (const Case& c : cases) {
    site.publish(v1);
    // Must follow publish, which sets up the good archive again. In the other order the scripted
    // response would be replaced and the round would install the set.
    site.serve("patch-A.MPQ", c.archive);
    EXPECT_EQ(answer_of(sync()), c.expected) << c.what;
    EXPECT_EQ(test::diff_trees(original, test::without_client_lock(test::snapshot_tree(client))), "") << c.what;
    EXPECT_FALSE(fs::exists(staging())) << c.what;
    EXPECT_FALSE(BUSY_FLAG.load()) << c.what;
  }
}

TEST_F(OnlineSync, StagingWriteFailure) {
  site.publish(v1);
  test::FaultyPatchFiles files(dir.path());
  // Hits the first archive, which has already been downloaded whole. That is why the error names
  // patch-a.mpq with http 200 and yet has the step "staging".
  files.add_fault([](const test::FileOp& op) { return op.kind == test::FileOp::write_file; },
                  test::FaultyPatchFiles::Action::fail);
  const std::string text(online_patch_text::not_saved);
  EXPECT_EQ(answer_of(sync(files)), rejected(text, "disk", "staging", text, "patch-a.mpq", 200));
  EXPECT_EQ(test::diff_trees(original, test::without_client_lock(test::snapshot_tree(client))), "");
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(OnlineSync, FailedInstallationPutsThePreviousSetBack) {
  install_first_set();
  site.publish(v2, "2.0");
  test::FaultyPatchFiles files(dir.path());
  // Lets the old set be removed and the new patch-a.mpq go in, then fails at the second archive.
  // The undo therefore has a finished replacement to take back before the old set can return.
  files.add_fault(
      [](const test::FileOp& op) { return op.kind == test::FileOp::rename && op.to.ends_with("ruRU/patch-ruRU-B.MPQ"); },
      test::FaultyPatchFiles::Action::fail);

  const std::string message =
      "Не удалось заменить файл — закрой игру и попробуй снова. Изменения отменены. Прежняя версия патча возвращена.";
  // err keeps the installation's own words. The sentence about the earlier version coming back is
  // added to message alone.
  const std::string err = "Не удалось заменить файл — закрой игру и попробуй снова. Изменения отменены.";
  EXPECT_EQ(answer_of(sync(files)), rejected(message, "file_locked", "install", err, "patch-ruru-b.mpq", 200));
  EXPECT_EQ(test::diff_trees(installed, game_files()), "") << "the old set, bit for bit";
  ASSERT_TRUE(load_patch_state(client));
  EXPECT_TRUE(load_patch_state(client)->complete);
  EXPECT_FALSE(fs::exists(staging()));

  // The same failure when the old set could not be saved (the player changed
  // one of its files) leaves no patch, and says nothing of a return.
  dir.write("client/Data/patch-a.mpq", "changed by the player");
  clock.advance(std::chrono::minutes(1));  // a later run: its backups go to a folder of their own
  test::FaultyPatchFiles again(dir.path());
  again.add_fault(
      [](const test::FileOp& op) { return op.kind == test::FileOp::rename && op.to.ends_with("ruRU/patch-ruRU-B.MPQ"); },
      test::FaultyPatchFiles::Action::fail);
  const std::string alone = "Не удалось заменить файл — закрой игру и попробуй снова. Изменения отменены.";
  // message and err are the same text this time, since there is no return of an old set to report.
  EXPECT_EQ(answer_of(sync(again)), rejected(alone, "file_locked", "install", alone, "patch-ruru-b.mpq", 200));
  // Neither set is in the client any more, so no journal may claim one. The locale archive is gone
  // as well, because the client had none before the first patch.
  EXPECT_FALSE(load_patch_state(client));
  EXPECT_EQ(client_file("Data/patch-a.mpq"), "changed by the player");
  EXPECT_FALSE(fs::exists(client / "Data/ruRU/patch-ruRU-B.MPQ"));
}

TEST_F(OnlineSync, NewSetReplacesTheOldOne) {
  install_first_set();
  site.publish(v2, "2.0");
  EXPECT_EQ(answer_of(sync()), R"({"status":"installed","version":"2.0","files":2})");
  EXPECT_EQ(client_file("Data/patch-a.mpq"), v2[0].bytes);
  EXPECT_EQ(client_file("Data/ruRU/patch-ruRU-B.MPQ"), v2[1].bytes);
  // Asking again shows that the journal now names 2.0 and that its files match, so the upgrade
  // leaves nothing for a later run to do.
  EXPECT_EQ(answer_of(sync()), R"({"status":"up_to_date","version":"2.0"})");
}

TEST_F(OnlineSync, HeldPatchLockRefusesLikeABusyDownload) {
  site.publish(v1);
  std::optional<PatchLock> local_command = PatchLock::try_take();
  ASSERT_TRUE(local_command);
  const std::string busy = "Идёт другое скачивание — подожди";
  // The lock is tried after the description has been fetched and before any archive, hence step
  // "check", http 200 and no patch. A raised busy flag gives the same words at step "prepare",
  // with no http at all.
  EXPECT_EQ(answer_of(sync()), rejected(busy, "busy", "check", busy, std::nullopt, 200));
  EXPECT_EQ(site.request_count("patch-A.MPQ"), 0u);
  EXPECT_EQ(test::diff_trees(original, test::without_client_lock(test::snapshot_tree(client))), "");
  EXPECT_FALSE(BUSY_FLAG.load());
  // Resetting the optional releases the lock. The same call then succeeds, so the refusal has left
  // nothing behind that blocks a later run.
  local_command.reset();
  EXPECT_EQ(answer_of(sync()), R"({"status":"installed","version":"1.0","files":2})");
}

TEST_F(OnlineSync, AnotherLauncherProcessHoldingTheClientRefusesLikeABusyDownload) {
  site.publish(v1);
  test::ForkedHolder other_process([&] {
    // Static, so that the lock lives on in the child process after this function returns. A local
    // one would be released at once, and the parent would find the client free.
    static std::optional<ClientFilesLock> held;
    auto lock = ClientFilesLock::try_take(client);
    if (lock) held.emplace(std::move(*lock));
    return held.has_value();
  });
  // The parent must not sync before the child reports that it holds the lock, or the answer would
  // depend on which of the two came first.
  ASSERT_TRUE(other_process.ready());
  const std::string busy = "Идёт другое скачивание — подожди";
  EXPECT_EQ(answer_of(sync()), rejected(busy, "busy", "check", busy, std::nullopt, 200));
  EXPECT_EQ(site.request_count("patch-A.MPQ"), 0u);
  EXPECT_EQ(test::diff_trees(original, test::without_client_lock(test::snapshot_tree(client))), "");
  other_process.release();
  EXPECT_EQ(answer_of(sync()), R"({"status":"installed","version":"1.0","files":2})");
}

// A client folder the player may not write: the error object names that cause
// (its code tells the page that a retry cannot help) and nothing is fetched
// or changed, for a user the mode bits bind.
TEST_F(OnlineSync, AClientFolderWithoutWriteRightsIsNamedAndLeftAlone) {
  site.publish(v1);
  auto attempt = [&] {
    // Mode 0555 leaves the folder readable and enterable but refuses to create, rename or remove
    // entries directly in it. The rights come back before the lambda returns, so the later
    // comparison and clean-up find a normal folder.
    fs::permissions(client, fs::perms(0555));
    const std::string answer = answer_of(sync());
    fs::permissions(client, fs::perms(0755));
    return answer;
  };
  const std::string no_write(kClientReadOnlyText);
  EXPECT_EQ(test::run_unprivileged(dir.path(), attempt), rejected(no_write, "read_only", "check", no_write, std::nullopt, 200));
  EXPECT_EQ(site.request_count("patch-A.MPQ"), 0u);
  // Here the lock file is not taken out of the snapshot: not even client.lock may appear in a
  // client that cannot be written.
  EXPECT_EQ(test::diff_trees(original, test::snapshot_tree(client)), "");
}

// A write into the client that the system refuses is the folder's rights,
// wherever inside the client it happens and in every step of the sync (the
// installation, the removal of the installed set before a new one, a repair;
// the archives, the backups, the journal): code "read_only" (which no retry
// mends), the client as it was. Run as a user the mode bits bind; only the
// folders named are read-only.
TEST_F(OnlineSync, AWriteRefusedInsideTheClientIsNamedWhereverItHappens) {
  const std::string refused(kClientWriteRefusedText);
  // The clock stands still throughout this test, so each row makes its backups under this one name
  // and the table can create that folder in advance.
  const std::string backup_folder = "OrvaneKell/backup-" + std::to_string(kSeconds);
  auto first_set = [&] { site.publish(v1); };
  // The lock file is there already, as after any earlier run: only what the row names is refused.
  auto first_set_with_service_folders = [&](std::vector<std::string> folders) {
    // Captures the folder list by value, because the returned function runs long after the
    // parameter has gone out of scope.
    return [this, folders] {
      site.publish(v1);
      for (const std::string& folder : folders) fs::create_directories(client / folder);
      dir.write("client/OrvaneKell/client.lock", "");
    };
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> read_only;
    const char* step;
    std::string message;
  };
  // The closing ". Изменения отменены." belongs to an installation that had got under way and was
  // undone. A repair, a removal of the old set and a refused creation of the backup folder report
  // the bare refusal.
  const Case cases[] = {
      {"Data and its locale folder, first installation", first_set, {"Data", "Data/ruRU"}, "install",
       refused + ". Изменения отменены."},
      {"the locale folder alone, first installation", first_set, {"Data/ruRU"}, "install", refused + ". Изменения отменены."},
      {"Data and its locale folder, repair",
       [&] {
         install_first_set();
         dir.write("client/Data/patch-a.mpq", "changed by someone");
       },
       {"Data", "Data/ruRU"}, "repair", refused},
      {"Data and its locale folder, the installed set removed before a new one",
       [&] {
         install_first_set();
         site.publish(v2, "2.0");
       },
       {"Data", "Data/ruRU"}, "uninstall", refused},
      // A refused write and a refused read both in the way of the removal:
      // the write's refusal is named, the more pressing cause.
      {"the locale folder, with an archive in Data the player may not read, the installed set removed",
       [&] {
         install_first_set();
         site.publish(v2, "2.0");
         fs::permissions(client / "Data/patch-a.mpq", fs::perms::none);
       },
       {"Data/ruRU"}, "uninstall", refused},
      {"the service folder, where the backup folder goes", first_set_with_service_folders({"OrvaneKell"}),
       {"OrvaneKell"}, "install", refused},
      {"the backup folder", first_set_with_service_folders({backup_folder}), {backup_folder}, "install",
       refused + ". Изменения отменены."},
      {"the service folder, where the journal goes", first_set_with_service_folders({backup_folder}), {"OrvaneKell"},
       "install", refused + ". Изменения отменены."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings the client back to its state before any patch. A journal left by the row before would
    // make install_first_set find a set already there, and old backups would meet the same folder
    // name.
    fs::remove_all(client / "OrvaneKell");
    fs::remove(client / "Data/patch-a.mpq");  // one of a row before may be unreadable
    dir.write("client/Data/patch-a.mpq", "original a");
    fs::remove(client / "Data/ruRU/patch-ruRU-B.MPQ");
    c.arrange();
    // Taken after arrange, since some rows install a set or change an archive first, and what must
    // survive is the state right before the failing sync.
    const TreeSnapshot game_before = game_files();
    auto attempt = [&] {
      for (const std::string& folder : c.read_only) fs::permissions(client / folder, fs::perms(0555));
      const std::string answer = answer_of(sync());
      std::error_code gone;  // an empty backup folder is removed by the rollback
      for (const std::string& folder : c.read_only) fs::permissions(client / folder, fs::perms(0755), gone);
      return answer;
    };
    EXPECT_EQ(test::run_unprivileged(dir.path(), attempt),
              rejected(c.message, "read_only", c.step, redact_error_text(c.message), "patch-ruru-b.mpq", 200));
    const std::vector<std::string> lines = log_lines();
    ASSERT_FALSE(lines.empty());
    // The log grows over all rows, so just its last line belongs to this one.
    EXPECT_EQ(lines.back(), std::string("server patch sync failed: step=") + c.step + " code=read_only");
    EXPECT_EQ(test::diff_trees(game_before, game_files()), "") << "the game's files as they were";
    EXPECT_FALSE(fs::exists(staging()));
  }
}

// A rollback the client folder refuses (its rights changed under a running
// installation) names the refusal, once, before the installation's own
// words: code "read_only". It keeps the journal and the backups, so that the
// next run, with the rights back, finishes the rollback and installs the set.
TEST_F(OnlineSync, ARollbackRefusedByTheClientIsNamedAndFinishedByTheNextRun) {
  using Op = test::FileOp;
  const std::string refused(kClientWriteRefusedText);
  const std::string not_all = ". Не все файлы удалось вернуть — копии лежат в папке OrvaneKell клиента";
  // The temporary copy of the second archive, beside its destination. By the time it is written
  // patch-a.mpq has already been replaced, so the rollback has real work to do and meets the lost
  // rights.
  const std::string locale_copy = "client/Data/ruRU/patch-ruRU-B.orvanekell-tmp";
  // Returns an arranger that takes the write rights from both game folders when an operation of
  // the given kind reaches the locale copy. A copy is matched by its target, other kinds by their
  // path. kind is captured by value because the inner functions outlive this call.
  auto read_only_from = [&](Op::Kind kind) {
    return [&, kind](test::FaultyPatchFiles& files) {
      files.add_hook([&, kind](const Op& op) { return op.kind == kind && (kind == Op::copy_file ? op.to : op.path) == locale_copy; },
                     [&] {
                       for (const char* folder : {"Data", "Data/ruRU"}) fs::permissions(client / folder, fs::perms(0555));
                     });
    };
  };
  struct Case {
    const char* what;
    std::function<void(test::FaultyPatchFiles&)> arrange;
    std::string message;
  };
  // In the first row the copy and the rollback are refused for the same cause, so the refusal is
  // named once. In the second the rights are still there for the damaged copy and go at its flush;
  // the copy then fails by its content, and that reason stands in the message beside the refusal.
  const Case cases[] = {
      {"the locale archive's copy refused too", read_only_from(Op::copy_file), refused + not_all},
      {"the locale archive's copy damaged", [&](test::FaultyPatchFiles& files) {
         files.add_fault([&](const Op& op) { return op.kind == Op::copy_file && op.to == locale_copy; },
                         test::FaultyPatchFiles::Action::corrupt_copy);
         read_only_from(Op::sync_file)(files);
       },
       "Записанный файл не совпал с патчем. " + refused + not_all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(client / "OrvaneKell");
    dir.write("client/Data/patch-a.mpq", "original a");
    fs::remove(client / "Data/ruRU/patch-ruRU-B.MPQ");
    site.publish(v1);
    // Gives each run a backup folder of its own. The first row backs up to backup-1700000060, its
    // second run takes place at 1700000120, and the next row starts at 1700000180.
    clock.advance(std::chrono::minutes(1));
    const std::string backup = "OrvaneKell/backup-" + std::to_string(unix_now_secs(clock)) + "/patch-a.mpq";
    test::FaultyPatchFiles files(dir.path());
    c.arrange(files);
    auto attempt = [&] {
      const std::string answer = answer_of(sync(files));
      // Restored here, so the second run below meets ordinary rights, as after the player has
      // mended them.
      for (const char* folder : {"Data", "Data/ruRU"}) fs::permissions(client / folder, fs::perms(0755));
      return answer;
    };
    EXPECT_EQ(test::run_unprivileged(dir.path(), attempt),
              rejected(c.message, "read_only", "install", redact_error_text(c.message), "patch-ruru-b.mpq", 200));
    const std::optional<PatchState> journal = load_patch_state(client);
    ASSERT_TRUE(journal.has_value()) << "the journal stays for the rollback to finish";
    EXPECT_FALSE(journal->complete);
    // The client's original archive exists just in this copy while the rollback is unfinished, so
    // the copy must not be lost before the next run.
    EXPECT_EQ(client_file(backup), "original a");

    clock.advance(std::chrono::minutes(1));
    // One call does both jobs: it finishes the rollback from the journal and the backups, then
    // installs. The answer is the same as for a fresh client.
    EXPECT_EQ(test::run_unprivileged(dir.path(), [&] { return answer_of(sync()); }),
              R"({"status":"installed","version":"1.0","files":2})");
    EXPECT_EQ(client_file("Data/patch-a.mpq"), v1[0].bytes);
    EXPECT_EQ(client_file("Data/ruRU/patch-ruRU-B.MPQ"), v1[1].bytes);
    EXPECT_FALSE(fs::exists(client / "Data/ruRU/patch-ruRU-B.orvanekell-tmp"));
    EXPECT_TRUE(load_patch_state(client)->complete);
    EXPECT_FALSE(fs::exists(client / backup)) << "the rollback finished, its backup gone";
  }
}

// A file of the client that the launcher may not read stops the sync where it
// must be read (the removal of the installed set decides by its digest, a
// backup copies it) with code "unreadable": the player's rights on it mend
// it, not a retry. The file is left as it was, and so is the journal that
// names it; a removal stops before it touches any file of the set, whichever
// file it would have met first. Run as a user the mode bits bind.
TEST_F(OnlineSync, AFileOfTheClientThatCannotBeReadIsNamedAndLeftAsItWas) {
  const std::string refused(kClientReadRefusedText);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string unreadable;
    const char* step;
    std::string message;
    // False for a first installation, whose undo leaves no journal. The upgrade rows stop inside
    // the removal of the old set, and the journal that describes it has to remain.
    bool journal_stays;
  };
  const Case cases[] = {
      {"an archive of the installed set, at an upgrade",
       [&] {
         install_first_set();
         site.publish(v2, "2.0");
       },
       "Data/ruRU/patch-ruRU-B.MPQ", "uninstall", refused, true},
      {"the first archive of the installed set, which the removal meets last, at an upgrade",
       [&] {
         install_first_set();
         site.publish(v2, "2.0");
       },
       "Data/patch-a.mpq", "uninstall", refused, true},
      {"the client's own archive, backed up at the first installation", [&] { site.publish(v1); }, "Data/patch-a.mpq",
       "install", refused + ". Изменения отменены.", false},
      {"the backup of an archive the player replaced, at an upgrade",
       [&] {
         install_first_set();
         dir.write("client/Data/patch-a.mpq", "the player's own");
         site.publish(v2, "2.0");
       },
       "OrvaneKell/backup-" + std::to_string(kSeconds) + "/patch-a.mpq", "uninstall", refused, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(client / "OrvaneKell");
    dir.write("client/Data/patch-a.mpq", "original a");
    fs::remove(client / "Data/ruRU/patch-ruRU-B.MPQ");
    c.arrange();
    // Read while the file still has its rights, to compare after the run.
    const std::string kept = client_file(c.unreadable);
    const TreeSnapshot game_before = game_files();
    const std::optional<PatchState> journal_before = load_patch_state(client);
    auto attempt = [&] {
      // Takes the rights from the file and not from its folder. Removing or renaming it would
      // still be allowed, so reading is the one thing that can be refused here.
      fs::permissions(client / c.unreadable, fs::perms::none);
      const std::string answer = answer_of(sync());
      fs::permissions(client / c.unreadable, fs::perms(0644));
      return answer;
    };
    EXPECT_EQ(test::run_unprivileged(dir.path(), attempt),
              rejected(c.message, "unreadable", c.step, redact_error_text(c.message), "patch-ruru-b.mpq", 200));
    EXPECT_EQ(log_lines().back(), std::string("server patch sync failed: step=") + c.step + " code=unreadable");
    EXPECT_EQ(client_file(c.unreadable), kept) << "the file as it was";
    EXPECT_EQ(load_patch_state(client).has_value(), c.journal_stays);
    if (c.journal_stays) {
      EXPECT_EQ(test::diff_trees(game_before, game_files()), "") << "no file of the installed set removed";
      EXPECT_EQ(load_patch_state(client), journal_before) << "the journal still true to the client";
    }
    EXPECT_FALSE(fs::exists(staging()));
  }
}

// The code follows the system's reason for a failed write, not the words
// around it, at every place the sync writes into the client: a refusal (no
// rights, a read-only file system) is "read_only", a full disk or a spent
// quota "disk" (the code statistics know) with a message that says so; any
// other error keeps the code of the place's own words.
// A failed first installation leaves the game's files as they were; a failed
// removal of the installed set before a new one keeps its journal, so that a
// later run can finish it.
TEST_F(OnlineSync, AFailedWriteIsClassifiedByItsCause) {
  using Op = test::FileOp;
  struct Write {
    const char* what;
    std::function<bool(const Op&)> match;
    // Expected where the errno has no cause of its own in the table below. For the rename into
    // place, EROFS gives "read_only", ENOSPC gives "disk", and EIO falls back to this field,
    // "file_locked".
    const char* otherwise;  // the code for an error of no named cause
    const char* step = "install";
    bool stale_temporary = false;  // a copy left by an earlier run lies beside the first archive
  };
  // A search anywhere in the path, needed for backups because the folder name contains the time of
  // the run.
  auto inside = [](std::string_view path, std::string_view part) { return path.find(part) != std::string_view::npos; };
  // Each row picks out one place by operation kind and path. The 12 rows are combined with the 6
  // errors below, which makes 72 runs, each from a client put back to its first state.
  const Write writes[] = {
      {"the copy into Data", [](const Op& op) { return op.kind == Op::copy_file && op.to.ends_with("orvanekell-tmp"); },
       "disk"},
      {"the rename into place", [](const Op& op) { return op.kind == Op::rename && op.path.ends_with("orvanekell-tmp"); },
       "file_locked"},
      {"the folder flush",
       [](const Op& op) { return op.kind == Op::sync_folder && (op.path == "client/Data" || op.path == "client/Data/ruRU"); },
       "disk"},
      {"a stale temporary", [](const Op& op) { return op.kind == Op::remove_file && op.path.ends_with("orvanekell-tmp"); },
       "install_other", "install", true},
      {"the backup folder",
       [&](const Op& op) { return op.kind == Op::create_folders && inside(op.path, "client/OrvaneKell/backup-"); }, "disk"},
      {"the backup copy", [&](const Op& op) { return op.kind == Op::copy_file && inside(op.to, "/backup-"); }, "disk"},
      {"the backup flush", [&](const Op& op) { return op.kind == Op::sync_file && inside(op.path, "/backup-"); }, "disk"},
      {"the journal's first write",
       [](const Op& op) { return op.kind == Op::write_file && op.path.ends_with("patch-state.tmp"); }, "disk"},
      {"the journal's rename", [](const Op& op) { return op.kind == Op::rename && op.path.ends_with("patch-state.tmp"); },
       "disk"},
      // The removal of the installed set before a new one.
      {"the removal of a new archive",
       [](const Op& op) { return op.kind == Op::remove_file && op.path == "client/Data/ruRU/patch-ruRU-B.MPQ"; },
       "restore", "uninstall"},
      {"the return of a replaced archive",
       [](const Op& op) { return op.kind == Op::copy_file && op.to == "client/Data/patch-a.orvanekell-tmp"; }, "restore",
       "uninstall"},
      {"the removal of the journal",
       [](const Op& op) { return op.kind == Op::remove_file && op.path == "client/OrvaneKell/patch-state.json"; },
       "uninstall_other", "uninstall"},
  };
  // A null pointer stands for an error without a named cause, where the row's own code applies.
  const std::pair<int, const char*> causes[] = {
      {EACCES, "read_only"}, {EPERM, "read_only"},  {EROFS, "read_only"},
      {ENOSPC, "disk"},      {EDQUOT, "disk"},      {EIO, nullptr},
  };
  for (const Write& write : writes) {
    for (const auto& [error, cause] : causes) {
      SCOPED_TRACE(std::string(write.what) + ", " + std::strerror(error));
      fs::remove_all(client / "OrvaneKell");
      dir.write("client/Data/patch-a.mpq", "original a");
      fs::remove(client / "Data/ruRU/patch-ruRU-B.MPQ");
      fs::remove(client / "Data/patch-a.orvanekell-tmp");  // a stale temporary the last row could not remove
      // Goes through string_view because both sides are C strings, and == on them would compare
      // addresses.
      const bool upgrade = std::string_view(write.step) == "uninstall";
      if (upgrade) {
        install_first_set();
        site.publish(v2, "2.0");
      } else {
        site.publish(v1);
      }
      if (write.stale_temporary) dir.write("client/Data/patch-a.orvanekell-tmp", "left by an earlier run");
      const TreeSnapshot game_before = game_files();
      // Created after install_first_set, which uses the system layer, so in an upgrade row the
      // fault strikes the second sync and not the installation that prepares it.
      test::FaultyPatchFiles files(dir.path());
      files.add_fault(write.match, test::FaultyPatchFiles::Action::fail, error);
      const auto answer = sync(files);
      ASSERT_FALSE(answer.has_value());
      const std::string code = cause ? cause : write.otherwise;
      EXPECT_EQ(answer.error().code, code) << answer.error().message;
      EXPECT_EQ(answer.error().step, write.step);
      if (code == "read_only") {
        EXPECT_TRUE(answer.error().message.starts_with(kClientWriteRefusedText)) << answer.error().message;
      }
      // Checks both directions. EIO while copying into Data also has the code "disk", but its
      // message must not open with the words about a full disk; for ENOSPC and EDQUOT it must.
      EXPECT_EQ(answer.error().message.starts_with(kClientDiskFullText), is_disk_full(error)) << answer.error().message;
      if (upgrade) {
        // The game's files are not compared in this branch, since a removal may have got part of
        // the way. What counts is that the journal is there for a later run to go on from.
        EXPECT_TRUE(load_patch_state(client).has_value()) << "the journal of the installed set stays";
      } else {
        EXPECT_EQ(test::diff_trees(game_before, game_files()), "") << "the game's files as they were";
      }
    }
  }
}

// An installation that backs nothing up (every archive new to the client)
// leaves no backup folder behind, at the first installation and at each
// upgrade after it.
TEST_F(OnlineSync, NewArchivesLeaveNoBackupFolder) {
  const auto service_folder = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(client / "OrvaneKell")) names.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no fixed order, so the names are sorted before they
    // are compared.
    std::ranges::sort(names);
    return names;
  };
  const std::vector<std::string> journal_and_lock = {"client.lock", "patch-state.json"};
  // Publishes just the locale archive, which the client lacks. Adding patch-A.MPQ would replace a
  // file of the client and call for a backup.
  site.publish({v1[1]}, "1.0");
  ASSERT_EQ(answer_of(sync()), R"({"status":"installed","version":"1.0","files":1})");
  EXPECT_EQ(service_folder(), journal_and_lock);
  // Moves the time on, so a backup folder made by the upgrade would carry a name of its own and
  // show up in the listing.
  clock.advance(std::chrono::minutes(1));
  site.publish({v2[1]}, "2.0");
  ASSERT_EQ(answer_of(sync()), R"({"status":"installed","version":"2.0","files":1})");
  EXPECT_EQ(service_folder(), journal_and_lock);
  EXPECT_EQ(client_file("Data/ruRU/patch-ruRU-B.MPQ"), v2[1].bytes);
}

TEST_F(OnlineSync, ServerPatchesOffAnswersAtOnce) {
  ASSERT_TRUE(change_prefs(dir / "config", [](Prefs& prefs) { prefs.server_patches_off = true; }));
  // Both other obstacles are set up, a held busy flag and a running game, to prove that the
  // preference is looked at first: no pause, no request and no "game_running" answer.
  BUSY_FLAG = true;  // an update download holds it
  EXPECT_EQ(answer_of(sync(system_patch_files(), true)), R"({"status":"off"})");
  EXPECT_EQ(clock.sleeps(), 0);
  EXPECT_FALSE(GAME_FIRST_FLAG.load());
  EXPECT_EQ(site.request_count(), 0u);
  EXPECT_EQ(log_lines(), std::vector<std::string>{});
}

TEST_F(OnlineSync, WaitsForTheBusyFlagAndGivesUpAfter101Tries) {
  site.publish(v1);
  BUSY_FLAG = true;
  const std::string busy = "Идёт другое скачивание — подожди";
  EXPECT_EQ(answer_of(sync()), rejected(busy, "busy", "prepare", busy));
  // The pauses go to the fake clock, so the whole wait costs no real time. Giving up leaves the
  // game-first flag raised, unlike a sync that obtains the busy flag and clears it.
  EXPECT_EQ(clock.sleeps(), 101);
  EXPECT_TRUE(GAME_FIRST_FLAG.load()) << "a running download is asked to give up";
  EXPECT_TRUE(BUSY_FLAG.load()) << "the other holder's flag stays";
  EXPECT_EQ(site.request_count(), 0u);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"server patch sync failed: step=prepare code=busy"});
}

// The other download gives the flag back during the third pause.
class ReleasingClock final : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() override { return inner.system_now(); }
  std::chrono::steady_clock::time_point steady_now() override { return inner.steady_now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    EXPECT_TRUE(GAME_FIRST_FLAG.load()) << "set before every pause";
    inner.sleep_for(duration);
    // The flag comes free inside the third pause, so the try after it succeeds and the count stays
    // at 3.
    if (inner.sleeps() == 3) BUSY_FLAG = false;
  }
  test::FakeClock inner;
};

TEST_F(OnlineSync, TakesTheBusyFlagWhenItComesFreeAndClearsGameFirst) {
  site.publish(v1);
  ReleasingClock releasing;
  ctx.clock = &releasing;
  BUSY_FLAG = true;
  EXPECT_EQ(answer_of(sync()), R"({"status":"installed","version":"1.0","files":2})");
  EXPECT_EQ(releasing.inner.sleeps(), 3);
  EXPECT_FALSE(GAME_FIRST_FLAG.load());
  EXPECT_FALSE(BUSY_FLAG.load());
}

// Sleeps until the busy flag is free: the waiting side of two real downloads.
class WaitForFreeFlagClock final : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() override { return inner.system_now(); }
  std::chrono::steady_clock::time_point steady_now() override { return inner.steady_now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    // The fake pause just counts. Without the real wait below, the waiting sync would burn through
    // its 101 tries in an instant and give up before the other thread had let go.
    inner.sleep_for(duration);
    // Bounded to 10,000 waits of a millisecond, so a flag that is never freed fails the test
    // instead of hanging it.
    for (int i = 0; i < 10'000 && BUSY_FLAG.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  test::FakeClock inner;
};

TEST_F(OnlineSync, ASecondSyncThatMustWaitStopsTheFirstDownloadAtItsNextChunk) {
  std::vector<RemoteArchive> large = v1;
  large[0].bytes = test::archive_bytes(200'000, 'l');  // large enough to publish progress
  site.publish(large);

  WaitForFreeFlagClock waiting;
  // A copy that shares site and folders with the first sync and differs in its clock, so just the
  // second one really waits.
  Context second_ctx = ctx;
  second_ctx.clock = &waiting;
  // Written by the second thread and read after join(), which orders the two without a lock.
  std::optional<SyncAnswer> second;
  test::HandedThread second_thread;
  // 200,000 bytes in chunks of 16,384 make 13 chunks, so there is a next chunk left at which the
  // first download can notice the request to stop.
  ScriptedResponse archive = ScriptedResponse::with_body(large[0].bytes, 16 * 1024);
  archive.between_chunks = [&](std::size_t) {
    const auto run_second = [&] {
      second = patch_sync(second_ctx, PatchDeps{test::fake_client_gate(false), &system_patch_files()});
    };
    // Starts the second sync at the first pause between chunks and returns for the later ones. The
    // second sync downloads the same archive through this callback and must not start a third or
    // wait here.
    if (!second_thread.start_once(run_second)) return;
    // Holds the stream until the second sync has found the busy flag taken and raised the
    // game-first flag. Otherwise the first download could finish before it was asked to stop.
    for (int i = 0; i < 10'000 && !GAME_FIRST_FLAG.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  site.serve("patch-A.MPQ", archive);

  const std::string game_first(download_text::game_first);
  EXPECT_EQ(answer_of(sync()), rejected(game_first, "aborted", "download", game_first, "patch-a.mpq", 200));
  ASSERT_TRUE(second_thread.join()) << "the second synchronisation never started";
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(answer_of(*second), R"({"status":"installed","version":"1.0","files":2})");
  // A lower bound, because the number of pauses depends on how the two threads are scheduled.
  EXPECT_GE(waiting.inner.sleeps(), 1);
  EXPECT_EQ(client_file("Data/patch-a.mpq"), large[0].bytes);
  EXPECT_FALSE(BUSY_FLAG.load());
  EXPECT_FALSE(GAME_FIRST_FLAG.load());
  // The 2000-byte locale archive is downloaded after the large one and leaves this total as it
  // was.
  EXPECT_EQ(DOWNLOAD_PROGRESS.total.load(), 200'000u) << "the large archive published its progress";
  EXPECT_EQ(update_online_progress(), 100u);
}

TEST_F(OnlineSync, BusyFlagAndPatchLockAreGivenBackOnEveryWayOut) {
  ThrowingPatchFiles throwing;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    PatchFiles* files;
    std::string expected;
  };
  const std::string interrupted(kPatchCheckInterrupted);
  // The rows build on each other: the first installs 1.0, the second deletes the remembered
  // client, the third brings it back, and the fourth needs a good description in place of the 503.
  // Reordering them changes the answers.
  const Case cases[] = {
      {"installed", [&] { site.publish(v1); }, &system_patch_files(),
       R"({"status":"installed","version":"1.0","files":2})"},
      {"client not verified", [&] { fs::remove(dir / "config" / "client.json"); }, &system_patch_files(),
       rejected("client folder not verified", "client_folder", "prepare", "client folder not verified")},
      {"description 503", [&] { remember_client(client); site.serve("client-patch.json", ScriptedResponse::with_status(503)); },
       &system_patch_files(),
       rejected(download_text::not_served, "http", "manifest", download_text::not_served, std::nullopt, 503)},
      {"exception in the run",
       [&] {
         // A newer version is needed to reach the throwing layer. With 1.0 already in place the
         // run would answer "up_to_date" and write nothing.
         site.publish(v2, "2.0");
       },
       &throwing, rejected(interrupted, "aborted", "prepare", interrupted)},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_EQ(answer_of(sync(*c.files)), c.expected) << c.what;
    EXPECT_FALSE(BUSY_FLAG.load()) << c.what;
    // The lock taken here is a temporary and is released at the end of the statement, so the check
    // does not block the next row.
    EXPECT_TRUE(PatchLock::try_take().has_value()) << c.what;
    EXPECT_FALSE(fs::exists(staging())) << c.what;
  }
}

TEST_F(OnlineSync, ClientFolderProblemsAtTheClientStage) {
  site.publish(v1);
  fs::create_directory_symlink(client, dir / "linked");
  // The link leads to the very client that other tests sync without trouble, so the refusal
  // concerns the link and not what lies behind it.
  remember_client(dir / "linked");
  const auto linked = sync();
  ASSERT_FALSE(linked.has_value());
  EXPECT_NE(linked.error().message.find("is a link"), std::string::npos) << linked.error().message;
  EXPECT_EQ(linked.error().code, "symlink");
  EXPECT_EQ(linked.error().step, "client");

  // A remembered folder that does not exist fails at step "client", while a deleted client.json
  // already fails at "prepare"; the code is the same for both.
  remember_client(dir / "gone");
  const auto gone = sync();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, "client_folder") << gone.error().message;
  EXPECT_EQ(gone.error().step, "client");
  EXPECT_EQ(gone.error().http, std::nullopt);
  // Covers both attempts: the folder is checked before the site is asked for anything.
  EXPECT_EQ(site.request_count(), 0u);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Each path gains the prefix "Data/" and the digests turn to lower case, so 64 times 'A' becomes
// 64 times 'a', while archive names keep their case. The product string, the version and the last
// field of each file have no counterpart in the result.
TEST(StagedDescription, DataPrefixAndSmallDigests) {
  const RemoteManifest remote{1, "orvane-kell-client-patch", 12340, "1.0",
                              {{"patch-A.MPQ", 10, std::string(64, 'A'), "1"},
                               {"ruRU/patch-ruRU-B.MPQ", 20, std::string(64, 'b'), "2"}}};
  const Manifest staged = staged_description(remote);
  EXPECT_EQ(staged, (Manifest{1, 12340,
                              {{"Data/patch-A.MPQ", 10, std::string(64, 'a')},
                               {"Data/ruRU/patch-ruRU-B.MPQ", 20, std::string(64, 'b')}}}));
}

}  // namespace
}  // namespace orvane
