#include "patch/online_sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "client/saved_client.h"
#include "core/client_files_lock.h"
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
  return answer ? to_compact(patch_status_to_value(*answer))
                : "rejected " + to_compact(patch_sync_error_to_value(answer.error()));
}

std::string rejected(std::string_view message, std::string_view code, std::string_view step, std::string_view err,
                     std::optional<std::string> patch = {}, std::optional<std::uint16_t> http = {}) {
  return answer_of(std::unexpected(PatchSyncError{text(message), text(code), text(step), text(err), patch, http}));
}

bool outside_service_folder(std::string_view path) { return !path.starts_with("OrvaneKell"); }

// A file layer whose writes throw, as a fault that no error value covers.
class ThrowingPatchFiles final : public PatchFiles {
 public:
  Status create_folders(const fs::path& folder) override { return system_patch_files().create_folders(folder); }
  Status copy_file(const fs::path& from, const fs::path& to) override { return system_patch_files().copy_file(from, to); }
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
  static constexpr std::uint64_t kSeconds = 1'700'000'000;

  void SetUp() override {
    reset_shared_state();
    client = fs::canonical(test::write_client(dir / "client", {"ruRU"}));
    dir.write("client/Data/patch-a.mpq", "original a");  // the client's own name for patch-A.MPQ
    dir.write("client/Data/common.MPQ", "game data");
    fs::create_directories(dir / "config");
    ctx.folders.config_dir = dir / "config";
    ctx.folders.local_data_dir = dir / "local";
    ctx.clock = &clock;
    ctx.product = site.product();
    remember_client(client);
    original = test::snapshot_tree(client);
  }
  void TearDown() override { reset_shared_state(); }

  static void reset_shared_state() {
    BUSY_FLAG = false;
    GAME_FIRST_FLAG = false;
    DOWNLOAD_PROGRESS.set(0, 0);
  }

  void remember_client(const fs::path& folder) const {
    dir.write("config/client.json", saved_client_to_json({folder.string()}));
  }

  SyncAnswer sync(PatchFiles& files = system_patch_files(), bool game_running = false) {
    return patch_sync(ctx, PatchDeps{test::fake_client_gate(game_running), &files});
  }
  PatchRun run(PatchFiles& files = system_patch_files()) {
    return run_online_patch_task(ctx, client, staging(), false, files);
  }

  fs::path staging() const { return dir / "local" / "updates" / "client-patch-staging"; }
  TreeSnapshot game_files() const { return test::filter_tree(test::snapshot_tree(client), outside_service_folder); }
  std::string client_file(std::string_view relative) const { return test::read_file(client / relative); }

  std::vector<std::string> log_lines() const {
    std::ifstream in(dir / "local" / "logs" / "launcher.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

  // Installs the first published set and checks that it went in.
  void install_first_set() {
    site.publish(v1);
    ASSERT_EQ(answer_of(sync()), R"({"status":"installed","version":"1.0","files":2})");
    installed = game_files();
  }

  test::TempDir dir;
  PatchSite site;
  test::FakeClock clock{std::chrono::seconds(kSeconds)};
  Context ctx;
  fs::path client;
  TreeSnapshot original;
  TreeSnapshot installed;
  const std::vector<RemoteArchive> v1 = {
      {"patch-A.MPQ", test::archive_bytes(3000, 'a')},
      {"ruRU/patch-ruRU-B.MPQ", test::archive_bytes(2000, 'b')},
      {"deDE/patch-deDE-C.MPQ", test::archive_bytes(100, 'c')},  // no deDE folder in this client
  };
  const std::vector<RemoteArchive> v2 = {
      {"patch-A.MPQ", test::archive_bytes(3100, 'x')},
      {"ruRU/patch-ruRU-B.MPQ", test::archive_bytes(2100, 'y')},
  };
};

TEST_F(OnlineSync, RunningGameAsksNothingAndTouchesNothing) {
  site.publish(v1);
  GAME_FIRST_FLAG = true;
  DOWNLOAD_PROGRESS.set(5, 10);
  EXPECT_EQ(answer_of(sync(system_patch_files(), true)), R"({"status":"game_running"})");
  EXPECT_EQ(site.request_count(), 0u);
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
  EXPECT_EQ(site.request_count(), 4u);
  EXPECT_FALSE(fs::exists(staging()));
  const PatchState journal = *load_patch_state(client);
  EXPECT_TRUE(journal.complete);
  EXPECT_EQ(journal.installed_at, kSeconds);

  // A leftover in the staging folder shows whether the up-to-date run touched it.
  dir.write("local/updates/client-patch-staging/leftover", "x");
  const TreeSnapshot before = test::without_client_lock(test::snapshot_tree(client));
  EXPECT_EQ(answer_of(sync()), R"({"status":"up_to_date","version":"1.0"})");
  EXPECT_EQ(site.request_count(), 6u);
  EXPECT_EQ(site.request_count("client-patch.json"), 2u);
  EXPECT_EQ(site.request_count("client-patch.sig"), 2u);
  EXPECT_EQ(test::diff_trees(before, test::without_client_lock(test::snapshot_tree(client))), "");
  EXPECT_TRUE(fs::exists(staging() / "leftover"));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"server patch synced: version 1.0, files written: 2",
                                                   "server patch synced: version 1.0 already in place"}));
}

