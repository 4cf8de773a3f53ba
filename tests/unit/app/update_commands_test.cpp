// The local update commands and the relaunch, as the page calls them: through
// the dispatcher, over a launcher installed in a temporary folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "client/launch.h"
#include "core/json.h"
#include "support/fake_clock.h"
#include "support/fake_shell.h"
#include "support/forked.h"
#include "support/inline_command_env.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "unit/update/update_fixture.h"
#include "update/relaunch.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Each test drives the commands as the page would, by name and JSON through the dispatcher, over a
// launcher made of plain files in a temporary folder. The commands work on this same ctx, so a
// test can change its arguments, folders or fakes between two calls and the next call sees the
// change.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  // The dispatcher is bound to ctx while ctx is still empty; the body then fills it in. That works
  // because the commands look at ctx when they are called, not when they are registered.
  UpdateCommandsTest() : dispatcher(CommandEnv{ctx, blocking}, tasks) {
    ctx.version = "0.2.42";
    ctx.folders.config_dir = dir / "config";
    ctx.folders.local_data_dir = dir / "data";
    ctx.folders.exe_path = dir.write("bin/orvane-kell-launcher", kOldBuild);
    // The executable bit matters for the relaunch: AFailedStartKeepsTheMarkerAndThisProcess takes
    // it away to make the start fail.
    fs::permissions(*ctx.folders.exe_path, fs::perms(0755));
    ctx.product.public_key = test::test_public_key();
    ctx.clock = &clock;
    ctx.processes = &processes;
    ctx.shell = &shell;
    CommandTable table;
    register_update_commands(table);
    dispatcher.add(table);
  }

  // The reply is an object with one key: "ok" with the result or "err" with the text shown to the
  // user.
  Json call(const std::string& name, Json args = Json::object()) {
    return test::call_command(dispatcher, name, std::move(args));
  }
  // The version is part of the folder name, so one test can hold several updates side by side. The
  // default, 0.3.0, is newer than the running 0.2.42.
  fs::path update_folder(std::string_view version = "0.3.0") {
    return test::write_update_folder(dir / ("update-" + std::string(version)), kNewBuild, version);
  }
  // A log file that was never created reads as empty, so comparing with "" also covers a command
  // that never opened the log. The path comes from dir rather than ctx, so it still works after a
  // test resets local_data_dir.
  std::string log() const {
    fs::path path = dir / "data" / "logs" / "launcher.log";
    return fs::exists(path) ? read_file(path) : "";
  }
  fs::path updates() const { return dir / "data" / "updates"; }

  // The constructor writes kOldBuild into dir, so both must stay declared before anything that
  // needs the finished folder. The texts differ so that reading the launcher file tells which
  // build is in place.
  const std::string kOldBuild = "old launcher build";
  const std::string kNewBuild = "new launcher build";
  test::TempDir dir;
  test::FakeClock clock;
  test::GameCheck processes;
  test::FakeShell shell;
  Context ctx;
  test::InlineBlocking blocking;
  test::InlineTasks tasks;
  // Declared last on purpose: members are built in this order and destroyed in reverse, so ctx,
  // blocking and tasks exist for as long as the dispatcher that was given them.
  Dispatcher dispatcher;
};

TEST_F(UpdateCommandsTest, CheckInstallStatusAndRollBack) {
  EXPECT_EQ(call("update_status"), (Json{{"ok", Json::array({"0.2.42", nullptr})}}));
  fs::path folder = update_folder();
  EXPECT_EQ(call("update_check", {{"source", folder.string()}}), (Json{{"ok", "0.3.0"}}));
  EXPECT_EQ(log(), "");

  Json applied = call("update_apply", {{"source", folder.string()}});
  ASSERT_TRUE(applied.contains("ok")) << applied.dump();
  // Compared as text, which pins the order of the keys as well as the values. The time is the fake
  // clock's, and the hash is that of the old build, which is what the backup holds.
  EXPECT_EQ(to_compact(applied["ok"]),
            R"({"installed_version":"0.3.0","previous_version":"0.2.42","backup":")" +
                (updates() / "previous-0.2.42").string() + R"(","backup_sha256":")" + sha256_hex(kOldBuild) +
                R"(","installed_at":1700000000})");
  EXPECT_EQ(read_file(*ctx.folders.exe_path), kNewBuild);
  // The first element is the version of the running process, so it stays 0.2.42 after the install;
  // only the second, the install record, changes.
  EXPECT_EQ(call("update_status"), (Json{{"ok", Json::array({"0.2.42", applied["ok"]})}}));

  // A rollback uses up the record: the old build is back in place, a second rollback finds nothing
  // to return to, and the status has null again.
  EXPECT_EQ(call("update_rollback"), (Json{{"ok", "0.2.42"}}));
  EXPECT_EQ(read_file(*ctx.folders.exe_path), kOldBuild);
  EXPECT_EQ(call("update_rollback"), (Json{{"err", "Нет предыдущей версии для отката"}}));
  EXPECT_EQ(call("update_status"), (Json{{"ok", Json::array({"0.2.42", nullptr})}}));
  EXPECT_EQ(log(), "1700000000 update installed\n1700000000 update rolled back\n1700000000 update rollback failed\n");
}

