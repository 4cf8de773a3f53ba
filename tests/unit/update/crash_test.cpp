// Crash matrix: a child process installs an update or rolls it back and is
// killed right before or right after one file operation. Whatever the cut,
// the launcher's path holds the old build or the new one, whole and
// executable, and the update state never names a kept copy that is not whole.
#include <gtest/gtest.h>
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

}  // namespace
}  // namespace orvane