TEST_F(OnlineSync, NothingPublishedOrNothingFitting) {
  EXPECT_EQ(answer_of(sync()), R"({"status":"no_patch"})");
  EXPECT_EQ(site.request_count("client-patch.sig"), 0u);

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

  const PatchRun repaired = run();
  ASSERT_TRUE(repaired.outcome) << repaired.outcome.error();
  EXPECT_EQ(*repaired.outcome, (PatchStatus{PatchStatus::Kind::installed, "1.0", 1}));
  EXPECT_EQ(repaired.diagnostics.stage, "repair");
  EXPECT_EQ(repaired.diagnostics.detail, "patch-ruru-b.mpq") << "the last downloaded file";
  EXPECT_EQ(site.request_count("patch-A.MPQ"), 2u);
  EXPECT_EQ(site.request_count("patch-ruRU-B.MPQ"), 2u);
  EXPECT_EQ(test::diff_trees(installed, game_files()), "");
  EXPECT_EQ(*load_patch_state(client), journal);
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(OnlineSync, UnfinishedJournalIsRolledBackThenTheSetInstalled) {
  install_first_set();
  PatchState unfinished = *load_patch_state(client);
  unfinished.complete = false;
  ASSERT_TRUE(save_patch_state(client, unfinished));

  test::FaultyPatchFiles files(dir.path());
  const PatchRun again = run(files);
  ASSERT_TRUE(again.outcome) << again.outcome.error();
  EXPECT_EQ(*again.outcome, (PatchStatus{PatchStatus::Kind::installed, "1.0", 2}));
  EXPECT_EQ(again.diagnostics.stage, "install");
  const auto ops = files.described();
  const auto removal = std::ranges::find(ops, "remove_file client/OrvaneKell/patch-state.json");
  ASSERT_NE(removal, ops.end()) << "the unfinished journal is removed by rolling back";
  EXPECT_TRUE(std::any_of(removal, ops.end(), [](const std::string& op) { return op.starts_with("rename client/Data/"); }))
      << "and the set installed afterwards";
  EXPECT_TRUE(load_patch_state(client)->complete);
  EXPECT_EQ(test::diff_trees(installed, game_files()), "");
}

TEST_F(OnlineSync, DamagedJournalStopsAfterTheDownloadsWithTheClientUntouched) {
  site.publish(v1);
  dir.write("client/OrvaneKell/patch-state.json", "{damaged");
  const TreeSnapshot before = test::snapshot_tree(client);
  const std::string message(online_patch_text::journal_damaged);
  EXPECT_EQ(answer_of(sync()), rejected(message, "journal", "journal", message, "patch-ruru-b.mpq", 200));
  EXPECT_EQ(test::diff_trees(before, test::without_client_lock(test::snapshot_tree(client))), "");
  EXPECT_EQ(site.request_count("patch-ruRU-B.MPQ"), 1u);
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"server patch sync failed: step=journal code=journal"});
}

TEST_F(OnlineSync, ArchiveFailuresNameTheFile) {
  const std::string mismatch(online_patch_text::mismatch);
  const std::string mismatch_err = "Скачанный файл патча не совпал с подписанным описанием — файлы клиента не";
  std::string flipped = v1[0].bytes;
  flipped[100] ^= 0x20;
  struct Case {
    const char* what;
    ScriptedResponse archive;
    std::string expected;
  };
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
  files.add_fault(
      [](const test::FileOp& op) { return op.kind == test::FileOp::rename && op.to.ends_with("ruRU/patch-ruRU-B.MPQ"); },
      test::FaultyPatchFiles::Action::fail);

  const std::string message =
      "Не удалось заменить файл — закрой игру и попробуй снова. Изменения отменены. Прежняя версия патча возвращена.";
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
  EXPECT_EQ(answer_of(sync(again)), rejected(alone, "file_locked", "install", alone, "patch-ruru-b.mpq", 200));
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
  EXPECT_EQ(answer_of(sync()), R"({"status":"up_to_date","version":"2.0"})");
}