TEST_F(UpdateCommandsTest, RefusalsAndTheirLogLines) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
    std::string log_line;  // empty: none
  };
  // Bad arguments and a failed check leave no log line, while a refused install or rollback leaves
  // one. The 0.2.42 folder shows that an equal version is refused, not only an older one.
  const std::vector<Case> cases = {
      {"update_apply", Json::object(),
       "invalid args `source` for command `update_apply`: command update_apply missing required key source", ""},
      {"update_check", {{"source", 5}},
       "invalid args `source` for command `update_check`: invalid type: integer `5`, expected a string", ""},
      {"update_check", {{"source", (dir / "nowhere").string()}}, "Папка обновления не найдена", ""},
      {"update_apply", {{"source", "https://example.test/update"}},
       "Обновление ставится только из папки на этом компьютере", "update refused"},
      {"update_apply", {{"source", update_folder("0.2.42").string()}}, "У тебя уже эта или более новая версия лаунчера",
       "update refused"},
      {"update_rollback", Json::object(), "Нет предыдущей версии для отката", "update rollback failed"},
  };
  // The cases share one launcher and one log, so each compares with the log as it was just before
  // its call. The launcher file must still be the old build after every refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    std::string before = log();
    EXPECT_EQ(call(c.command, c.args), (Json{{"err", c.error}}));
    EXPECT_EQ(log(), before + (c.log_line.empty() ? "" : "1700000000 " + c.log_line + "\n"));
    EXPECT_EQ(read_file(*ctx.folders.exe_path), kOldBuild);
  }
}

// One thing is missing at a time: first the launcher's path with the data folder present, then the
// reverse. The empty log at the end shows that even the first pair, which had a folder to log to,
// wrote nothing.
TEST_F(UpdateCommandsTest, WithoutTheLauncherOrItsDataFolder) {
  fs::path folder = update_folder();
  ctx.folders.exe_path.reset();
  EXPECT_EQ(call("update_apply", {{"source", folder.string()}}), (Json{{"err", "Не удалось найти файл лаунчера"}}));
  EXPECT_EQ(call("update_rollback"), (Json{{"err", "Не удалось найти файл лаунчера"}}));
  ctx.folders.exe_path = dir / "bin" / "orvane-kell-launcher";
  ctx.folders.local_data_dir.reset();
  for (const char* command : {"update_status", "update_rollback", "update_relaunch"})
    EXPECT_EQ(call(command), (Json{{"err", "Нет доступа к папке данных лаунчера"}})) << command;
  EXPECT_EQ(log(), "");
}

TEST_F(UpdateCommandsTest, AfterUpdateVersion) {
  ctx.args = {"/bin/orvane-kell-launcher"};
  EXPECT_EQ(call("update_after_version"), (Json{{"ok", nullptr}}));
  // The bare form without "=" is skipped, and an empty value still counts as an answer: "" and not
  // null.
  ctx.args = {"/bin/orvane-kell-launcher", "--after-update", "--after-update="};
  EXPECT_EQ(call("update_after_version"), (Json{{"ok", ""}}));
  ctx.args = {"/bin/orvane-kell-launcher", "--after-update=0.3.0", "--after-update=0.4.0"};
  EXPECT_EQ(call("update_after_version"), (Json{{"ok", "0.3.0"}}));
}

