// The Linux process backend against real processes: a copy of `sleep`
// started under the names the scan must find or ignore.
#include "platform/linux/process_linux.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "support/client_folder.h"
#include "support/temp_dir.h"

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

}  // namespace
}  // namespace orvane::platform::linux_backend