TEST_F(OnlineSync, HeldPatchLockRefusesLikeABusyDownload) {
  site.publish(v1);
  std::optional<PatchLock> local_command = PatchLock::try_take();
  ASSERT_TRUE(local_command);
  const std::string busy = "Идёт другое скачивание — подожди";
  EXPECT_EQ(answer_of(sync()), rejected(busy, "busy", "check", busy, std::nullopt, 200));
  EXPECT_EQ(site.request_count("patch-A.MPQ"), 0u);
  EXPECT_EQ(test::diff_trees(original, test::without_client_lock(test::snapshot_tree(client))), "");
  EXPECT_FALSE(BUSY_FLAG.load());
  local_command.reset();
  EXPECT_EQ(answer_of(sync()), R"({"status":"installed","version":"1.0","files":2})");
}

TEST_F(OnlineSync, AnotherLauncherProcessHoldingTheClientRefusesLikeABusyDownload) {
  site.publish(v1);
  test::ForkedHolder other_process([&] {
    static std::optional<ClientFilesLock> held;
    auto lock = ClientFilesLock::try_take(client);
    if (lock) held.emplace(std::move(*lock));
    return held.has_value();
  });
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
    fs::permissions(client, fs::perms(0555));
    const std::string answer = answer_of(sync());
    fs::permissions(client, fs::perms(0755));
    return answer;
  };
  const std::string no_write(kClientReadOnlyText);
  EXPECT_EQ(test::run_unprivileged(dir.path(), attempt), rejected(no_write, "read_only", "check", no_write, std::nullopt, 200));
  EXPECT_EQ(site.request_count("patch-A.MPQ"), 0u);
  EXPECT_EQ(test::diff_trees(original, test::snapshot_tree(client)), "");
}

// A write into the client that the system refuses is the folder's rights,
// wherever inside the client it happens, at the first installation and at a
// repair alike: code "read_only" (which no retry mends), the client as it was.
// Run as a user the mode bits bind, with the service folder OrvaneKell/
// writable, so only the write into the game's data is refused.
TEST_F(OnlineSync, AWriteRefusedInsideTheClientIsNamedWhereverItHappens) {
  struct Case {
    const char* what;
    bool installed_before;  // a complete set is in place, one archive changed: a repair
    std::vector<const char*> read_only;
    const char* step;
    std::string message;
  };
  const std::string refused(kClientWriteRefusedText);
  const Case cases[] = {
      {"Data and its locale folder, first installation", false, {"Data", "Data/ruRU"}, "install",
       refused + ". Изменения отменены."},
      {"the locale folder alone, first installation", false, {"Data/ruRU"}, "install", refused + ". Изменения отменены."},
      {"Data and its locale folder, repair", true, {"Data", "Data/ruRU"}, "repair", refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(client / "OrvaneKell");
    dir.write("client/Data/patch-a.mpq", "original a");
    fs::remove(client / "Data/ruRU/patch-ruRU-B.MPQ");
    if (c.installed_before) {
      install_first_set();
      dir.write("client/Data/patch-a.mpq", "changed by someone");
    } else {
      site.publish(v1);
    }
    const TreeSnapshot game_before = game_files();
    auto attempt = [&] {
      for (const char* folder : c.read_only) fs::permissions(client / folder, fs::perms(0555));
      const std::string answer = answer_of(sync());
      for (const char* folder : c.read_only) fs::permissions(client / folder, fs::perms(0755));
      return answer;
    };
    EXPECT_EQ(test::run_unprivileged(dir.path(), attempt),
              rejected(c.message, "read_only", c.step, c.message, "patch-ruru-b.mpq", 200));
    const std::vector<std::string> lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string("server patch sync failed: step=") + c.step + " code=read_only");
    EXPECT_EQ(test::diff_trees(game_before, game_files()), "") << "the game's files as they were";
    EXPECT_FALSE(fs::exists(staging()));
  }
}

