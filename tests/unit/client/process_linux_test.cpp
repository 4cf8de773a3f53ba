// The Linux process backend against real processes: a copy of `sleep`
// started under the names the scan must find or ignore.
#include "platform/linux/process_linux.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>

#include "platform/memory.h"

#include "support/client_folder.h"
#include "support/temp_dir.h"

namespace orvane {
void PrintTo(StartStep step, std::ostream* out) {
  *out << (step == StartStep::setup ? "setup" : step == StartStep::folder ? "folder" : "program");
}
}  // namespace orvane

namespace orvane::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

extern "C" char** environ;

// Runs a copy of sleep named `name` until destroyed.
class NamedProcess {
 public:
  NamedProcess(const fs::path& folder, const std::string& name) {
    fs::path program = folder / name;
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms(0755));
    std::string path = program.string(), seconds = "600";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~NamedProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;
  pid_t pid() const { return pid_; }
  fs::path proc() const { return fs::path("/proc") / std::to_string(pid_); }

 private:
  pid_t pid_ = -1;
};

TEST(ProcessScan, FindsAProcessNamedWowExeInAnyCase) {
  test::TempDir dir;
  NamedProcess game(dir.path(), "Wow.exe");
  NamedProcess upper(dir.path(), "WOW.EXE");
  ASSERT_GT(game.pid(), 0);
  EXPECT_TRUE(is_game_process(game.proc()));
  EXPECT_TRUE(is_game_process(upper.proc()));
  EXPECT_TRUE(scan_for_game("/proc"));
}

TEST(ProcessScan, IgnoresNamesThatOnlyContainIt) {
  test::TempDir dir;
  NamedProcess mine(dir.path(), "mywow.exe");
  NamedProcess backup(dir.path(), "Wow.exe.bak");
  ASSERT_GT(mine.pid(), 0);
  EXPECT_FALSE(is_game_process(mine.proc()));
  EXPECT_FALSE(is_game_process(backup.proc()));
}

TEST(ProcessScan, FirstArgumentSplitAtBothSlashes) {
  test::TempDir dir;
  fs::path fake = dir / "proc" / "4242";
  test::write_bytes(fake / "comm", "wine-preloader\n");
  test::write_bytes(fake / "cmdline", std::string("C:\\Games\\Client\\WoW.exe\0--flag\0", 31));
  EXPECT_TRUE(is_game_process(fake));
  EXPECT_TRUE(scan_for_game(dir / "proc"));
  test::write_bytes(fake / "cmdline", std::string("/usr/bin/wine\0C:\\Wow.exe\0", 25));  // only the first argument counts
  EXPECT_FALSE(is_game_process(fake));
  EXPECT_FALSE(scan_for_game(dir / "proc"));
  EXPECT_FALSE(is_game_process(dir / "proc" / "vanished"));
}

TEST(ProcessScan, AScanThatCannotListCountsAsRunning) {
  test::TempDir dir;
  EXPECT_TRUE(scan_for_game(dir / "no-such-folder"));
}

// A read that fails after the open (ESRCH when the process ends meanwhile;
// EISDIR here, which fails the same way every time) gives what was read, where
// a C++ stream read throws and ended the program.
TEST(ProcFile, AReadThatFailsAfterTheOpenGivesWhatWasRead) {
  EXPECT_EQ(read_proc_file("/proc/self"), std::optional<std::string>(""));
  EXPECT_EQ(read_proc_file("/proc/no-such-entry"), std::nullopt);
  auto comm = read_proc_file("/proc/self/comm");
  ASSERT_TRUE(comm);
  EXPECT_FALSE(comm->empty());
}

TEST(FindOnPath, FirstAbsoluteExecutableEntry) {
  test::TempDir dir;
  test::write_bytes(dir / "a" / "wine", "not executable");
  test::write_bytes(dir / "b" / "wine", "#!/bin/sh\n");
  fs::permissions(dir / "b" / "wine", fs::perms(0755));
  test::write_bytes(dir / "c" / "wine", "#!/bin/sh\n");
  fs::permissions(dir / "c" / "wine", fs::perms(0755));
  fs::create_directories(dir / "d" / "wine");
  std::map<std::string, std::string> env{
      {"PATH", "relative:" + (dir / "a").string() + "::" + (dir / "d").string() + ":" + (dir / "b").string() + ":" +
                   (dir / "c").string()}};
  EXPECT_EQ(find_on_path(env, "wine"), dir / "b" / "wine");
  EXPECT_EQ(find_on_path({{"PATH", (dir / "a").string()}}, "wine"), std::nullopt);
  EXPECT_EQ(find_on_path({}, "wine"), std::nullopt);
}

// The soft core file size limit a program started here runs with, as its
// /proc/self/limits shows it ("0", "unlimited", or bytes).
std::string soft_core_limit_of_a_started_program(const fs::path& dir) {
  auto pid = spawn_in_own_group("/bin/sh", {"-c", "cat /proc/self/limits > limits"}, dir, {{"PATH", "/usr/bin:/bin"}});
  if (!pid) return "not started: " + pid.error().reason;
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) continue;
  std::istringstream limits(test::read_file(dir / "limits"));
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream fields(line.substr(std::string_view("Max core file size").size()));
    std::string soft;
    fields >> soft;
    return soft;
  }
  return "no core line";
}

// The launcher lowers its own soft core limit to 0 for the web engine's
// processes; the game and the browser start with the limit it was given.
TEST(SpawnInOwnGroup, StartsWithTheCoreLimitTheLauncherWasGiven) {
  rlimit given{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &given), 0);
  if (given.rlim_max == 0) GTEST_SKIP() << "core files are off here (hard limit 0)";
  given.rlim_cur = given.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &given), 0);
  const std::string expected = given.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(given.rlim_cur);

  keep_out_of_core_dumps();  // as the launcher does first
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);  // only the limit matters here
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &own), 0);
  EXPECT_EQ(own.rlim_cur, 0u) << "the launcher's own soft limit";

  test::TempDir dir;
  EXPECT_EQ(soft_core_limit_of_a_started_program(dir.path()), expected);
}

// The same reason from two steps: which one failed is told apart.
TEST(SpawnInOwnGroup, AProgramOrFolderThatCannotBeUsedIsAFailureOfThatStep) {
  test::TempDir dir;
  auto missing_program = spawn_in_own_group(dir / "no-such-program", {}, dir.path(), {});
  ASSERT_FALSE(missing_program);
  EXPECT_EQ(missing_program.error().step, StartStep::program);
  EXPECT_EQ(missing_program.error().reason, "No such file or directory (os error 2)");
  auto missing_folder = spawn_in_own_group("/bin/true", {}, dir / "no-such-folder", {});
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().step, StartStep::folder);
  EXPECT_EQ(missing_folder.error().reason, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane::platform::linux_backend
