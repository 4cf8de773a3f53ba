// The relaunch for real: an "old launcher" process runs update_relaunch, the
// installed build starts as a new process with the after-update argument, and
// the old process ends about 300 ms after the command answered.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "app/app.h"
#include "core/json.h"
#include "platform/memory.h"
#include "support/fake_shell.h"
#include "support/inline_command_env.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "unit/update/update_fixture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;

// The installed build: records its pid, arguments, open descriptors and soft
// core file size limit (-1: unlimited) beside itself.
constexpr std::string_view kProbe = R"(#!/usr/bin/env python3
import json, os, resource, sys
here = os.path.dirname(os.path.abspath(sys.argv[0]))
record = {"pid": os.getpid(), "argv": sys.argv[1:], "fds": sorted(int(fd) for fd in os.listdir("/proc/self/fd")),
          "core": resource.getrlimit(resource.RLIMIT_CORE)[0]}
with open(os.path.join(here, "probe.tmp"), "w") as out:
    json.dump(record, out)
os.rename(os.path.join(here, "probe.tmp"), os.path.join(here, "probe.json"))
)";

constexpr int kLeakedDescriptor = 50;
constexpr int kEndedTooEarly = 97;

// When the old launcher was asked, on its own clock: its delayed exit, started
// by the command, comes at least 300 ms after that. Timed there, where neither
// the test's reader nor the checks around the call can shift the interval.
std::atomic<std::chrono::steady_clock::rep> asked_at{0};
// The launcher's main loop: it sends a command's answer before it runs the
// exit that the command scheduled, so the old process here takes the same
// turns however late its threads are scheduled.
std::mutex main_loop;

// The old launcher: given core files up to its hard limit, lowers its own soft
// limit at its start as the launcher does, answers update_relaunch on
// `answer_fd`, then waits as its event loop would until the shell is asked to end it.
[[noreturn]] void run_old_launcher(const fs::path& root, int answer_fd) {
  rlimit core{};
  ::getrlimit(RLIMIT_CORE, &core);
  core.rlim_cur = core.rlim_max;
  ::setrlimit(RLIMIT_CORE, &core);
  platform::keep_out_of_core_dumps();
  // A descriptor without close-on-exec: the new process must not inherit it.
  ::dup2(answer_fd, kLeakedDescriptor);
  SystemClock clock;
  test::GameCheck processes;
  test::FakeShell shell;
  Context ctx;
  ctx.version = "0.2.42";
  ctx.args = {"/old/orvane-kell-launcher", "a", "--after-update=0.2.41", "--after-updatex", "b"};
  ctx.folders.config_dir = root / "config";
  ctx.folders.local_data_dir = root / "data";
  ctx.folders.exe_path = root / "bin" / "orvane-kell-launcher";
  ctx.product.public_key = test::test_public_key();
  ctx.clock = &clock;
  ctx.processes = &processes;
  ctx.shell = &shell;
  shell.on_exit = [](int code) {
    std::lock_guard turn(main_loop);
    const auto since = std::chrono::steady_clock::duration(std::chrono::steady_clock::now().time_since_epoch().count() -
                                                           asked_at.load());
    ::_exit(asked_at.load() != 0 && since >= 300ms ? code : kEndedTooEarly);  // not before the delayed exit
  };
  test::InlineBlocking blocking;
  test::InlineTasks tasks;
  Dispatcher dispatcher(CommandEnv{ctx, blocking}, tasks);
  CommandTable table;
  register_update_commands(table);
  dispatcher.add(table);
  {
    std::lock_guard turn(main_loop);
    asked_at = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string answer = test::call_command(dispatcher, "update_relaunch").dump() + "\n";
    (void)!::write(answer_fd, answer.data(), answer.size());
    ::close(answer_fd);
    ::close(kLeakedDescriptor);
  }
  for (;;) ::pause();
}

std::string read_line(int fd, std::chrono::milliseconds deadline) {
  std::string line;
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  while (::poll(&p, 1, static_cast<int>(deadline.count())) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(Relaunch, StartsTheInstalledBuildAndEndsTheOldProcess) {
  test::TempDir dir;
  fs::path exe = dir.write("bin/orvane-kell-launcher", "old build");
  fs::permissions(exe, fs::perms(0755));
  fs::path folder = test::write_update_folder(dir / "update", kProbe);
  RunningLauncher launcher{exe, exe, "0.2.42", test::test_public_key(), dir / "data" / "updates", nullptr};
  UpdateGuard guard;
  launcher.guard = &guard;
  ASSERT_TRUE(apply_update(launcher, folder, 1'700'000'000).has_value());

  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  pid_t old_pid = ::fork();
  if (old_pid == 0) {
    ::close(answer[0]);
    run_old_launcher(dir.path(), answer[1]);
  }
  ::close(answer[1]);
  std::string reply = read_line(answer[0], 20s);
  auto answered = std::chrono::steady_clock::now();
  ::close(answer[0]);
  EXPECT_EQ(reply, R"({"ok":"0.3.0"})");

  int status = 0;
  while (::waitpid(old_pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() - answered < 20s)
    std::this_thread::sleep_for(5ms);
  auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(WIFEXITED(status)) << "the old process did not end";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "97: it ended before the delayed exit";
  EXPECT_LT(ended - answered, 5s);

  // The new build is a script started through env: on a busy machine its
  // start alone can take many seconds; the limit only ends a hang.
  fs::path probe = dir / "bin" / "probe.json";
  for (auto start = std::chrono::steady_clock::now(); !fs::exists(probe) && std::chrono::steady_clock::now() - start < 120s;)
    std::this_thread::sleep_for(10ms);
  auto record = parse_json_strict(read_file(probe));
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_NE((*record)["pid"], old_pid);
  EXPECT_EQ((*record)["argv"], Json::array({"a", "b", "--after-update=0.3.0"}));
  for (const Json& fd : (*record)["fds"]) EXPECT_NE(fd, kLeakedDescriptor);
  // The limit the old launcher was given, not the zero it keeps for the web engine.
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const std::int64_t given = core.rlim_max == RLIM_INFINITY ? -1 : static_cast<std::int64_t>(core.rlim_max);
  EXPECT_EQ((*record)["core"], given);

  auto marker = parse_json_strict(read_file(dir / "data" / "updates" / "relaunch.json"));
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ((*marker)["version"], "0.3.0");
  EXPECT_TRUE(read_file(dir / "data" / "logs" / "launcher.log").ends_with(" relaunch after update\n"));
}

}  // namespace
}  // namespace orvane