TEST_F(UpdateCommandsTest, RelaunchRefusals) {
  const std::string game = "Игра запущена — новая версия лаунчера включится при следующем запуске.";
  const std::string not_installed = "Обновление не установлено — перезапуск не нужен";
  EXPECT_EQ(call("update_relaunch"), (Json{{"err", not_installed}}));
  // Nothing is installed at this point, yet the answer is about the game: that check comes before
  // the one for an installed update.
  processes.game_running = true;
  EXPECT_EQ(call("update_relaunch"), (Json{{"err", game}}));
  processes.game_running = false;
  // This counter is shared by the whole process, so it must be taken back down or later tests
  // would see a running client.
  RUNNING_CLIENTS.fetch_add(1);
  EXPECT_EQ(call("update_relaunch"), (Json{{"err", game}}));
  RUNNING_CLIENTS.fetch_sub(1);

  ASSERT_TRUE(call("update_apply", {{"source", update_folder().string()}}).contains("ok"));
  ctx.args = {"/bin/orvane-kell-launcher", "--after-update=0.3.0"};
  EXPECT_EQ(call("update_relaunch"), (Json{{"err", "Лаунчер уже перезапущен после обновления"}}));
  ctx.args = {"/bin/orvane-kell-launcher"};
  // A relaunch into 0.3.0 began 599 s ago: this one would loop.
  ASSERT_TRUE(save_relaunch_marker(updates(), {"0.3.0", 1'700'000'000 - 599}));
  EXPECT_EQ(call("update_relaunch"), (Json{{"err", "Перезапуск уже был — закрой и открой лаунчер вручную"}}));
  // None of the refusals started anything or asked to end the process.
  EXPECT_EQ(shell.exit_code, -1);
  // 1700000000 - 599 = 1699999401: the refused relaunch left the earlier marker as it was.
  // Rewriting it would push the end of the waiting time further away with each try.
  EXPECT_EQ(read_file(updates() / "relaunch.json"), R"({"version":"0.3.0","at":1699999401})");
  EXPECT_EQ(log(), "1700000000 update installed\n");
}

TEST_F(UpdateCommandsTest, AFailedStartKeepsTheMarkerAndThisProcess) {
  ASSERT_TRUE(call("update_apply", {{"source", update_folder().string()}}).contains("ok"));
  // The installed file cannot be started (not executable): nothing runs, this process stays.
  fs::permissions(*ctx.folders.exe_path, fs::perms(0644));
  EXPECT_EQ(call("update_relaunch"), (Json{{"err", "Не удалось перезапустить лаунчер — закрой и открой его вручную"}}));
  // The marker is written before the start is tried, so it stays after a failure. The second call
  // below therefore meets a marker 0 s old and is refused as a repeat.
  EXPECT_EQ(read_file(updates() / "relaunch.json"), R"({"version":"0.3.0","at":1700000000})");
  EXPECT_EQ(shell.exit_code, -1);
  EXPECT_EQ(call("update_relaunch"), (Json{{"err", "Перезапуск уже был — закрой и открой лаунчер вручную"}}));
  EXPECT_EQ(log(), "1700000000 update installed\n");
}

TEST(RelaunchTarget, Guards) {
  const std::string not_installed = "Обновление не установлено — перезапуск не нужен";
  const std::string repeat = "Перезапуск уже был — закрой и открой лаунчер вручную";
  constexpr std::uint64_t now = 1'700'000'000;
  auto state = [](std::string installed) { return UpdateState{installed, "0.2.42", "/b", "x", 1}; };
  struct Case {
    std::string name;
    RelaunchFacts facts;
    std::string expected;  // the version, or the refusal
  };
  // The facts are, in order, the running version, the after-update version, the install record,
  // the marker and the time. In "the relaunched process" 9.9.9 is newer than 0.3.0, yet the answer
  // is the after-update refusal, so that check precedes the comparison of versions. A marker for
  // the same version blocks at ages 0 to 599 s; at 600 s, or with a time ahead of now, it no
  // longer does.
  const Case cases[] = {
      {"no state", {"0.2.42", {}, {}, {}, now}, not_installed},
      {"newer", {"0.2.42", {}, state("0.3.0"), {}, now}, "0.3.0"},
      {"numbers, not texts", {"0.9.9", {}, state("0.10.0"), {}, now}, "0.10.0"},
      {"equal", {"0.2.42", {}, state("0.2.42"), {}, now}, not_installed},
      {"older", {"0.2.42", {}, state("0.2.41"), {}, now}, not_installed},
      {"two parts", {"0.2.42", {}, state("1.2"), {}, now}, not_installed},
      {"four parts", {"0.2.42", {}, state("1.2.3.4"), {}, now}, not_installed},
      {"running not a triplet", {"dev", {}, state("0.3.0"), {}, now}, not_installed},
      {"the relaunched process", {"9.9.9", "0.3.0", state("0.3.0"), {}, now}, "Лаунчер уже перезапущен после обновления"},
      {"relaunched into another", {"0.2.42", "0.2.43", state("0.3.0"), {}, now}, "0.3.0"},
      {"marker 599 s old", {"0.2.42", {}, state("0.3.0"), RelaunchMarker{"0.3.0", now - 599}, now}, repeat},
      {"marker now", {"0.2.42", {}, state("0.3.0"), RelaunchMarker{"0.3.0", now}, now}, repeat},
      {"marker 600 s old", {"0.2.42", {}, state("0.3.0"), RelaunchMarker{"0.3.0", now - 600}, now}, "0.3.0"},
      {"marker in the future", {"0.2.42", {}, state("0.3.0"), RelaunchMarker{"0.3.0", now + 5}, now}, "0.3.0"},
      {"marker of another version", {"0.2.42", {}, state("0.3.0"), RelaunchMarker{"0.2.99", now}, now}, "0.3.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = relaunch_target(c.facts);
    EXPECT_EQ(target ? *target : target.error(), c.expected);
  }
}

// Dropping is broader than reading: every argument that begins with "--after-update" goes, even
// "--after-updatex", but only the exact "--after-update=" form gives a version. Since the first
// such value wins, an old one passed on ahead of the new one would hide it.
TEST(RelaunchArgs, DropTheProgramAndEveryAfterUpdateArgument) {
  EXPECT_EQ(relaunch_args({"/bin/l", "a", "--after-update=0.2.41", "--after-updatex", "b", "--after-update"}),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(after_update_arg({"/bin/l", "--after-updatex=1", "--after-update=0.3.0"}), "0.3.0");
}

TEST(RelaunchMarkerFile, ReadsOnlyTheRecord) {
  test::TempDir dir;
  ASSERT_TRUE(save_relaunch_marker(dir / "updates", {"0.3.0", 7}));
  EXPECT_EQ(read_file(dir / "updates" / "relaunch.json"), R"({"version":"0.3.0","at":7})");
  EXPECT_EQ(read_relaunch_marker(dir / "updates"), (RelaunchMarker{"0.3.0", 7}));
  // In turn: no time, a negative time, a repeated key and cut-off JSON. Each reads as no marker at
  // all, while the extra key and changed order further down are accepted.
  for (const char* bytes : {R"({"version":"0.3.0"})", R"({"version":"0.3.0","at":-1})", R"({"version":"0.3.0","at":1,"at":2})", "["}) {
    dir.write("updates/relaunch.json", bytes);
    EXPECT_FALSE(read_relaunch_marker(dir / "updates").has_value()) << bytes;
  }
  dir.write("updates/relaunch.json", R"({"at":1,"version":"0.3.0","by":"x"})");
  EXPECT_EQ(read_relaunch_marker(dir / "updates"), (RelaunchMarker{"0.3.0", 1}));
  dir.write("blocked", "a file where the updates folder belongs");
  EXPECT_EQ(save_relaunch_marker(dir / "blocked", {"0.3.0", 7}).error(), "Не удалось записать отметку перезапуска");
}

// The marker is written through a temporary file that the leftover clean-up
// of another launcher process removes under the update lock: while another
// process holds that lock, the marker is refused and nothing is written.
TEST(RelaunchMarkerFile, WrittenOnlyUnderTheUpdateLock) {
  test::TempDir dir;
  const fs::path updates = dir / "data" / "updates";
  {
    test::ForkedHolder other_process([&] {
      // Static, so that the lock outlives the lambda; a local one would be released on return,
      // before the test makes its call.
      static std::optional<UpdateLock> held;
      auto lock = UpdateLock::try_take(updates);
      if (lock) held.emplace(std::move(*lock));
      return held.has_value();
    });
    ASSERT_TRUE(other_process.ready());
    EXPECT_EQ(test::error_text(save_relaunch_marker(updates, {"0.3.0", 7})), kUpdateBusy);
    EXPECT_EQ(std::distance(fs::directory_iterator(updates), fs::directory_iterator()), 1) << "only the lock file";
  }
  // The same call succeeds once the holder has gone out of scope, so the refusal above came from
  // the lock alone.
  ASSERT_TRUE(save_relaunch_marker(updates, {"0.3.0", 7}));
  EXPECT_EQ(read_relaunch_marker(updates), (RelaunchMarker{"0.3.0", 7}));
}

}  // namespace
}  // namespace orvane
