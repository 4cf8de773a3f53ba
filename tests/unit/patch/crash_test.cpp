// Crash matrix: a child process runs an installation or a removal and stops
// dead right before or right after one file operation. Whatever the cut, each
// archive in the client is either its original or its patch version, removal
// brings back the original tree bit for bit, and installing again reaches the
// result of an uninterrupted installation.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "patch/install.h"
#include "patch/journal.h"
#include "support/faulty_patch_files.h"
#include "unit/patch/patch_test_fixture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::FaultyPatchFiles;
using test::TreeSnapshot;

using Operation = std::function<void(const fs::path& client, PatchFiles& files)>;

class CrashMatrix : public test::PatchClientTest {
 protected:
  void SetUp() override {
    PatchClientTest::SetUp();
    // The three targets and what each may hold after a cut.
    targets = {"Data/patch-a.mpq", "Data/ruRU/patch-ruRU-b.MPQ", "Data/patch-c.mpq"};
    auto reference_tree = copy_client("reference");
    auto done = install_patch_files(reference_tree, source, test::entries_of(archives), kSeconds + 1, fast);
    ASSERT_TRUE(done.has_value()) << done.error();
    uninterrupted = test::snapshot_tree(reference_tree);
    installed_game_files = test::filter_tree(uninterrupted, test::outside_service_folder);
  }

  fs::path copy_client(std::string_view name) {
    fs::path copy = cases.path() / name;
    fs::copy(client, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return copy;
  }

  // Runs the operation in a child stopped at the cut; true when it stopped there.
  static bool run_cut(const fs::path& client, const Operation& operation, int step, FaultyPatchFiles::Action action) {
    pid_t pid = ::fork();
    if (pid == 0) {
      FaultyPatchFiles files(client, false);
      files.add_fault_at(step, action);
      operation(client, files);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == test::kCrashExitCode;
  }

  // Every archive is its original or its patch version; only temporary copies may be extra.
  void expect_each_target_whole(const fs::path& cut_client) const {
    TreeSnapshot now = test::filter_tree(test::snapshot_tree(cut_client), test::outside_service_folder);
    TreeSnapshot before = original_game_files();
    for (const std::string& target : targets) {
      auto found = now.find(target);
      std::string state = found == now.end() ? "absent" : found->second;
      auto original_it = before.find(target);
      std::string original_state = original_it == before.end() ? "absent" : original_it->second;
      EXPECT_TRUE(state == original_state || state == installed_game_files.at(target)) << target << ": " << state;
      now.erase(target);
      before.erase(target);
    }
    std::erase_if(now, [](const auto& entry) { return entry.first.ends_with(".orvanekell-tmp"); });
    EXPECT_EQ(test::diff_trees(before, now), "");
  }

  // Removal brings back the original game files; installing again the uninterrupted result.
  void expect_recovery(const fs::path& cut_client) {
    if (load_patch_state(cut_client)) {
      auto removed = remove_installed_patch(cut_client, fast);
      EXPECT_TRUE(removed.has_value()) << removed.error();
    }
    EXPECT_FALSE(fs::exists(patch_state_path(cut_client)));
    EXPECT_EQ(test::diff_trees(original_game_files(), test::filter_tree(test::snapshot_tree(cut_client), test::outside_service_folder)), "");
    auto again = install_patch_files(cut_client, source, test::entries_of(archives), kSeconds + 1, fast);
    ASSERT_TRUE(again.has_value()) << again.error();
    // A copy made just before the cut, not yet named by any journal, may stay in the cut run's backup folder.
    TreeSnapshot now = test::snapshot_tree(cut_client);
    std::erase_if(now, [](const auto& entry) { return entry.first.starts_with("OrvaneKell/backup-1700000000"); });
    EXPECT_EQ(test::diff_trees(uninterrupted, now), "");
  }

  void run_matrix(const Operation& prepare, const Operation& operation, FaultyPatchFiles::Action action) {
    fs::path probe = copy_client("probe");
    prepare(probe, fast);
    FaultyPatchFiles recorder(probe, false);
    operation(probe, recorder);
    const auto steps = recorder.described();
    ASSERT_GT(steps.size(), 10u);
    const bool before = action == FaultyPatchFiles::Action::crash_before;
    for (int step = 1; step <= static_cast<int>(steps.size()); ++step) {
      SCOPED_TRACE((before ? "stopped before " : "stopped after ") + steps[step - 1]);
      fs::path cut_client = copy_client("cut-" + std::to_string(step));
      prepare(cut_client, fast);
      ASSERT_TRUE(run_cut(cut_client, operation, step, action));
      expect_each_target_whole(cut_client);
      expect_recovery(cut_client);
      fs::remove_all(cut_client);
    }
  }

  void install_matrix(FaultyPatchFiles::Action action) {
    auto nothing = [](const fs::path&, PatchFiles&) {};
    auto installation = [this](const fs::path& at, PatchFiles& files) {
      (void)install_patch_files(at, source, test::entries_of(archives), kSeconds, files);
    };
    run_matrix(nothing, installation, action);
  }

  void removal_matrix(FaultyPatchFiles::Action action) {
    auto installation = [this](const fs::path& at, PatchFiles& files) {
      if (!install_patch_files(at, source, test::entries_of(archives), kSeconds, files)) ::abort();
    };
    auto removal = [](const fs::path& at, PatchFiles& files) { (void)remove_installed_patch(at, files); };
    run_matrix(installation, removal, action);
  }

  // Process stops keep every completed write, so the flushes themselves are skipped here.
  FaultyPatchFiles fast{"/", false};
  test::TempDir cases;
  std::vector<std::string> targets;
  TreeSnapshot uninterrupted;
  TreeSnapshot installed_game_files;
};

// One test per kind of cut, so that they run side by side.
TEST_F(CrashMatrix, ThreeFileInstallationStoppedBeforeEachOperation) { install_matrix(FaultyPatchFiles::Action::crash_before); }
TEST_F(CrashMatrix, ThreeFileInstallationStoppedAfterEachOperation) { install_matrix(FaultyPatchFiles::Action::crash_after); }
TEST_F(CrashMatrix, RemovalStoppedBeforeEachOperation) { removal_matrix(FaultyPatchFiles::Action::crash_before); }
TEST_F(CrashMatrix, RemovalStoppedAfterEachOperation) { removal_matrix(FaultyPatchFiles::Action::crash_after); }

}  // namespace
}  // namespace orvane
