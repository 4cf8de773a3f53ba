// The online update commands as the page calls them, against the product
// site's download folder over HTTPS with a test CA.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "core/clock.h"
#include "net/download_state.h"
#include "update/update_lock.h"
#include "support/fake_clock.h"
#include "support/forked.h"
#include "support/handed_thread.h"
#include "support/inline_command_env.h"
#include "support/temp_dir.h"
#include "support/update_site.h"

namespace orvane {
namespace {

using test::PublishedBuild;
using test::UpdateSite;

// A pool that drops every job unstarted, as one that is shutting down does.
// Runs the command's task (which waits on this pool) and drops the work that
// the task hands over.
struct DroppingPool final : BlockingPool {
  int jobs = 0;
  void run(std::function<void()> job) override {
    // The counter moves on before the job is called, so work posted from inside the first job
    // already sees 1 and is dropped. One pool therefore serves one command call: a second call on
    // it would not even start its task.
    if (jobs++ == 0) job();
  }
};

namespace fs = std::filesystem;

const std::string kOldBuild = "#!/bin/sh\necho old launcher build\n";
const std::string kInstalled = "online update installed";
const std::string kRefused = "online update refused";

// Builds the answer of a failed command, an object whose single key "err" holds the text for the
// page.
Json refused(std::string_view text) { return Json{{"err", std::string(text)}}; }

class UpdateOnlineCommands : public testing::Test {
 protected:
  void SetUp() override {
    // The flags and the progress are process-wide, so a test that ends early could leave BUSY_FLAG
    // set and the next apply would be refused as already running. They are reset on both sides of
    // each test for that reason.
    reset_shared_state();
    ctx.product = site.product();
    // This is the version the commands take as running. The default published build is 0.3.0 and
    // so counts as newer; tests that need "nothing newer" publish 0.2.42.
    ctx.version = "0.2.42";
    ctx.clock = &clock;
    ctx.folders.config_dir = dir / "config";
    ctx.folders.local_data_dir = dir / "local";
    ctx.folders.exe_path = dir.write("bin/orvane-kell-launcher", kOldBuild);
    // The installed file has to be executable as well, and the install test checks the owner's
    // execute bit after the swap.
    std::filesystem::permissions(*ctx.folders.exe_path, std::filesystem::perms(0755));
  }
  void TearDown() override { reset_shared_state(); }

  static void reset_shared_state() {
    BUSY_FLAG = false;
    GAME_FIRST_FLAG = false;
    DOWNLOAD_PROGRESS.set(0, 0);
  }

  // Each call builds its own dispatcher and command table, so what a test changes in ctx between
  // two calls, such as another product or an exe_path that was reset, reaches the next call.
  Json call(const std::string& name, BlockingPool& pool) {
    Dispatcher dispatcher(CommandEnv{ctx, pool}, tasks);
    CommandTable table;
    register_update_online_commands(table);
    dispatcher.add(std::move(table));
    return test::call_command(dispatcher, name);
  }
  Json call(const std::string& name) { return call(name, blocking); }

