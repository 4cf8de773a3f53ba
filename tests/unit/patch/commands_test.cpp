/*
 * Drives the launcher's patch commands against a client tree in a temporary folder and checks
 * their answers, refusal texts, log lines and the files they leave. A command finds its client
 * through config/client.json, so a test calls remember_client first unless it wants the refusal
 * for an unknown folder. The Context carries the folders, a fixed clock and a test key, while
 * PatchDeps carries a gate that can report a running game. Later tests put a held lock, a second
 * process or a FIFO in the way of a change; the last one covers the patch lock alone, across
 * threads.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "client/saved_client.h"
#include "core/folders.h"
#include "core/prefs.h"
#include "patch/commands.h"
#include "patch/journal.h"
#include "patch/patch_lock.h"
#include "support/unprivileged.h"
#include "support/fake_clock.h"
#include "support/forked.h"
#include "support/signing.h"
#include "unit/patch/patch_test_fixture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

class PatchCommands : public test::PatchClientTest {
 protected:
  void SetUp() override {
    PatchClientTest::SetUp();
    ctx.folders.config_dir = dir / "config";
    ctx.folders.local_data_dir = dir / "local";
    ctx.clock = &clock;
    ctx.product.public_key = test::test_public_key();
    fs::create_directories(dir / "config");
  }

  // Overwrites the saved client, so a test can move from one folder to another by calling it
  // again. The folder itself need not exist.
  void remember_client(const fs::path& folder) const { dir.write("config/client.json", saved_client_to_json({folder.string()})); }

  // Cuts each line after its first space, which drops the leading time and leaves the message. A
  // line without a space stays whole, since npos + 1 wraps to 0, and a log that was never written
  // gives an empty list.
  std::vector<std::string> log_lines() const {
    std::ifstream in(dir / "local" / "logs" / "launcher.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

  PatchDeps deps(bool game_running = false) const { return PatchDeps{test::fake_client_gate(game_running), &system_patch_files()}; }
  Result<Json> install(const PatchDeps& with) { return install_patch(ctx, with, source.string()); }
  Result<Json> install() { return install(deps()); }
  Prefs prefs() const { return load_prefs(dir / "config"); }

  // Stands still at kSeconds, which makes installed_at and the backup folder's name predictable.
  // The context holds a pointer to it, so both must live as long as the test.
  test::FakeClock clock{std::chrono::seconds(kSeconds)};
  Context ctx;
};

TEST_F(PatchCommands, InstallStatusVerifyRemove) {
  remember_client(client);
  auto installed = install();
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ((*installed)["installed_at"], kSeconds);
  // The command's answer and the journal on disk must be the same JSON, byte for byte once
  // compacted.
  EXPECT_EQ(to_compact(*installed), serialize_patch_state(*load_patch_state(client)));
  EXPECT_EQ(*patch_status(ctx), *installed);
  EXPECT_EQ(verify_patch(ctx)->dump(), R"({"damaged":[],"unreadable":[]})");

  EXPECT_EQ(test::error_of(install()), "Патч уже установлен — сначала удали его");
  // The count covers undone records: two archives that replaced a client file and one that was
  // new.
  EXPECT_EQ(*uninstall_patch(ctx, deps()), 3u);
  EXPECT_EQ(test::diff_trees(original_game_files(), game_files()), "");
  EXPECT_EQ(*patch_status(ctx), Json(nullptr));
  EXPECT_EQ(test::error_of(uninstall_patch(ctx, deps())), "Патч Orvane Kell не установлен");
  // One line for each installation or removal tried, refused ones included; the status and verify
  // calls in between add none.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"patch installed", "patch install refused", "patch removed",
                                                   "patch remove failed"}));
}

TEST_F(PatchCommands, ClientGateTexts) {
  EXPECT_EQ(test::error_of(install()), "Сначала проверь папку клиента");
  EXPECT_EQ(test::error_of(uninstall_patch(ctx, deps())), "client folder not verified");
  EXPECT_EQ(test::error_of(patch_status(ctx)), "client folder not verified");
  // Without a remembered client nothing is logged, unlike the refusals below, where a folder is
  // known but does not pass.
  EXPECT_EQ(log_lines(), std::vector<std::string>{});

  test::TempDir other;
  // One build above the accepted 12340, so the folder is a real client and only its version is
  // refused.
  remember_client(test::write_client(other / "client", {}, "3.3.5.12341"));
  EXPECT_EQ(test::error_of(install()), "Нужен клиент 3.3.5a (сборка 12340), а найден 3.3.5.12341");
  remember_client(other / "gone");
  EXPECT_EQ(test::error_of(install()), "Папка клиента не проверена — выбери её заново");
  // Status does not repeat the gate's refusal: a remembered folder that is gone simply has no
  // patch.
  EXPECT_EQ(*patch_status(ctx), Json(nullptr));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"patch install refused", "patch install refused"}));

  // Maps the gate's internal error to the text for the player. In the second pair the version
  // prefix occurs twice, and the answer must still name only 3.3.0.12340.
  const std::pair<const char*, const char*> refusals[] = {
      {"unsupported client version unknown", "Нужен клиент 3.3.5a (сборка 12340), а найден unknown"},
      {"unsupported client version unsupported client version 3.3.0.12340",
       "Нужен клиент 3.3.5a (сборка 12340), а найден 3.3.0.12340"},
      {"Wow.exe not found", "Папка клиента не проверена — выбери её заново"},
      {"client folder is a link", "Папка клиента не проверена — выбери её заново"},
  };
  for (const auto& [gate, text] : refusals) EXPECT_EQ(client_gate_refusal(gate), text) << gate;
}

TEST_F(PatchCommands, DamagedJournalIsADeadEnd) {
  remember_client(client);
  // An unreadable journal is seen in two ways. Installation is stopped by the file's mere
  // presence, while status, removal and repair need its contents and answer as if no patch were
  // there.
  dir.write("client/OrvaneKell/patch-state.json", "{damaged");
  EXPECT_EQ(test::error_of(install()), "Патч уже установлен — сначала удали его");
  EXPECT_EQ(*patch_status(ctx), Json(nullptr));
  EXPECT_EQ(test::error_of(uninstall_patch(ctx, deps())), "Патч Orvane Kell не установлен");
  EXPECT_EQ(test::error_of(repair_patch(ctx, deps(), source.string())), "Патч Orvane Kell не установлен");
  // Nothing could be removed, hence 0, yet the switch succeeds and the preference is stored.
  EXPECT_EQ(*server_patches_set(ctx, deps(), false), 0u);
  EXPECT_TRUE(prefs().server_patches_off);
}

TEST_F(PatchCommands, Repair) {
  remember_client(client);
  ASSERT_TRUE(install().has_value());
  // With nothing damaged the repair answers 0 before it looks for the source folder, so a wrong
  // folder does no harm here. The same folder is refused below, once a file is missing.
  EXPECT_EQ(*repair_patch(ctx, deps(), (dir / "no such folder").string()), 0u);

  fs::remove(client / "Data" / "patch-c.mpq");
  EXPECT_EQ(verify_patch(ctx)->dump(), R"({"damaged":["data/patch-c.mpq"],"unreadable":[]})");
  // A file the player's rights keep from the launcher is named so, not as damaged.
  auto unreadable_check = [&] {
    fs::permissions(client / "Data" / "patch-a.mpq", fs::perms::none);
    auto checked = verify_patch(ctx);
    // The mode goes back before the lambda returns; otherwise the repair further down would meet a
    // file it may not read.
    fs::permissions(client / "Data" / "patch-a.mpq", fs::perms(0644));
    return checked ? checked->dump() : checked.error();
  };
  // Root reads files whatever their mode bits say, so the check has to run as a user they bind.
  EXPECT_EQ(test::run_unprivileged(dir.path(), unreadable_check),
            R"({"damaged":["data/patch-c.mpq"],"unreadable":["data/patch-a.mpq"]})");
  EXPECT_EQ(test::error_of(repair_patch(ctx, deps(), (dir / "no such folder").string())), "Папка патча не найдена");
  EXPECT_EQ(*repair_patch(ctx, deps(), source.string()), 1u);
  EXPECT_EQ(verify_patch(ctx)->dump(), R"({"damaged":[],"unreadable":[]})");

  PatchState state = *load_patch_state(client);
  // An unfinished journal makes no promise about its files: verification lists the three records
  // as damaged although their contents are intact, and repair refuses instead of re-placing them.
  state.complete = false;
  ASSERT_TRUE(save_patch_state(client, state));
  EXPECT_EQ(verify_patch(ctx)->at("damaged").size(), 3u);
  EXPECT_EQ(test::error_of(repair_patch(ctx, deps(), source.string())),
            "Установка патча не завершена — удали патч и поставь заново");
  // A repair that found nothing to do is logged as repaired too, which gives the second line.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"patch installed", "patch repaired", "patch repair refused",
                                                   "patch repaired", "patch repair refused"}));
}

TEST_F(PatchCommands, ServerPatchesSwitch) {
  EXPECT_EQ(test::error_of(server_patches_set(ctx, deps(), false)), "client folder not verified");
  // The refused switch must not have stored a preference, or the setting would change without its
  // removal.
  EXPECT_FALSE(fs::exists(dir / "config" / "prefs.json"));

  remember_client(dir / "gone");
  // The last argument means enabled, while the preference stores the opposite, server_patches_off.
  // A client folder that is gone does not block the switch in either direction, as there is
  // nothing to remove.
  EXPECT_EQ(*server_patches_set(ctx, deps(), true), 0u);
  EXPECT_FALSE(prefs().server_patches_off);
  EXPECT_EQ(*server_patches_set(ctx, deps(), false), 0u);
  EXPECT_TRUE(prefs().server_patches_off);

  remember_client(client);
  ASSERT_TRUE(install().has_value());
  // Switching off also removes the installed patch and answers with the number of records undone.
  EXPECT_EQ(*server_patches_set(ctx, deps(), false), 3u);
  EXPECT_EQ(test::diff_trees(original_game_files(), game_files()), "");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"server patches enabled", "server patches removed", "patch installed",
                                                   "server patches removed"}));
}

TEST_F(PatchCommands, RunningGameRefusesEveryChange) {
  remember_client(client);
  EXPECT_EQ(test::error_of(install(deps(true))), "Не удалось заменить файл — закрой игру и попробуй снова");
  // Compares with the whole tree taken before the attempt, so a backup or journal left by the
  // refused installation would show up.
  EXPECT_EQ(test::diff_trees(original, test::snapshot_tree(client)), "");

  ASSERT_TRUE(install().has_value());
  const auto installed = test::snapshot_tree(client);
  EXPECT_EQ(test::error_of(uninstall_patch(ctx, deps(true))), "Не удалось заменить файл — закрой игру и попробуй снова");
  EXPECT_EQ(test::error_of(server_patches_set(ctx, deps(true), false)),
            "Не удалось заменить файл — закрой игру и попробуй снова");
  // The removal comes first and the preference after it: when the removal is refused, the switch
  // stays on.
  EXPECT_FALSE(prefs().server_patches_off);
  EXPECT_EQ(*repair_patch(ctx, deps(true), source.string()), 0u);  // nothing to re-place
  dir.write("client/Data/patch-a.mpq", "changed");
  // Taken after the archive is changed, so that the comparison proves the refused repair left the
  // damaged file alone.
  const auto damaged = test::snapshot_tree(client);
  EXPECT_EQ(test::error_of(repair_patch(ctx, deps(true), source.string())),
            "Не удалось заменить файл — закрой игру и попробуй снова");
  EXPECT_EQ(test::diff_trees(damaged, test::snapshot_tree(client)), "");
  // Switching on only stores the preference, so a running game does not matter.
  EXPECT_EQ(*server_patches_set(ctx, deps(true), true), 0u);
}

TEST_F(PatchCommands, AHeldPatchLockRefusesAtOnce) {
  remember_client(client);
  // Held by the test itself for the calls below. They must answer busy at once, since waiting for
  // this lock on the same thread would never end.
  auto held = PatchLock::try_take();
  ASSERT_TRUE(held.has_value());
  const std::string busy = "Идёт другое скачивание — подожди";
  EXPECT_EQ(test::error_of(install()), busy);
  EXPECT_EQ(test::error_of(uninstall_patch(ctx, deps())), busy);
  EXPECT_EQ(test::error_of(repair_patch(ctx, deps(), source.string())), busy);
  EXPECT_EQ(test::error_of(server_patches_set(ctx, deps(), false)), busy);
  EXPECT_EQ(*server_patches_set(ctx, deps(), true), 0u);  // touches no client
  EXPECT_EQ(*patch_status(ctx), Json(nullptr));          // reads only
  EXPECT_EQ(test::diff_trees(original, test::snapshot_tree(client)), "");
  // Releases the lock; the installation that follows shows that the refusals left nothing behind
  // that blocks it.
  held.reset();
  EXPECT_TRUE(install().has_value());
}

// Another launcher process that holds the client (the shell is not single-instance).
TEST_F(PatchCommands, AnotherProcessHoldingTheClientRefusesEveryChange) {
  remember_client(client);
  ASSERT_TRUE(install().has_value());
  dir.write("client/Data/patch-a.mpq", "damaged");  // so that a repair would have work
  const auto before = test::snapshot_tree(client);
  test::ForkedHolder other_process([&] {
    // Static, so that the lock outlives this lambda: a local one would be released on return,
    // before the parent has tried anything.
    static std::optional<ClientFilesLock> held;
    auto lock = ClientFilesLock::try_take(client);
    if (lock) held.emplace(std::move(*lock));
    return held.has_value();
  });
  ASSERT_TRUE(other_process.ready());
  struct Case {
    const char* what;
    std::function<std::string()> run;
  };
  // Each call runs in the parent while the child holds the client. The player sees the same busy
  // text as for a patch lock held in this process.
  const Case cases[] = {
      {"install", [&] { return test::error_of(install()); }},
      {"repair", [&] { return test::error_of(repair_patch(ctx, deps(), source.string())); }},
      {"removal", [&] { return test::error_of(uninstall_patch(ctx, deps())); }},
      {"server patches off", [&] { return test::error_of(server_patches_set(ctx, deps(), false)); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), "Идёт другое скачивание — подожди") << c.what;
  EXPECT_EQ(test::diff_trees(before, test::snapshot_tree(client)), "");
  EXPECT_FALSE(prefs().server_patches_off);
  other_process.release();
  // One file is still damaged, so the answer 1 shows that the lock was the sole obstacle.
  EXPECT_EQ(*repair_patch(ctx, deps(), source.string()), 1u);
}

// A FIFO where the patch engine expects a file is refused at once, not waited
// on for ever while the patch lock is held.
TEST_F(PatchCommands, FifosInPlaceOfFilesAreRefusedWithoutHanging) {
  remember_client(client);
  // The path the installation gives its copy of patch-a, for example
  // OrvaneKell/backup-1700000000/patch-a.mpq; the fixed clock makes it known in advance.
  const std::string backup = "OrvaneKell/backup-" + std::to_string(kSeconds) + "/patch-a.mpq";
  struct Case {
    const char* where;
    bool installed_first;  // the FIFO replaces a file of an installed patch; removal meets it
    std::string fifo;
    std::string expected;
  };
  const Case cases[] = {
      {"journal's temporary name", false, "OrvaneKell/patch-state.tmp",
       "Не удалось сохранить состояние патча. Изменения отменены."},
      {"an archive to replace", false, "Data/patch-a.mpq", "Файл клиента — ссылка или папка, установка отменена"},
      {"a backup copy", true, backup, "Не все файлы удалось вернуть — копии лежат в папке OrvaneKell клиента"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    if (c.installed_first) {
      ASSERT_TRUE(install().has_value());
    }
    // Before the first installation the client may lack the service folder, and mkfifo creates no
    // parents. It also fails on an existing name, hence the removal on the next line.
    fs::create_directories((client / c.fifo).parent_path());
    fs::remove(client / c.fifo);
    ASSERT_EQ(::mkfifo((client / c.fifo).c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer comes. In a child with a ten second limit
    // such a hang becomes an empty answer instead of a stuck test run.
    auto answer = test::run_forked(
        [&] {
          std::string error = c.installed_first ? test::error_of(uninstall_patch(ctx, deps())) : test::error_of(install());
          // Tries both locks in the child that met the FIFO, as a refusal must release them on its
          // way out. The two temporaries let go again at the end of the statement.
          bool free = PatchLock::try_take().has_value() && ClientFilesLock::try_take(client).has_value();
          return error + (free ? "" : " (lock still held)");
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(answer.has_value()) << "hung";
    EXPECT_EQ(*answer, c.expected);
    EXPECT_EQ(fs::exists(patch_state_path(client)), c.installed_first) << "a failed removal keeps its journal";
    fs::remove(client / c.fifo);
    if (c.installed_first) {
      // With the real copy back in place, a second removal can finish from the journal the failed
      // one kept.
      dir.write("client/" + c.fifo, "original a");  // the backup as it was
      EXPECT_EQ(test::error_of(uninstall_patch(ctx, deps())), "<ok>");
    } else {
      dir.write("client/Data/patch-a.mpq", "original a");
    }
    EXPECT_EQ(test::diff_trees(original_game_files(), game_files()), "");
  }
}

// Two launcher processes installing into one client at once: exactly one
// installs, the other is refused, and every file is its old or its new self.
TEST_F(PatchCommands, TwoProcessesInstallingAtOnce) {
  remember_client(client);
  ASSERT_TRUE(install().has_value());
  const auto installed = game_files();
  // The first installation only supplies the reference tree; the rounds start from an unpatched
  // client.
  ASSERT_TRUE(uninstall_patch(ctx, deps()).has_value());
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    auto answers = test::run_forked_race(2, [&] { return test::error_of(install()); });
    const auto& first = answers[0];
    const auto& second = answers[1];
    ASSERT_TRUE(first && second);
    // The loser either meets the lock while the winner works, or comes after it and finds the
    // finished journal. Timing decides which, so both texts are accepted.
    const std::set<std::string> refusals = {"Идёт другое скачивание — подожди", "Патч уже установлен — сначала удали его"};
    EXPECT_EQ((*first == "<ok>") + (*second == "<ok>"), 1) << *first << " / " << *second;
    EXPECT_TRUE(refusals.contains(*first == "<ok>" ? *second : *first));
    EXPECT_EQ(test::diff_trees(installed, game_files()), "");
    // Brings the client back for the next round and shows that the winner's journal was whole.
    ASSERT_EQ(test::error_of(uninstall_patch(ctx, deps())), "<ok>");
    EXPECT_EQ(test::diff_trees(original_game_files(), game_files()), "");
  }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(PatchLockTest, OneHolderAcrossThreads) {
  std::optional<PatchLock> held;
  // The lock is taken on a thread that has ended by the next line, yet it stays taken: it belongs
  // to the PatchLock object, not to the thread.
  std::thread([&] { held = PatchLock::try_take(); }).join();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(PatchLock::try_take().has_value());
  EXPECT_EQ(test::error_of(take_patch_lock_or_refuse()), "Идёт другое скачивание — подожди");

  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    PatchLock lock = PatchLock::take();
    taken = true;
  });
  // Holds whether or not the waiter has started, because take() cannot return while held is set.
  EXPECT_FALSE(taken.load());
  // Releases from another thread than the one that took the lock, and lets the waiter through;
  // without it the join would never return.
  held.reset();
  waiter.join();
  EXPECT_TRUE(taken.load());
  // The waiter's lock was local to its lambda, so it is free again once the thread is joined.
  EXPECT_TRUE(PatchLock::try_take().has_value());
}

}  // namespace
}  // namespace orvane
