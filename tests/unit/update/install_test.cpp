// Installing an update folder over the launcher, and the rollback.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/digest.h"
#include "support/forked.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "unit/update/update_fixture.h"
#include "update/install.h"

// posix_spawn takes the child's environment as an explicit argument, and POSIX leaves the
// declaration of environ to the program that uses it.
extern char** environ;

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::LauncherInstall;
using test::read_file;
using test::write_update_folder;

// Handed to the installs as the current time, so the state file's `installed_at` is a known number
// that the golden text can spell out. Later steps in a test add small offsets such as kNow + 5.
constexpr std::uint64_t kNow = 1'700'000'000;
const std::string kOldBuild = "old launcher build";
// 35 bytes against the 18 of kOldBuild, so a replacement that kept the old length or left old
// bytes at the end would not compare equal.
const std::string kNewBuild = "new launcher build, a little longer";

// A real program started from the install's executable, killed and reaped at the end.
class RunningProgram {
 public:
  // Starts the program at once. The caller has to check pid() before using image(), because a
  // failed start leaves -1 there and the /proc path would name nothing.
  explicit RunningProgram(const fs::path& exe) {
    std::string path = exe.string();
    // posix_spawn wants writable `char*` entries and a null at the end. "30" is the program's
    // first argument: with the bytes of sleep installed it means thirty seconds, longer than the
    // test needs.
    char* argv[] = {path.data(), const_cast<char*>("30"), nullptr};
    // posix_spawn returns an error number and may leave the pid unspecified on failure, so it is
    // set back to -1, the value the other methods take as "no process".
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~RunningProgram() {
    // The guard matters: kill with -1 would signal every process the user may signal. After
    // SIGKILL the waitpid collects the child, which would otherwise stay a zombie until the test
    // program ends.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The kernel resolves this link to the file the process was started from, even after another
  // file has taken its path. That makes it a source for the old bytes once the executable has been
  // replaced.
  fs::path image() const { return "/proc/" + std::to_string(pid_) + "/exe"; }
  // With WNOHANG, waitpid returns 0 while the child has not ended and its pid once it has, so 0 is
  // the answer that means "running".
  bool still_running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// The install is filled with the bytes of a real program so that it can be running while it is
// replaced. Linux refuses to write into a file that is being executed, so the new build has to
// arrive as a new file under the old name; the old process then keeps its own file and goes on.
TEST(ApplyUpdate, ReplacesTheExecutableUnderARunningProcess) {
  const std::string sleep_bytes = read_file("/bin/sleep");
  LauncherInstall install(sleep_bytes);
  RunningProgram old_process(install.exe());
  ASSERT_GT(old_process.pid(), 0);
  // The program has started once its image is the install's file.
  while (fs::read_symlink(old_process.image()) != install.exe()) ::usleep(1000);
  fs::path folder = write_update_folder(install.folder("update"), kNewBuild);

  // The image is the /proc link of the old process, not the install's path, so the backup compared
  // below has to hold what that process runs.
  auto state = apply_update(install.launcher(old_process.image()), folder, kNow);

  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(read_file(install.exe()), kNewBuild);
  EXPECT_TRUE(test::is_executable_by_everyone(install.exe()));
  EXPECT_TRUE(old_process.still_running());
  // The kept copy is named after the version being replaced, here the fixture's running version
  // 0.2.42, not after the new 0.3.0.
  fs::path backup = install.updates() / "previous-0.2.42";
  EXPECT_EQ(read_file(backup), sleep_bytes);
  // Pins the exact bytes of the file: key order, two-space indent, `installed_at` as a bare number
  // and no newline at the end. The digest is that of the kept copy, not of the new build.
  const std::string golden = "{\n"
                             "  \"installed_version\": \"0.3.0\",\n"
                             "  \"previous_version\": \"0.2.42\",\n"
                             "  \"backup\": \"" + backup.string() + "\",\n"
                             "  \"backup_sha256\": \"" + sha256_hex(sleep_bytes) + "\",\n"
                             "  \"installed_at\": 1700000000\n"
                             "}";
  EXPECT_EQ(read_file(install.updates() / "update-state.json"), golden);
  EXPECT_EQ(read_update_state(install.updates()), *state);
  // Nothing but the new build beside the executable.
  EXPECT_EQ(std::distance(fs::directory_iterator(install.exe().parent_path()), fs::directory_iterator()), 1);
}

// The path and the image disagree here: the path holds kOldBuild, the image other bytes. The
// backup must take the image's bytes, so that a rollback returns to the build that was really
// running.
TEST(ApplyUpdate, KeepsTheRunningImageEvenWhenThePathHoldsAnotherBuild) {
  LauncherInstall install(kOldBuild);
  fs::path image = install.temp().write("image", "the build this process really runs");
  auto state = apply_update(install.launcher(image), write_update_folder(install.folder("update"), kNewBuild), kNow);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(read_file(state->backup), "the build this process really runs");
}

// Both calls go through the same UpdateGuard, since launcher() hands out the fixture's one until
// restart() replaces it. That guard carries the knowledge that an install is done.
TEST(ApplyUpdate, RefusesASecondInstallUntilARestart) {
  LauncherInstall install(kOldBuild);
  ASSERT_TRUE(apply_update(install.launcher(), write_update_folder(install.folder("first"), kNewBuild), kNow));
  // 0.4.0 is newer than both the running 0.2.42 and the installed 0.3.0, so the version cannot be
  // the reason for the refusal.
  auto second = apply_update(install.launcher(), write_update_folder(install.folder("second"), "newer", "0.4.0"),
                             kNow + 10);
  EXPECT_EQ(second.error(), kUpdateAlreadyInstalled);
  EXPECT_EQ(read_file(install.exe()), kNewBuild);
  EXPECT_EQ(read_update_state(install.updates())->installed_version, "0.3.0");
}

TEST(ApplyUpdate, OneInstallOrRollbackAtATime) {
  LauncherInstall install(kOldBuild);
  fs::path folder = write_update_folder(install.folder("update"), kNewBuild);
  // Takes the guard inside this process, as an install in progress would. Install and rollback
  // share it, so both are refused while it is held.
  auto held = install.guard().try_hold();
  ASSERT_TRUE(held.owns_lock());
  EXPECT_EQ(apply_update(install.launcher(), folder, kNow).error(), kUpdateBusy);
  EXPECT_EQ(rollback_update(install.launcher(), kNow).error(), kUpdateBusy);
  EXPECT_EQ(read_file(install.exe()), kOldBuild);
  // The refusal comes before the updates folder is created, so a busy launcher leaves no trace on
  // disk.
  EXPECT_FALSE(fs::exists(install.updates()));
  held.unlock();
  // The same folder installs after the unlock: a refused attempt does not count as an install
  // done.
  EXPECT_TRUE(apply_update(install.launcher(), folder, kNow).has_value());
}

// Another launcher process installing, rolling back or staging holds the
// update lock: this one is refused as busy and writes nothing.
TEST(ApplyUpdate, AnotherProcessUpdatingMakesThisOneWait) {
  LauncherInstall install(kOldBuild);
  ASSERT_TRUE(apply_update(install.launcher(), write_update_folder(install.folder("update"), kNewBuild), kNow));
  // Gives a fresh guard. Without it the next install would be refused as already installed, and
  // the lock of the other process would not be what is tested.
  install.restart();
  const std::string state_bytes = read_file(install.updates() / "update-state.json");
  fs::path newer = write_update_folder(install.folder("newer"), "a newer build", "0.4.0");
  {
    // The lock is moved into a static so that it outlives the lambda's call; left in the local
    // `lock`, it would be destroyed on return and the checks below would find the folder free.
    test::ForkedHolder other_process([&] {
      static std::optional<UpdateLock> held;
      auto lock = UpdateLock::try_take(install.updates());
      if (lock) held.emplace(std::move(*lock));
      return held.has_value();
    });
    ASSERT_TRUE(other_process.ready());
    EXPECT_EQ(test::error_text(apply_update(install.launcher(), newer, kNow + 2)), kUpdateBusy);
    EXPECT_EQ(test::error_text(rollback_update(install.launcher(), kNow + 3)), kUpdateBusy);
    EXPECT_EQ(read_file(install.exe()), kNewBuild);
    EXPECT_EQ(read_file(install.updates() / "update-state.json"), state_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(install.exe().parent_path()), fs::directory_iterator()), 1);
  }
  // The holder went out of scope with the block above, so the lock is free again. The rollback now
  // succeeds and answers with the version it went back to.
  EXPECT_EQ(rollback_update(install.launcher(), kNow + 4).value_or("refused"), "0.2.42");
}

// The executable grew after the folder was checked: the copy reads at most
// one byte past the signed size and refuses it, without reading it through.
TEST(ApplyUpdate, AnExecutableThatGrewIsNotReadThrough) {
  LauncherInstall install(kOldBuild);
  fs::path folder = write_update_folder(install.folder("update"), kNewBuild);
  const fs::path executable = folder / "orvane-kell-launcher";
  constexpr std::uintmax_t kGrown = 64u << 20;
  std::uint64_t read_during_copy = 0;
  // The callback sees the file steps of the install. The condition picks the copy into the
  // executable's own folder, before it is done, and so passes over the backup copy, which goes to
  // the updates folder. By then the folder's size and digest have been checked, so growing the
  // file here tests the copy's own limit.
  auto state = apply_update(install.launcher(), folder, kNow, [&](const FileStep& step) {
    if (step.operation == "copy" && !step.done && step.path.parent_path() == install.exe().parent_path()) {
      fs::resize_file(executable, kGrown);  // sparse: cheap to make, 64 MiB to read
      read_during_copy = test::bytes_read_by_this_process();
    }
  });
  // The counter runs for the whole process, so the value taken when the copy began is subtracted
  // to leave what was read from then on.
  read_during_copy = test::bytes_read_by_this_process() - read_during_copy;
  EXPECT_EQ(test::error_text(state), "Файл обновления изменён — отклонено");
  // An eighth of 64 MiB is 8 MiB. The signed build has 35 bytes, so this leaves ample room for
  // unrelated reads and still fails if the grown file is read to its end.
  EXPECT_LT(read_during_copy, kGrown / 8);
  EXPECT_EQ(read_file(install.exe()), kOldBuild);
  EXPECT_EQ(std::distance(fs::directory_iterator(install.exe().parent_path()), fs::directory_iterator()), 1);
}

TEST(ApplyUpdate, RefusalsLeaveTheLauncherAlone) {
  struct Case {
    std::string name;
    std::function<void(LauncherInstall&, fs::path& folder)> arrange;
    std::string expected;
  };
  // Each case disturbs a fresh install in one place and expects its own refusal text. In the
  // second one a file named "data" takes the place of the parent of data/updates, so the updates
  // folder cannot be created.
  const Case cases[] = {
      {"the launcher's path is a link",
       [](LauncherInstall& install, fs::path&) {
         fs::path real = install.temp().write("real-launcher", kOldBuild);
         fs::remove(install.exe());
         fs::create_symlink(real, install.exe());
       },
       "Текущий лаунчер не найден — обновление отменено"},
      {"the updates folder cannot be made",
       [](LauncherInstall& install, fs::path&) { install.temp().write("data", "a file where a folder belongs"); },
       "Нет доступа к папке данных лаунчера"},
      {"the executable changed after signing",
       [](LauncherInstall&, fs::path& folder) {
         std::string altered = kNewBuild;
         // Flipping one bit keeps the size as signed, so the change can be noticed by the digest
         // alone.
         altered[0] ^= 1;
         test::overwrite(folder / "orvane-kell-launcher", altered);
       },
       "Файл обновления изменён — отклонено"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherInstall install(kOldBuild);
    fs::path folder = write_update_folder(install.folder("update"), kNewBuild);
    c.arrange(install, folder);
    // read_file would follow a link and show the target's bytes, so for a link the target path is
    // compared instead. This also notices a link that was replaced by a regular file.
    auto before = fs::is_symlink(install.exe()) ? fs::read_symlink(install.exe()).string() : read_file(install.exe());
    EXPECT_EQ(apply_update(install.launcher(), folder, kNow).error(), c.expected);
    auto after = fs::is_symlink(install.exe()) ? fs::read_symlink(install.exe()).string() : read_file(install.exe());
    EXPECT_EQ(after, before);
    // Also works in the case where "data" is a file: a path that leads through a regular file
    // counts as not existing, and exists() returns false without throwing.
    EXPECT_FALSE(fs::exists(install.updates() / "update-state.json"));
    EXPECT_EQ(std::distance(fs::directory_iterator(install.exe().parent_path()), fs::directory_iterator()), 1);
  }
}

TEST(ApplyUpdate, AnInstallTheLauncherCannotWriteToIsLeftWhole) {
  LauncherInstall install(kOldBuild);
  ASSERT_TRUE(apply_update(install.launcher(), write_update_folder(install.folder("update"), kNewBuild), kNow));
  const std::string state_bytes = read_file(install.updates() / "update-state.json");
  fs::path newer = write_update_folder(install.folder("newer"), "a newer build", "0.4.0");
  // A new guard, so that the refusals below come from the folder's permissions and not from the
  // install just made.
  install.restart();
  fs::path bin = install.exe().parent_path();
  // As if installed by root under /usr: the user may run the launcher but not replace it.
  auto answers = test::run_unprivileged(install.temp().path(), [&] {
    // Creating or renaming an entry needs write permission on the folder, whatever the mode of the
    // file in it. Root is not bound by these bits, which is why the calls run unprivileged.
    fs::permissions(bin, fs::perms(0555));
    auto installed = apply_update(install.launcher(), newer, kNow + 2);
    auto rolled_back = rollback_update(install.launcher(), kNow + 3);
    // Both outcomes are joined with "|" into the one string the lambda returns, so a single
    // comparison afterwards covers the install and the rollback.
    return (installed ? "installed" : installed.error()) + "|" + (rolled_back ? "rolled back" : rolled_back.error());
  });
  // Gives the write bit back, without which a user other than root could not delete the folder's
  // contents when the test ends.
  fs::permissions(bin, fs::perms(0755));
  EXPECT_EQ(answers, "Не удалось записать обновление (нет места или доступа?)|"
                     "Не удалось записать обновление (нет места или доступа?)");
  EXPECT_EQ(read_file(install.exe()), kNewBuild);
  EXPECT_TRUE(test::is_executable_by_everyone(install.exe()));
  EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);
  EXPECT_EQ(read_file(install.updates() / "update-state.json"), state_bytes);
}

TEST(ApplyUpdate, AnUnwritableStateFilePutsTheOldBuildBack) {
  LauncherInstall install(kOldBuild);
  // A regular file cannot take the place of a folder, so writing the state fails. The install must
  // then end with the old bytes at the path and mode 0755, since a new build without a state file
  // could not be rolled back.
  fs::create_directories(install.updates() / "update-state.json");  // a folder where the file belongs
  auto state = apply_update(install.launcher(), write_update_folder(install.folder("update"), kNewBuild), kNow);
  EXPECT_EQ(state.error(), "Не удалось записать состояние обновления — прежняя версия возвращена");
  EXPECT_EQ(read_file(install.exe()), kOldBuild);
  EXPECT_TRUE(test::is_executable_by_everyone(install.exe()));
}

TEST(Rollback, PutsTheKeptBuildBackOnce) {
  LauncherInstall install(kOldBuild);
  ASSERT_TRUE(apply_update(install.launcher(), write_update_folder(install.folder("update"), kNewBuild), kNow));

  // No restart() is needed here: the guard that refuses a second install after the first still
  // lets a rollback through.
  EXPECT_EQ(rollback_update(install.launcher(), kNow + 5).value_or("refused"), "0.2.42");
  EXPECT_EQ(read_file(install.exe()), kOldBuild);
  EXPECT_TRUE(test::is_executable_by_everyone(install.exe()));
  EXPECT_FALSE(fs::exists(install.updates() / "update-state.json"));
  EXPECT_TRUE(fs::exists(install.updates() / "previous-0.2.42"));
  // The kept copy is still there, but the state file that names it is gone. A rollback goes by the
  // state, so the second one finds nothing to return to.
  EXPECT_EQ(rollback_update(install.launcher(), kNow + 6).error(), "Нет предыдущей версии для отката");
}

// Each install keeps the build it replaces; the copies of the builds before
// it go, so three updates in a row leave one copy: the one a rollback needs.
// Nothing else in the updates folder is touched, not even what only looks
// like a kept copy.
TEST(Rollback, ThreeInstallsInARowKeepOneCopyThatStillRollsBack) {
  LauncherInstall install("build 0.2.42");
  const fs::path updates = install.updates();
  const fs::path target = install.temp().write("elsewhere", "not ours");
  // These two carry well-formed names of kept copies but are a folder and a link, so a cleanup
  // that went by the name alone would remove them.
  fs::create_directories(updates / "previous-0.0.8");
  fs::create_symlink(target, updates / "previous-0.0.9");
  // These are regular files whose names miss the form of a kept copy: a suffix after the version,
  // a temporary name, a capital P, and an unrelated name.
  const std::vector<std::string> not_kept_copies = {"previous-0.1.0-rc", "previous-0.2.42.update-5-abcdef.tmp",
                                                    "Previous-0.1.0", "notes.txt"};
  for (const std::string& name : not_kept_copies) test::overwrite(updates / name, "keep");

  std::string running = std::string(test::kRunningVersion);
  std::uint64_t now = kNow;
  for (const std::string version : {"0.3.0", "0.4.0", "0.5.0"}) {
    SCOPED_TRACE(version);
    RunningLauncher launcher = install.launcher();
    // launcher() reports 0.2.42 each time, so the version has to be set by hand to act as the
    // build installed in the round before. The backup's name depends on it.
    launcher.version = running;
    auto state = apply_update(launcher, write_update_folder(install.folder(version), "build " + version, version), now);
    ASSERT_TRUE(state.has_value()) << state.error();
    // Round one keeps previous-0.2.42, round two previous-0.3.0 and round three previous-0.4.0,
    // each with the bytes of the build that was running.
    EXPECT_EQ(read_file(updates / ("previous-" + running)), "build " + running);
    install.restart();  // the launcher starts again as the installed build
    running = version;
    now += 60;
  }

  std::vector<std::string> copies;
  // The prefix lets through the kept copies and the look-alikes, and leaves out the state file,
  // notes.txt and the name with a capital P. A directory is listed in no fixed order, hence the
  // sort.
  for (const fs::directory_entry& entry : fs::directory_iterator(updates))
    if (entry.path().filename().string().starts_with("previous-0.")) copies.push_back(entry.path().filename().string());
  std::ranges::sort(copies);
  // Of the copies made by the three rounds only previous-0.4.0 is left; previous-0.2.42 and
  // previous-0.3.0 are gone, and the look-alikes have all stayed.
  EXPECT_EQ(copies, (std::vector<std::string>{"previous-0.0.8", "previous-0.0.9", "previous-0.1.0-rc",
                                              "previous-0.2.42.update-5-abcdef.tmp", "previous-0.4.0"}));
  EXPECT_TRUE(fs::is_directory(updates / "previous-0.0.8"));
  EXPECT_TRUE(fs::is_symlink(updates / "previous-0.0.9"));
  EXPECT_EQ(read_file(target), "not ours");
  for (const std::string& name : not_kept_copies) EXPECT_EQ(read_file(updates / name), "keep") << name;
  EXPECT_EQ(read_update_state(updates)->backup, (updates / "previous-0.4.0").string());

  RunningLauncher launcher = install.launcher();
  // `running` is "0.5.0" after the loop, so the rollback goes from 0.5.0 to the build before it,
  // 0.4.0, and not to the first one.
  launcher.version = running;
  EXPECT_EQ(rollback_update(launcher, now).value_or("refused"), "0.4.0");
  EXPECT_EQ(read_file(install.exe()), "build 0.4.0");
  EXPECT_TRUE(test::is_executable_by_everyone(install.exe()));
}

TEST(Rollback, RefusesABackupItCannotTrustWithNothingChanged) {
  struct Case {
    std::string name;
    std::function<void(const UpdateState&, const fs::path& updates)> arrange;
    std::string expected;
  };
  const Case cases[] = {
      {"the kept copy was altered",
       [](const UpdateState& state, const fs::path&) { test::overwrite(state.backup, "tampered"); },
       "Копия предыдущей версии повреждена — откат отменён"},
      {"the kept copy is a link",
       [](const UpdateState& state, const fs::path& updates) {
         // The right bytes are still reachable through the link, so their digest would match. The
         // refusal therefore rests on the copy being a link.
         fs::rename(state.backup, updates / "elsewhere");
         fs::create_symlink(updates / "elsewhere", state.backup);
       },
       "Копия предыдущей версии не найдена"},
      {"the kept copy is gone",
       [](const UpdateState& state, const fs::path&) { fs::remove(state.backup); },
       "Копия предыдущей версии не найдена"},
      {"the state names a copy outside the updates folder",
       [](const UpdateState& state, const fs::path& updates) {
         // The copy is intact and its digest fits; the one thing wrong is its place, one level
         // above the updates folder. A state file must not be able to point a rollback at a file
         // elsewhere.
         UpdateState moved = state;
         moved.backup = (updates.parent_path() / "previous-0.2.42").string();
         fs::copy_file(state.backup, moved.backup);
         test::overwrite(updates / "update-state.json", serialize_update_state_pretty(moved));
       },
       "Копия предыдущей версии не найдена"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherInstall install(kOldBuild);
    auto state = apply_update(install.launcher(), write_update_folder(install.folder("update"), kNewBuild), kNow);
    ASSERT_TRUE(state.has_value()) << state.error();
    c.arrange(*state, install.updates());
    // Read after arrange, because the last case rewrites the state file itself. The later
    // comparison then shows that the refused rollback left it alone.
    std::string state_bytes = read_file(install.updates() / "update-state.json");

    EXPECT_EQ(rollback_update(install.launcher(), kNow + 5).error(), c.expected);
    EXPECT_EQ(read_file(install.exe()), kNewBuild);
    EXPECT_EQ(read_file(install.updates() / "update-state.json"), state_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(install.exe().parent_path()), fs::directory_iterator()), 1);
  }
}

TEST(UpdateStateFile, ReadsBackWhatItWritesAndNothingElse) {
  test::TempDir dir;
  // The values follow the field order: installed version, previous version, backup path, its
  // digest and the install time. The 64 letters have the length of a SHA-256 in hex.
  UpdateState state{"0.3.0", "0.2.42", "/u/previous-0.2.42", std::string(64, 'a'), 7};
  dir.write("update-state.json", serialize_update_state_pretty(state));
  EXPECT_EQ(read_update_state(dir.path()), state);
  EXPECT_EQ(serialize_update_state(state),
            R"({"installed_version":"0.3.0","previous_version":"0.2.42","backup":"/u/previous-0.2.42","backup_sha256":")" +
                std::string(64, 'a') + R"(","installed_at":7})");

