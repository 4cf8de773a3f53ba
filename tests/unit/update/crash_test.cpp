// Crash matrix: a child process installs an update or rolls it back and is
// killed right before or right after one file operation. Whatever the cut,
// the launcher's path holds the old build or the new one, whole and
// executable, and the update state never names a kept copy that is not whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "unit/update/update_fixture.h"
#include "update/install.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::LauncherInstall;
using test::read_file;

constexpr std::uint64_t kNow = 1'700'000'000;
const std::string kOldBuild(300'000, 'o');
const std::string kNewBuild(400'000, 'n');

using Operation = std::function<void(LauncherInstall& install, const FileStepHook& hook)>;

void install_update(LauncherInstall& install, const FileStepHook& hook) {
  (void)apply_update(install.launcher(), install.folder("update"), kNow, hook);
}

void roll_back(LauncherInstall& install, const FileStepHook& hook) {
  (void)rollback_update(install.launcher(), kNow + 5, hook);
}

std::string describe(const FileStep& step) {
  return std::string(step.done ? "after " : "before ") + std::string(step.operation) + " " +
         step.path.filename().string();
}

// The steps of an uninterrupted run of the operation on a fresh install.
std::vector<std::string> steps_of(const std::function<void(LauncherInstall&)>& prepare, const Operation& operation) {
  LauncherInstall install(kOldBuild);
  prepare(install);
  std::vector<std::string> steps;
  operation(install, [&](const FileStep& step) { steps.push_back(describe(step)); });
  return steps;
}

// Runs the operation in a child killed at the step with the given index; true when it died there.
bool run_cut(LauncherInstall& install, const Operation& operation, std::size_t cut) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::size_t seen = 0;
    operation(install, [&](const FileStep&) {
      if (seen++ == cut) ::raise(SIGKILL);
    });
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class CrashMatrix : public ::testing::Test {
 protected:
  static void prepare_update(LauncherInstall& install) {
    test::write_update_folder(install.folder("update"), kNewBuild);
  }
  static void prepare_installed(LauncherInstall& install) {
    prepare_update(install);
    ASSERT_TRUE(apply_update(install.launcher(), install.folder("update"), kNow).has_value());
    install.restart();
  }

  static void expect_whole_build(const LauncherInstall& install) {
    std::string now = read_file(install.exe());
    EXPECT_TRUE(now == kOldBuild || now == kNewBuild) << now.size() << " bytes";
    EXPECT_TRUE(test::is_executable_by_everyone(install.exe()));
  }

  // A state file, when there is one, names a whole kept copy of the old build.
  // (Killed between the swap and the state write, the new build runs with no
  // state: the one window the crash contract allows.)
  static void expect_state_sound(const LauncherInstall& install) {
    if (auto state = read_update_state(install.updates())) {
      EXPECT_EQ(read_file(state->backup), kOldBuild);
    }
  }

  void run_matrix(const std::function<void(LauncherInstall&)>& prepare, const Operation& operation,
                  const std::string& finished_build) {
    const std::vector<std::string> steps = steps_of(prepare, operation);
    ASSERT_GE(steps.size(), 8u);
    for (std::size_t cut = 0; cut < steps.size(); ++cut) {
      SCOPED_TRACE("killed " + steps[cut]);
      LauncherInstall install(kOldBuild);
      prepare(install);
      ASSERT_TRUE(run_cut(install, operation, cut));
      expect_whole_build(install);
      expect_state_sound(install);
      // Once the launcher starts again, the build the cut left runs: the old one
      // simply runs the operation again, which reaches the finished result.
      install.restart();
      if (read_file(install.exe()) != finished_build) operation(install, {});
      EXPECT_EQ(read_file(install.exe()), finished_build);
      expect_whole_build(install);
    }
  }
};

TEST_F(CrashMatrix, Install) { run_matrix(prepare_update, install_update, kNewBuild); }

TEST_F(CrashMatrix, Rollback) { run_matrix(prepare_installed, roll_back, kOldBuild); }

// Two launcher processes install the same update in the same second (two
// windows both run the background install at start). Builds of 3 MiB, copied
// in pieces of 1 MiB, so a copy can be caught with only part of it written.
class TwoInstallers : public ::testing::Test {
 protected:
  static inline const std::string kOldLarge = std::string(3 << 20, 'o');
  static inline const std::string kNewLarge = std::string(3 << 20, 'n') + "end";

  // A one-way channel between the test and a forked child: one byte says where it is.
  struct Channel {
    int fds[2] = {-1, -1};
    Channel() { EXPECT_EQ(::pipe(fds), 0); }
    ~Channel() {
      for (int fd : fds)
        if (fd >= 0) ::close(fd);
    }
    void say(char c) const { (void)::write(fds[1], &c, 1); }
    // The next byte, or 0 when none comes within a minute (a child that died unheard).
    char hear() const {
      pollfd ready{fds[0], POLLIN, 0};
      char c = 0;
      if (::poll(&ready, 1, 60'000) != 1 || ::read(fds[0], &c, 1) != 1) return 0;
      return c;
    }
  };

  // Forks an installer of the install's update; `hook` runs in the child.
  // At its end the child says 'i' when installed, 'b' when refused as busy,
  // 'r' for any other refusal, on `answer`.
  static pid_t fork_installer(LauncherInstall& install, const Channel& answer, const FileStepHook& hook) {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto state = apply_update(install.launcher(), install.folder("update"), kNow, hook);
      answer.say(state ? 'i' : state.error() == kUpdateBusy ? 'b' : 'r');
      ::_exit(0);
    }
    return pid;
  }

  static void kill_and_reap(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  static bool mid_copy_of_the_launcher(const LauncherInstall& install, const FileStep& step) {
    return step.operation == "copied part" && step.path.parent_path() == install.exe().parent_path();
  }

  void expect_whole_build(const LauncherInstall& install) {
    const std::string now = read_file(install.exe());
    EXPECT_TRUE(now == kOldLarge || now == kNewLarge) << now.size() << " bytes";
    EXPECT_TRUE(test::is_executable_by_everyone(install.exe()));
  }
};

// The first installer has its copy checked and is about to rename it over the
// launcher when the second starts; the second is killed wherever it got to.
TEST_F(TwoInstallers, TheSecondKilledWhileTheFirstRenames) {
  LauncherInstall install(kOldLarge);
  test::write_update_folder(install.folder("update"), kNewLarge);
  Channel first_says, first_go, second_says;
  const pid_t first = fork_installer(install, first_says, [&](const FileStep& step) {
    if (step.operation == "rename" && !step.done && step.path == install.exe()) {
      first_says.say('r');
      char go = 0;
      (void)::read(first_go.fds[0], &go, 1);
    }
  });
  ASSERT_EQ(first_says.hear(), 'r');
  const pid_t second = fork_installer(install, second_says, [&](const FileStep& step) {
    if (mid_copy_of_the_launcher(install, step)) {
      second_says.say('m');
      ::pause();  // killed here
    }
  });
  // 'm' when it got to copying, else its answer.
  const char second_reached = second_says.hear();
  first_go.say('g');
  const char first_answer = first_says.hear();
  kill_and_reap(second);
  kill_and_reap(first);
  EXPECT_EQ(second_reached, 'b') << "the second installer was not refused while the first one installed";
  EXPECT_EQ(first_answer, 'i');
  expect_whole_build(install);
  EXPECT_TRUE(read_file(install.exe()) == kNewLarge) << "the new build is in place";
}

// The second installer is killed mid-copy while the first tries to install:
// the first is refused as busy, the launcher stays the old build, and a later
// install (the next start) puts the new one in place.
TEST_F(TwoInstallers, OneKilledMidCopyWhileTheOtherTries) {
  LauncherInstall install(kOldLarge);
  test::write_update_folder(install.folder("update"), kNewLarge);
  Channel killed_says, other_says;
  const pid_t killed = fork_installer(install, killed_says, [&](const FileStep& step) {
    if (mid_copy_of_the_launcher(install, step)) {
      killed_says.say('m');
      ::pause();  // killed here
    }
  });
  ASSERT_EQ(killed_says.hear(), 'm');
  const pid_t other = fork_installer(install, other_says, {});
  const char answered = other_says.hear();
  kill_and_reap(other);
  kill_and_reap(killed);
  EXPECT_EQ(answered, 'b');
  expect_whole_build(install);
  EXPECT_TRUE(read_file(install.exe()) == kOldLarge) << "the old build is in place";

  install.restart();
  ASSERT_TRUE(apply_update(install.launcher(), install.folder("update"), kNow).has_value());
  expect_whole_build(install);
  EXPECT_TRUE(read_file(install.exe()) == kNewLarge) << "the new build is in place";
}

}  // namespace
}  // namespace orvane