// The code follows the system's reason for a failed write, not the words
// around it: a refusal (no rights, a read-only file system) is "read_only"
// wherever the write goes, a full disk or an I/O error stays "disk".
TEST_F(OnlineSync, AFailedWriteIsClassifiedByItsCause) {
  using Op = test::FileOp;
  struct Write {
    const char* what;
    std::function<bool(const Op&)> match;
  };
  const Write writes[] = {
      {"the copy into Data", [](const Op& op) { return op.kind == Op::copy_file && op.to.ends_with("orvanekell-tmp"); }},
      {"the backup copy", [](const Op& op) { return op.kind == Op::copy_file && op.to.find("/backup-") != std::string::npos; }},
      {"the journal", [](const Op& op) { return op.kind == Op::write_file && op.path.ends_with("patch-state.tmp"); }},
  };
  const std::pair<int, const char*> causes[] = {
      {EACCES, "read_only"}, {EPERM, "read_only"}, {EROFS, "read_only"},
      {ENOSPC, "disk"},      {EDQUOT, "disk"},     {EIO, "disk"},
  };
  for (const Write& write : writes) {
    for (const auto& [error, code] : causes) {
      SCOPED_TRACE(std::string(write.what) + ", " + std::strerror(error));
      site.publish(v1);
      const TreeSnapshot game_before = game_files();
      test::FaultyPatchFiles files(dir.path());
      files.add_fault(write.match, test::FaultyPatchFiles::Action::fail, error);
      const auto answer = sync(files);
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().code, code) << answer.error().message;
      EXPECT_EQ(answer.error().step, "install");
      EXPECT_EQ(test::diff_trees(game_before, game_files()), "") << "the game's files as they were";
    }
  }
}

TEST_F(OnlineSync, ServerPatchesOffAnswersAtOnce) {
  ASSERT_TRUE(change_prefs(dir / "config", [](Prefs& prefs) { prefs.server_patches_off = true; }));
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
    inner.sleep_for(duration);
    for (int i = 0; i < 10'000 && BUSY_FLAG.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  test::FakeClock inner;
};

TEST_F(OnlineSync, ASecondSyncThatMustWaitStopsTheFirstDownloadAtItsNextChunk) {
  std::vector<RemoteArchive> large = v1;
  large[0].bytes = test::archive_bytes(200'000, 'l');  // large enough to publish progress
  site.publish(large);

  WaitForFreeFlagClock waiting;
  Context second_ctx = ctx;
  second_ctx.clock = &waiting;
  std::optional<SyncAnswer> second;
  test::HandedThread second_thread;
  ScriptedResponse archive = ScriptedResponse::with_body(large[0].bytes, 16 * 1024);
  archive.between_chunks = [&](std::size_t) {
    const auto run_second = [&] {
      second = patch_sync(second_ctx, PatchDeps{test::fake_client_gate(false), &system_patch_files()});
    };
    if (!second_thread.start_once(run_second)) return;
    for (int i = 0; i < 10'000 && !GAME_FIRST_FLAG.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  site.serve("patch-A.MPQ", archive);

  const std::string game_first(download_text::game_first);
  EXPECT_EQ(answer_of(sync()), rejected(game_first, "aborted", "download", game_first, "patch-a.mpq", 200));
  ASSERT_TRUE(second_thread.join()) << "the second synchronisation never started";
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(answer_of(*second), R"({"status":"installed","version":"1.0","files":2})");
  EXPECT_GE(waiting.inner.sleeps(), 1);
  EXPECT_EQ(client_file("Data/patch-a.mpq"), large[0].bytes);
  EXPECT_FALSE(BUSY_FLAG.load());
  EXPECT_FALSE(GAME_FIRST_FLAG.load());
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
         site.publish(v2, "2.0");
       },
       &throwing, rejected(interrupted, "aborted", "prepare", interrupted)},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_EQ(answer_of(sync(*c.files)), c.expected) << c.what;
    EXPECT_FALSE(BUSY_FLAG.load()) << c.what;
    EXPECT_TRUE(PatchLock::try_take().has_value()) << c.what;
    EXPECT_FALSE(fs::exists(staging())) << c.what;
  }
}

TEST_F(OnlineSync, ClientFolderProblemsAtTheClientStage) {
  site.publish(v1);
  fs::create_directory_symlink(client, dir / "linked");
  remember_client(dir / "linked");
  const auto linked = sync();
  ASSERT_FALSE(linked.has_value());
  EXPECT_NE(linked.error().message.find("is a link"), std::string::npos) << linked.error().message;
  EXPECT_EQ(linked.error().code, "symlink");
  EXPECT_EQ(linked.error().step, "client");

  remember_client(dir / "gone");
  const auto gone = sync();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, "client_folder") << gone.error().message;
  EXPECT_EQ(gone.error().step, "client");
  EXPECT_EQ(gone.error().http, std::nullopt);
  EXPECT_EQ(site.request_count(), 0u);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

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