  // The four text fields without braces or `installed_at`, so that each case can add its own
  // ending and differ from a readable state in one point.
  const std::string fields = R"("installed_version":"0.3.0","previous_version":"0.2.42","backup":"/b","backup_sha256":"x")";
  struct Case {
    std::string name;
    std::string bytes;
    bool reads;
  };
  // An unknown key is let through, while a missing, repeated or wrongly typed one makes the file
  // unreadable. In the last case the added spaces are valid JSON whitespace, so it is the length,
  // 65,536 plus the object, that is refused.
  const Case cases[] = {
      {"an extra key", "{" + fields + R"(,"installed_at":1,"channel":"beta"})", true},
      {"installed_at as text", "{" + fields + R"(,"installed_at":"1"})", false},
      {"a key missing", "{" + fields + "}", false},
      {"a repeated key", "{" + fields + R"(,"installed_at":1,"installed_at":2})", false},
      {"over 64 KiB", "{" + fields + R"(,"installed_at":1})" + std::string(65'536, ' '), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("update-state.json", c.bytes);
    EXPECT_EQ(read_update_state(dir.path()).has_value(), c.reads);
  }
  // The name has to be free before a link can be created there. The link's target is then given a
  // readable state, so the link itself is the reason that nothing is read.
  fs::remove(dir / "update-state.json");
  fs::create_symlink(dir / "elsewhere.json", dir / "update-state.json");
  dir.write("elsewhere.json", serialize_update_state_pretty(state));
  EXPECT_FALSE(read_update_state(dir.path()).has_value());
}

}  // namespace
}  // namespace orvane