  fs::path updates() const { return dir / "local" / "updates"; }
  std::string launcher_bytes() const { return test::read_file(*ctx.folders.exe_path); }
  // What the updates folder holds besides the kept copies and the state file.
  std::vector<std::string> staging_left() const {
    std::vector<std::string> left;
    // A directory_iterator throws on a missing folder, and a check or an early refusal may never
    // create it; no folder counts as nothing staged.
    if (!fs::exists(updates())) return left;
    for (const auto& entry : fs::directory_iterator(updates()))
      if (entry.path().filename().string().starts_with("online-")) left.push_back(entry.path().filename());
    return left;
  }
  std::vector<std::string> log_lines() const {
    std::ifstream in(dir / "local" / "logs" / "launcher.log");
    std::vector<std::string> lines;
    // Cuts the time stamp, which is everything up to the first space. A line without a space stays
    // whole, because npos + 1 wraps round to 0. A missing log file gives an empty list.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }
  // A refused apply: the answer, one log line, nothing staged, the old build in place.
  void expect_refused(const Json& answer, std::string_view text, const std::string& what, bool flag_given_back = true) {
    // Fits only a test with no successful install before it, since it asks for the old bytes in
    // place and for no state file. Pass false for flag_given_back when another thread may rightly
    // hold BUSY_FLAG by the time the answer is back.
    EXPECT_EQ(answer, refused(text)) << what;
    EXPECT_EQ(log_lines().back(), kRefused) << what;
    EXPECT_EQ(staging_left(), std::vector<std::string>{}) << what;
    EXPECT_EQ(launcher_bytes(), kOldBuild) << what;
    EXPECT_FALSE(fs::exists(updates() / "update-state.json")) << what;
    if (flag_given_back) {
      EXPECT_FALSE(BUSY_FLAG.load()) << what;
    }
  }

  // Declared first and so destroyed last: the folder outlives the members that may still refer to
  // paths in it. The clock likewise stands before ctx, which keeps a pointer to it.
  test::TempDir dir;
  test::FakeClock clock;
  UpdateSite site;
  Context ctx;
  PublishedBuild build;
  test::InlineTasks tasks;
  test::InlineBlocking blocking;
};

TEST_F(UpdateOnlineCommands, CheckAnswersTheVersionNullOrTheRefusal) {
  site.publish(build);
  EXPECT_EQ(call("update_online_check"), (Json{{"ok", "0.3.0"}}));
  build.version = "0.2.42";
  site.publish(build);
  EXPECT_EQ(call("update_online_check"), (Json{{"ok", nullptr}}));
  // The version goes back up so that the null answer for an equal version cannot hide the address
  // check. The address differs from a good one only by its query, which is enough for a refusal.
  build.version = "0.3.0";
  build.url = "https://update.orvane.test/download/orvane-kell-launcher?x";
  site.publish(build);
  EXPECT_EQ(call("update_online_check"), (Json{{"err", "Обновление указывает на чужой адрес — отклонено"}}));

  DroppingPool dropping;
  // The command's task runs, but the work it waits for is dropped. The call has to come back with
  // the interruption text instead of waiting for a result that nobody will deliver.
  EXPECT_EQ(call("update_online_check", dropping), (Json{{"err", "Проверка обновления прервалась"}}));
  EXPECT_FALSE(BUSY_FLAG.load()) << "the check takes no flag";
  EXPECT_FALSE(std::filesystem::exists(dir / "local")) << "and writes nothing";
}


// Another launcher process installs, rolls back or stages meanwhile: this
// one downloads, then finds the update lock held and stages nothing.
TEST_F(UpdateOnlineCommands, AnotherProcessUpdatingRefusesTheApplyBeforeTheStaging) {
  site.publish(build);
  {
    test::ForkedHolder other_process([&] {
      // Static, so that the lock lives on in the forked process after the lambda has returned. A
      // local variable would release it at the return, and the apply below would find it free.
      static std::optional<UpdateLock> held;
      auto lock = UpdateLock::try_take(updates());
      if (lock) held.emplace(std::move(*lock));
      return held.has_value();
    });
    ASSERT_TRUE(other_process.ready());
    expect_refused(call("update_online_apply"), kUpdateBusy, "another process holds the update");
  }
  // The holder is gone with its block, so the same build now installs. This shows that the refusal
  // came from the lock alone and left nothing behind that blocks a later try.
  const Json answer = call("update_online_apply");
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(launcher_bytes(), build.executable);
}

TEST_F(UpdateOnlineCommands, ApplyInstallsThePublishedBuildAndRemovesTheStaging) {
  site.publish(build);
  const Json answer = call("update_online_apply");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["installed_version"], "0.3.0");
  EXPECT_EQ(answer["ok"]["previous_version"], "0.2.42");
  EXPECT_EQ(launcher_bytes(), build.executable);
  // The mask leaves just the owner's execute bit to compare, so the other permission bits are not
  // judged here.
  EXPECT_EQ(fs::status(*ctx.folders.exe_path).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The answer names the kept copy by its path, and that file has to hold the bytes of the build
  // that was replaced.
  EXPECT_EQ(test::read_file(answer["ok"]["backup"].get<std::string>()), kOldBuild);
  EXPECT_TRUE(fs::exists(updates() / "update-state.json"));
  EXPECT_EQ(staging_left(), std::vector<std::string>{});
  EXPECT_EQ(log_lines(), std::vector<std::string>{kInstalled});
  EXPECT_FALSE(BUSY_FLAG.load());
  EXPECT_EQ(site.request_count("launcher-update.json"), 1u) << "fetched anew by the apply itself";

  // The new build is not what this process runs: a second install waits for the restart.
  build.version = "0.4.0";
  // 0.4.0 is above both the running 0.2.42 and the installed 0.3.0, so the refusal below cannot
  // come from comparing versions.
  site.publish(build);
  const Json again = call("update_online_apply");
  EXPECT_EQ(again, refused("Обновление уже установлено — перезапусти лаунчер"));
  EXPECT_EQ(staging_left(), std::vector<std::string>{});
}

TEST_F(UpdateOnlineCommands, TheSameVersionIsNullForTheCheckAndTheRefusalForTheApply) {
  build.version = "0.2.42";
  site.publish(build);
  EXPECT_EQ(call("update_online_check"), (Json{{"ok", nullptr}}));
  expect_refused(call("update_online_apply"), "У тебя уже эта или более новая версия лаунчера", "equal version");
  EXPECT_EQ(log_lines(), std::vector<std::string>{kRefused}) << "the check logs nothing";
}

TEST_F(UpdateOnlineCommands, ForeignAddressesAndServerFailuresStageNothing) {
  const std::string base = "https://update.orvane.test/download/";
  // Three near misses: a trailing slash, a query, and the right path and file name on another
  // host. All get the same answer, so an address on the right host is not enough by itself.
  for (const std::string& url : {base + build.file + "/", base + build.file + "?v=1", "https://evil.test/download/" + build.file}) {
    PublishedBuild foreign = build;
    foreign.url = url;
    site.publish(foreign);
    expect_refused(call("update_online_apply"), "Обновление указывает на чужой адрес — отклонено", url);
  }
  // Publishes the good address again, so the address check passes and the failures below come from
  // the request for the build itself.
  site.publish(build);
  test::ScriptedResponse moved = test::ScriptedResponse::with_status(302);
  // The redirect stays inside the download folder and is still refused. The count of 0 for
  // "elsewhere" at the end proves that it was not followed.
  moved.headers = {{"Location", base + "elsewhere"}};
  const std::pair<test::ScriptedResponse, std::string> failures[] = {
      {test::ScriptedResponse::with_status(404), "На сервере такого файла нет."},
      {test::ScriptedResponse::with_status(500), "Сервер обновлений не отдал файл. Попробуй позже."},
      {moved, "Сервер обновлений не отдал файл. Попробуй позже."},
  };
  for (const auto& [response, text] : failures) {
    site.serve(build.file, response);
    expect_refused(call("update_online_apply"), text, text);
  }
  EXPECT_EQ(site.request_count("elsewhere"), 0u);
}

TEST_F(UpdateOnlineCommands, UntrustedOrWrongHostCertificatesStageNothing) {
  site.publish(build);
  ctx.product = site.product_trusting_another_authority();
  expect_refused(call("update_online_apply"), "Нет связи с сервером обновлений. Попробуй позже.", "untrusted");

  UpdateSite wrong_host("other.orvane.test");
  wrong_host.publish(build);
  ctx.product = wrong_host.product();
  expect_refused(call("update_online_apply"), "Нет связи с сервером обновлений. Попробуй позже.", "wrong host");
  // A sum of 0 means that neither server was asked for the build: both tries ended before the
  // download.
  EXPECT_EQ(site.request_count(build.file) + wrong_host.request_count(build.file), 0u);
}

TEST_F(UpdateOnlineCommands, AWaitingPatchSyncMakesASlowDownloadGiveUp) {
  build.executable = std::string(400'000, 'N');
  site.publish(build);
  SystemClock real_clock;
  // Stands before patch_sync so that it is destroyed after the thread object; the thread writes
  // the guard into it through a reference.
  std::optional<BusyFlagGuard> patch_run;
  test::HandedThread patch_sync;
  test::ScriptedResponse slow = test::ScriptedResponse::with_body(build.executable, 50'000);
  slow.between_chunks = [&](std::size_t index) {
    // The patch synchronisation starts (once, also when the body is asked for
    // again) and waits for the download right.
    if (index != 1 || !patch_sync.start_once([&] { patch_run.emplace(wait_for_busy_flag(real_clock)); })) return;
    // Holds the body back for up to 500 × 10 ms = 5 s, until the waiting thread has raised
    // GAME_FIRST_FLAG. The body has 400,000 / 50,000 = 8 chunks, so much of it is still to come
    // when the download can notice the flag.
    for (int i = 0; i < 500 && !GAME_FIRST_FLAG.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  site.serve(build.file, slow);

  // The waiting synchronisation may take the flag at once: it is checked below.
  expect_refused(call("update_online_apply"), "Обновление лаунчера отложено — сначала игра", "patch sync waiting", false);
  // The join has to come before patch_run is read, because the other thread fills it.
  ASSERT_TRUE(patch_sync.join()) << "the synchronisation never started";
  ASSERT_TRUE(patch_run.has_value());
  EXPECT_TRUE(patch_run->taken()) << "the synchronisation gets the download right once the update gave it back";
  EXPECT_TRUE(BUSY_FLAG.load());
  patch_run->release_busy_flag();
}

TEST_F(UpdateOnlineCommands, ASecondApplyWhileOneDownloadsIsRefusedAtOnce) {
  build.executable = std::string(200'000, 'C');
  site.publish(build);
  Json second;
  bool busy_during = false;
  test::ScriptedResponse slow = test::ScriptedResponse::with_body(build.executable, 50'000);
  slow.between_chunks = [&](std::size_t index) {
    if (index != 0) return;
    // Called while the first apply is in the middle of its body, which does not go on until this
    // callback returns. A second apply that waited for the flag instead of refusing would hold up
    // both.
    second = call("update_online_apply");
    busy_during = BUSY_FLAG.load();
  };
  site.serve(build.file, slow);

  const Json first = call("update_online_apply");
  EXPECT_EQ(second, refused("Обновление уже скачивается — подожди"));
  EXPECT_TRUE(busy_during) << "the refused call leaves the flag to the running one";
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(launcher_bytes(), build.executable);
  EXPECT_EQ(log_lines(), std::vector<std::string>{kInstalled}) << "the refused call logs nothing";
  EXPECT_FALSE(BUSY_FLAG.load());
}

TEST_F(UpdateOnlineCommands, AnApplyThatIsNeverRunAnswersTheInterruptionAndGivesTheFlagBack) {
  site.publish(build);
  DroppingPool dropping;
  // The apply takes the flag before its work is handed over, so dropping the work must also give
  // the flag back, or later updates would stay refused.
  EXPECT_EQ(call("update_online_apply", dropping), refused("Обновление прервалось — прежняя версия оставлена"));
  EXPECT_EQ(log_lines(), std::vector<std::string>{});
  EXPECT_FALSE(BUSY_FLAG.load());

  ctx.folders.exe_path.reset();
  // Checked by hand and not with expect_refused, which reads the launcher through exe_path and
  // needs it to be set.
  EXPECT_EQ(call("update_online_apply"), refused("Не удалось найти файл лаунчера"));
  EXPECT_FALSE(BUSY_FLAG.load());
}

}  // namespace
}  // namespace orvane
