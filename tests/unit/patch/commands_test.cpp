#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <thread>

#include "client/saved_client.h"
#include "core/folders.h"
#include "core/prefs.h"
#include "patch/commands.h"
#include "patch/journal.h"
#include "patch/patch_lock.h"
#include "support/fake_clock.h"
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

  void remember_client(const fs::path& folder) const { dir.write("config/client.json", saved_client_to_json({folder.string()})); }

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

  test::FakeClock clock{std::chrono::seconds(kSeconds)};
  Context ctx;
};

TEST_F(PatchCommands, InstallStatusVerifyRemove) {
  remember_client(client);
  auto installed = install();
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ((*installed)["installed_at"], kSeconds);
  EXPECT_EQ(to_compact(*installed), serialize_patch_state(*load_patch_state(client)));
  EXPECT_EQ(*patch_status(ctx), *installed);
  EXPECT_EQ(*verify_patch(ctx), std::vector<std::string>{});

  EXPECT_EQ(test::error_of(install()), "Патч уже установлен — сначала удали его");
  EXPECT_EQ(*uninstall_patch(ctx, deps()), 3u);
  EXPECT_EQ(test::diff_trees(original_game_files(), game_files()), "");
  EXPECT_EQ(*patch_status(ctx), Json(nullptr));
  EXPECT_EQ(test::error_of(uninstall_patch(ctx, deps())), "Патч Orvane Kell не установлен");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"patch installed", "patch install refused", "patch removed",
                                                   "patch remove failed"}));
}

TEST_F(PatchCommands, ClientGateTexts) {
  EXPECT_EQ(test::error_of(install()), "Сначала проверь папку клиента");
  EXPECT_EQ(test::error_of(uninstall_patch(ctx, deps())), "client folder not verified");
  EXPECT_EQ(test::error_of(patch_status(ctx)), "client folder not verified");
  EXPECT_EQ(log_lines(), std::vector<std::string>{});

  test::TempDir other;
  remember_client(test::write_client(other / "client", {}, "3.3.5.12341"));
  EXPECT_EQ(test::error_of(install()), "Нужен клиент 3.3.5a (сборка 12340), а найден 3.3.5.12341");
  remember_client(other / "gone");
  EXPECT_EQ(test::error_of(install()), "Папка клиента не проверена — выбери её заново");
  EXPECT_EQ(*patch_status(ctx), Json(nullptr));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"patch install refused", "patch install refused"}));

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
  dir.write("client/OrvaneKell/patch-state.json", "{damaged");
  EXPECT_EQ(test::error_of(install()), "Патч уже установлен — сначала удали его");
  EXPECT_EQ(*patch_status(ctx), Json(nullptr));
  EXPECT_EQ(test::error_of(uninstall_patch(ctx, deps())), "Патч Orvane Kell не установлен");
  EXPECT_EQ(test::error_of(repair_patch(ctx, deps(), source.string())), "Патч Orvane Kell не установлен");
  EXPECT_EQ(*server_patches_set(ctx, deps(), false), 0u);
  EXPECT_TRUE(prefs().server_patches_off);
}

TEST_F(PatchCommands, Repair) {
  remember_client(client);
  ASSERT_TRUE(install().has_value());
  EXPECT_EQ(*repair_patch(ctx, deps(), (dir / "no such folder").string()), 0u);

  fs::remove(client / "Data" / "patch-c.mpq");
  EXPECT_EQ(*verify_patch(ctx), std::vector<std::string>{"data/patch-c.mpq"});
  EXPECT_EQ(test::error_of(repair_patch(ctx, deps(), (dir / "no such folder").string())), "Папка патча не найдена");
  EXPECT_EQ(*repair_patch(ctx, deps(), source.string()), 1u);
  EXPECT_EQ(*verify_patch(ctx), std::vector<std::string>{});

  PatchState state = *load_patch_state(client);
  state.complete = false;
  ASSERT_TRUE(save_patch_state(client, state));
  EXPECT_EQ(verify_patch(ctx)->size(), 3u);
  EXPECT_EQ(test::error_of(repair_patch(ctx, deps(), source.string())),
            "Установка патча не завершена — удали патч и поставь заново");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"patch installed", "patch repaired", "patch repair refused",
                                                   "patch repaired", "patch repair refused"}));
}

TEST_F(PatchCommands, ServerPatchesSwitch) {
  EXPECT_EQ(test::error_of(server_patches_set(ctx, deps(), false)), "client folder not verified");
  EXPECT_FALSE(fs::exists(dir / "config" / "prefs.json"));

  remember_client(dir / "gone");
  EXPECT_EQ(*server_patches_set(ctx, deps(), true), 0u);
  EXPECT_FALSE(prefs().server_patches_off);
  EXPECT_EQ(*server_patches_set(ctx, deps(), false), 0u);
  EXPECT_TRUE(prefs().server_patches_off);

  remember_client(client);
  ASSERT_TRUE(install().has_value());
  EXPECT_EQ(*server_patches_set(ctx, deps(), false), 3u);
  EXPECT_EQ(test::diff_trees(original_game_files(), game_files()), "");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"server patches enabled", "server patches removed", "patch installed",
                                                   "server patches removed"}));
}

TEST_F(PatchCommands, RunningGameRefusesEveryChange) {
  remember_client(client);
  EXPECT_EQ(test::error_of(install(deps(true))), "Не удалось заменить файл — закрой игру и попробуй снова");
  EXPECT_EQ(test::diff_trees(original, test::snapshot_tree(client)), "");

  ASSERT_TRUE(install().has_value());
  const auto installed = test::snapshot_tree(client);
  EXPECT_EQ(test::error_of(uninstall_patch(ctx, deps(true))), "Не удалось заменить файл — закрой игру и попробуй снова");
  EXPECT_EQ(test::error_of(server_patches_set(ctx, deps(true), false)),
            "Не удалось заменить файл — закрой игру и попробуй снова");
  EXPECT_FALSE(prefs().server_patches_off);
  EXPECT_EQ(*repair_patch(ctx, deps(true), source.string()), 0u);  // nothing to re-place
  dir.write("client/Data/patch-a.mpq", "changed");
  const auto damaged = test::snapshot_tree(client);
  EXPECT_EQ(test::error_of(repair_patch(ctx, deps(true), source.string())),
            "Не удалось заменить файл — закрой игру и попробуй снова");
  EXPECT_EQ(test::diff_trees(damaged, test::snapshot_tree(client)), "");
  EXPECT_EQ(*server_patches_set(ctx, deps(true), true), 0u);
}

TEST_F(PatchCommands, AHeldPatchLockRefusesAtOnce) {
  remember_client(client);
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
  held.reset();
  EXPECT_TRUE(install().has_value());
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(PatchLockTest, OneHolderAcrossThreads) {
  std::optional<PatchLock> held;
  std::thread([&] { held = PatchLock::try_take(); }).join();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(PatchLock::try_take().has_value());
  EXPECT_EQ(test::error_of(take_patch_lock_or_refuse()), "Идёт другое скачивание — подожди");

  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    PatchLock lock = PatchLock::take();
    taken = true;
  });
  EXPECT_FALSE(taken.load());
  held.reset();
  waiter.join();
  EXPECT_TRUE(taken.load());
  EXPECT_TRUE(PatchLock::try_take().has_value());
}

}  // namespace
}  // namespace orvane
