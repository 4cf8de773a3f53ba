#include "client/launch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "client/client_folder.h"
#include "client/content_cache.h"
#include "client/restore_journal.h"
#include "client_env.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/prefs.h"
#include "core/spawn_posix.h"
#include "fake_game_host.h"
#include "login/login_run.h"
#include "platform/linux/process_linux.h"
#include "support/client_folder.h"
#include "support/printable.h"
#include "support/unprivileged.h"
#include "test_processes.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_bytes;

constexpr char kUnavailable[] =
    R"(orvane-game-login {"phase":"unavailable","text":"Автовход выключен: в этой сессии нет игрового пароля. Войди в лаунчер с опцией автоматического ввода."})";

// A stand-in for Wine, first on the context's PATH: it notes how it was
// started, then stays alive until the test creates "release" or its folder
// goes (when FAKE_WINE_WAIT is set) and exits with FAKE_WINE_EXIT.
constexpr char kFakeWine[] = R"sh(#!/bin/sh
out="$FAKE_WINE_DIR/wine-$$"
fds=""
for fd in $(ls /proc/$$/fd); do fds="$fds$fd=$(readlink /proc/$$/fd/$fd)
"; done
printf 'cwd=%s\nargs=%s:%s\n%s' "$PWD" "$#" "$1" "$fds" > "$out.tmp"
mv "$out.tmp" "$out"
if [ -n "$FAKE_WINE_WAIT" ]; then
  while [ ! -e "$FAKE_WINE_DIR/release" ] && [ -d "$FAKE_WINE_DIR" ]; do sleep 0.01; done
fi
exit "${FAKE_WINE_EXIT:-0}"
)sh";

// The state letter of a process in /proc/<pid>/stat ('Z' for a zombie), 0 when it is gone.
char process_state(pid_t pid) {
  const std::string stat = platform::linux_backend::read_proc_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// True once the process has ended (gone or a zombie) within the limit.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    char state = process_state(pid);
    if (state == 0 || state == 'Z') return true;
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

class Launch : public testing::Test {
 protected:
  test::ClientEnv env;
  test::TestProcesses processes;
  test::FakeGameHost host;
  fs::path config_wtf = env.client / "WTF" / "Config.wtf";

  void SetUp() override {
    test::write_client_folder(env.client, {.files = {{"WTF/Config.wtf", "SET gxWindow \"1\"\r\nSET accountName \"OLD\"\r\n"}}});
    ASSERT_TRUE(detect_client(env.ctx, env.client.string()));
    write_bytes(env.root / "bin" / "wine", kFakeWine);
    fs::permissions(env.root / "bin" / "wine", fs::perms(0755));
    env.ctx.processes = &processes;
    env.ctx.env = {{"PATH", (env.root / "bin").string() + ":/usr/bin:/bin"},
                   {"FAKE_WINE_DIR", env.root.string()},
                   {"FAKE_WINE_EXIT", "7"}};
  }
  void TearDown() override {
    write_bytes(env.root / "release", "");
    // Every stand-in this test started has been released; one still running
    // after a while is killed with its process group, so none outlives the test.
    for (pid_t pid : started_stand_ins()) {
      if (!ends_within(pid, std::chrono::seconds(10))) ::kill(-pid, SIGKILL);
    }
    RUNNING_CLIENTS = 0;
    LAUNCH_GUARD = false;
  }

  // The process ids of the stand-ins this test started (each noted itself in wine-<pid>).
  std::vector<pid_t> started_stand_ins() const {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(env.root, ec)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("wine-") && name.find('.') == std::string::npos) pids.push_back(std::stoi(name.substr(5)));
    }
    return pids;
  }

  std::string exit_event(std::uint32_t pid) { return std::string(kClientExitEvent) + " " + std::to_string(pid); }
  // Launches and waits for the client's exit, for tests about what happens before it.
  Result<std::uint32_t> launch_and_wait(const LaunchRequest& request = {}) {
    auto pid = launch_client(env.ctx, host, request);
    if (pid) {
      EXPECT_TRUE(host.wait_for(exit_event(*pid)));
    }
    return pid;
  }
  std::string wine_record(std::uint32_t pid) {
    fs::path record = env.root / ("wine-" + std::to_string(pid));
    for (int i = 0; i < 3000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(record);
  }
};

TEST_F(Launch, StartsTheClientThroughWineAndWatchesItUntilItExits) {
  env.ctx.env["FAKE_WINE_WAIT"] = "1";
  auto pid = launch_client(env.ctx, host, {.character = "Thrall", .account = "player1"});
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_FALSE(LAUNCH_GUARD);

  std::string record = wine_record(*pid);
  EXPECT_NE(record.find("cwd=" + env.client.string() + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("args=1:" + (env.client / "Wow.exe").string() + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("\n0=/dev/null\n1=/dev/null\n"), std::string::npos) << record;
  EXPECT_NE(record.find("\n2=/dev/null\n"), std::string::npos) << record;

  // While it runs the game counts as running, whatever the machine-wide scan says.
  EXPECT_EQ(RUNNING_CLIENTS, 1u);
  EXPECT_TRUE(client_process_running(env.ctx));
  EXPECT_EQ(launch_client(env.ctx, host, {}).error(), "game_already_running");

  write_bytes(env.root / "release", "");
  ASSERT_TRUE(host.wait_for(exit_event(*pid)));
  EXPECT_EQ(RUNNING_CLIENTS, 0u);
  EXPECT_FALSE(client_process_running(env.ctx));
  EXPECT_EQ(host.calls(), (std::vector<std::string>{kUnavailable, exit_event(*pid)}));
  EXPECT_EQ(env.log_lines(),
            (std::vector<std::string>{"login hint written",
                                      "game login: unavailable: Автовход выключен: в этой сессии нет игрового пароля. Войди в "
                                      "лаунчер с опцией автоматического ввода.",
                                      "client started pid=" + std::to_string(*pid),
                                      "client exited pid=" + std::to_string(*pid) + " code=Some(7)"}));
}

TEST_F(Launch, NoDescriptorOfTheLauncherIsInherited) {
  env.ctx.env["FAKE_WINE_WAIT"] = "1";
  std::FILE* inheritable = std::fopen((env.root / "open-file").c_str(), "w");
  ASSERT_NE(inheritable, nullptr);
  const int inherited_fd = 50;
  ASSERT_EQ(::dup2(::fileno(inheritable), inherited_fd), inherited_fd);  // dup2 clears close-on-exec
  auto pid = launch_client(env.ctx, host, {});
  ::close(inherited_fd);
  std::fclose(inheritable);
  ASSERT_TRUE(pid);
  std::string record = wine_record(*pid);
  // Each descriptor the runner holds is the null device, its own script or
  // a pipe of its own command substitutions. An empty target is one the shell
  // closed before it was read (its own listing or substitution); an inherited
  // descriptor stays open, so it always shows its file.
  std::istringstream lines(record);
  std::string line;
  std::getline(lines, line);  // cwd
  std::getline(lines, line);  // args
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    std::string target = line.substr(line.find('=') + 1);
    EXPECT_TRUE(target.empty() || target == "/dev/null" || target == (env.root / "bin" / "wine").string() ||
                target.starts_with("pipe:"))
        << record;
    EXPECT_NE(line.substr(0, line.find('=')), std::to_string(inherited_fd)) << record;
  }
  EXPECT_GE(count, 3) << record;
  write_bytes(env.root / "release", "");
  EXPECT_TRUE(host.wait_for(exit_event(*pid)));
}

TEST_F(Launch, AccountHintIsWrittenWithItsJournal) {
  ASSERT_TRUE(launch_and_wait({.account = "player1"}));
  std::string written = "SET gxWindow \"1\"\r\nSET accountName \"PLAYER1\"\r\n";
  EXPECT_EQ(read_file(config_wtf), written);
  fs::path backup = config_wtf.parent_path() / "Config.wtf.orvanekell-login-1700000000.bak";
  std::string original = "SET gxWindow \"1\"\r\nSET accountName \"OLD\"\r\n";
  EXPECT_EQ(read_file(backup), original);
  EXPECT_EQ(read_login_hints_restore(env.config),
            (RealmlistRestore{config_wtf, backup, sha256_hex(original), sha256_hex(written)}));

  // Same account again: nothing to write.
  ASSERT_TRUE(launch_and_wait({.account = "PLAYER1"}));
  // Another account later: the first backup and digest stay in the journal.
  env.clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(launch_and_wait({.account = "other2"}));
  EXPECT_EQ(read_file(config_wtf), "SET gxWindow \"1\"\r\nSET accountName \"OTHER2\"\r\n");
  auto journal = read_login_hints_restore(env.config);
  EXPECT_EQ(journal->backup, backup);
  EXPECT_EQ(journal->original_sha256, sha256_hex(original));
  EXPECT_EQ(journal->written_sha256, sha256_hex(read_file(config_wtf)));

  auto logs = env.log_lines();
  std::vector<std::string> hints;
  for (const std::string& line : logs)
    if (line.rfind("login hint", 0) == 0) hints.push_back(line);
  EXPECT_EQ(hints, (std::vector<std::string>{"login hint written", "login hint unchanged", "login hint written"}));
}

struct AccountCase {
  std::string account;
  bool written;
};
void PrintTo(const AccountCase& c, std::ostream* out) { *out << test::printable(c.account) << (c.written ? " written" : " refused"); }

class AccountHint : public Launch, public testing::WithParamInterface<AccountCase> {};

TEST_P(AccountHint, OnlyThreeToSeventeenLettersOrDigitsAreWritten) {
  ASSERT_TRUE(launch_and_wait({.account = GetParam().account}));
  bool changed = read_file(config_wtf).find("\"OLD\"") == std::string::npos;
  EXPECT_EQ(changed, GetParam().written);
  auto logs = env.log_lines();
  EXPECT_EQ(logs.front() == "login hint written", GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Accounts, AccountHint,
                         testing::Values(AccountCase{"abc", true}, AccountCase{"a234567890123456z", true},
                                         AccountCase{"ab", false}, AccountCase{"a2345678901234567z", false},
                                         AccountCase{"pl_ayer", false}, AccountCase{"плеер", false},
                                         AccountCase{"", false}));

TEST_F(Launch, HintRefusalsDoNotStopTheLaunch) {
  write_bytes(config_wtf.parent_path() / "Config.wtf.orvanekell-login-1700000000.bak", "taken");
  auto pid = launch_and_wait({.account = "player1"});
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(env.log_lines().front(), "login hint refused");
  EXPECT_EQ(read_file(config_wtf), "SET gxWindow \"1\"\r\nSET accountName \"OLD\"\r\n");
  EXPECT_FALSE(fs::exists(env.config / "login-hints-restore.json"));
}

// A Config.wtf the player made read-only (decided by its mode bits) is left
// as it is; other lines of a writable one keep their bytes, whatever their encoding.
TEST_F(Launch, LoginHintKeepsReadOnlyFilesAndForeignBytes) {
  const std::string original = "SET gxWindow \"1\"\r\nSET accountName \"OLD\"\r\n";
  fs::permissions(config_wtf, fs::perms(0444));
  auto attempt = [&] {
    auto hint = write_login_hint(env.config, env.client.string(), "player1", 1);
    return (hint ? std::string("written") : hint.error()) + (read_file(config_wtf) == original ? " unchanged" : " changed");
  };
  EXPECT_EQ(attempt(), "config write failed unchanged");
  EXPECT_EQ(test::run_unprivileged(env.root, attempt), "config write failed unchanged");  // not only for root
  EXPECT_EQ(fs::status(config_wtf).permissions(), fs::perms(0444));

  fs::permissions(config_wtf, fs::perms(0644));
  write_bytes(config_wtf, "SET realmName \"\xD0\xEE\xF1\"\r\nSET accountName \"OLD\"\r\n");
  ASSERT_TRUE(write_login_hint(env.config, env.client.string(), "player1", 2));
  EXPECT_EQ(read_file(config_wtf), "SET realmName \"\xD0\xEE\xF1\"\r\nSET accountName \"PLAYER1\"\r\n");
}

TEST_F(Launch, NoConfigWtfIsNeverCreated) {
  fs::remove(config_wtf);
  ASSERT_TRUE(launch_and_wait({.account = "player1"}));
  EXPECT_EQ(env.log_lines().front(), "login hint unchanged");
  EXPECT_FALSE(fs::exists(config_wtf));
}

struct TextCase {
  std::string name;
  std::string text;
  std::string expected;
};
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class AccountLine : public testing::TestWithParam<TextCase> {};

TEST_P(AccountLine, OneAccountLineInPlaceOfTheFirst) {
  EXPECT_EQ(with_account_line(GetParam().text, "NEW"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AccountLine,
    testing::Values(
        TextCase{"Empty", "", "SET accountName \"NEW\"\n"},
        TextCase{"NoFinalLineBreak", "SET a \"1\"", "SET a \"1\"\nSET accountName \"NEW\""},
        TextCase{"CrLfKept", "SET a \"1\"\r\nSET b \"2\"\n", "SET a \"1\"\r\nSET b \"2\"\r\nSET accountName \"NEW\"\r\n"},
        TextCase{"FirstReplacedLaterDropped",
                 "SET accountName \"OLD\"\nSET x \"1\"\n  set   accountname old2\nSET y \"2\"\n",
                 "SET accountName \"NEW\"\nSET x \"1\"\nSET y \"2\"\n"},
        TextCase{"OtherSettingWithSimilarName", "SET accountNameX \"1\"\n", "SET accountNameX \"1\"\nSET accountName \"NEW\"\n"},
        TextCase{"AlreadyThere", "SET accountName \"NEW\"\n", "SET accountName \"NEW\"\n"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(Launch, GameChecks) {
  processes.game_running = true;  // a foreign Wow.exe, or a scan that failed
  EXPECT_EQ(launch_client(env.ctx, host, {.account = "player1"}).error(), "game_already_running");
  EXPECT_FALSE(LAUNCH_GUARD);
  processes.game_running = false;
  RUNNING_CLIENTS = 1;
  EXPECT_EQ(launch_client(env.ctx, host, {}).error(), "game_already_running");
  EXPECT_EQ(processes.scans, 2);  // scanned even with a client counted
  EXPECT_EQ(read_file(config_wtf), "SET gxWindow \"1\"\r\nSET accountName \"OLD\"\r\n");
  EXPECT_EQ(check_game_not_running(0, false), Status{});
}

TEST_F(Launch, SecondCallDuringALaunchLeavesTheGuardToTheFirst) {
  ASSERT_TRUE(change_prefs(env.config, [](Prefs& prefs) { prefs.minimize_to_tray = true; }));
  Result<std::uint32_t> inner;
  bool guard_held_after_inner = false;
  host.on_hide = [&] {
    inner = launch_client(env.ctx, host, {});
    guard_held_after_inner = LAUNCH_GUARD;
  };
  auto pid = launch_and_wait();
  ASSERT_TRUE(pid);
  EXPECT_EQ(inner.error(), "game_already_running");
  EXPECT_TRUE(guard_held_after_inner);
  EXPECT_FALSE(LAUNCH_GUARD);
}

TEST_F(Launch, MinimizeToTrayHidesAndTheExitBringsTheWindowBackBeforeTheEvent) {
  ASSERT_TRUE(change_prefs(env.config, [](Prefs& prefs) { prefs.minimize_to_tray = true; }));
  auto pid = launch_and_wait();
  ASSERT_TRUE(pid);
  EXPECT_EQ(host.calls(), (std::vector<std::string>{kUnavailable, "hide", "show", exit_event(*pid)}));
}

TEST_F(Launch, ClientThatExitsAtOnceStillBalancesTheCount) {
  env.ctx.env["FAKE_WINE_EXIT"] = "0";
  for (int i = 0; i < 3; ++i) {
    auto pid = launch_and_wait();
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(RUNNING_CLIENTS, 0u);
  }
  EXPECT_EQ(env.log_lines().back().substr(env.log_lines().back().find(" code=")), " code=Some(0)");
}

TEST_F(Launch, WatcherThatCannotStartLowersTheCountAndTheLaunchIsStillAnswered) {
  env.ctx.env["FAKE_WINE_WAIT"] = "1";
  host.refuse_threads = true;
  auto pid = launch_client(env.ctx, host, {});
  ASSERT_TRUE(pid);
  EXPECT_EQ(RUNNING_CLIENTS, 0u);
  EXPECT_EQ(env.log_lines().back(), "client exit watch failed to start pid=" + std::to_string(*pid));
  host.refuse_threads = false;
  (void)wine_record(*pid);  // it has started
  write_bytes(env.root / "release", "");
  ASSERT_TRUE(ends_within(static_cast<pid_t>(*pid), std::chrono::seconds(10)));
  EXPECT_TRUE(launch_and_wait());  // later launches are not refused
  // The unwatched client was reaped rather than left a zombie.
  EXPECT_EQ(process_state(static_cast<pid_t>(*pid)), 0) << "pid " << *pid;
}

TEST_F(Launch, Refusals) {
  // Without Wine the reason is logged and the page can tell the player what is missing.
  env.ctx.env["PATH"] = "/nonexistent:relative/bin";
  EXPECT_EQ(launch_client(env.ctx, host, {}).error(), "wine not found");
  EXPECT_EQ(env.log_lines().back(), "client start failed: wine not found");
  EXPECT_EQ(RUNNING_CLIENTS, 0u);
  EXPECT_FALSE(LAUNCH_GUARD);

  test::write_client_folder(env.client, {.version = test::Version4{3, 3, 5, 12341}});
  EXPECT_EQ(launch_client(env.ctx, host, {}).error(), "unsupported client version 3.3.5.12341");

  fs::remove(env.config / "client.json");
  EXPECT_EQ(launch_client(env.ctx, host, {.account = "player1"}).error(), "client folder not verified");
  EXPECT_EQ(launch_client(env.ctx, host, {}).error(), "client folder not verified");
  env.ctx.folders.config_dir.reset();
  EXPECT_EQ(launch_client(env.ctx, host, {}).error(), "config dir unavailable");
  EXPECT_FALSE(LAUNCH_GUARD);
  EXPECT_TRUE(host.calls().empty());
}

// A Wine found on the PATH that the system cannot start (its interpreter is
// missing): the page is told that Wine did not start, not that the game folder
// is wrong, and the log keeps the system's reason.
TEST_F(Launch, WineThatCannotBeStartedIsNamed) {
  write_bytes(env.root / "bin" / "wine", "#!/nonexistent/interpreter\n");
  EXPECT_EQ(launch_client(env.ctx, host, {}).error(), "wine not started");
  EXPECT_EQ(env.log_lines().back(), "client start failed: wine not started: " + os_error_text(ENOENT));
  EXPECT_EQ(RUNNING_CLIENTS, 0u);
  EXPECT_FALSE(LAUNCH_GUARD);
  EXPECT_TRUE(host.calls().empty());
}

// What else can fail between the client check and Wine's own start is no
// fault of Wine's: the page gets the plain failed start, which sends the
// player to the game folder, and the log keeps the cause.
TEST_F(Launch, OnlyWineThatCannotRunIsNamedAsWines) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  struct Case {
    const char* name;
    std::function<void()> before;  // just before the start
    std::function<void()> after;   // just after it
    std::string logged;
  };
  const std::vector<Case> cases = {
      // First: the sanitizers' build checks the backend's type at its first
      // call, with a pipe of its own, which needs descriptors to spare.
      {"the child's own set-up fails",
       [&] { set_child_core_limit(rlimit{.rlim_cur = 2, .rlim_max = 1}); },
       [&] { set_child_core_limit(core); }, os_error_text(EINVAL)},
      {"no descriptor left for the null device",
       [&] {
         // The lowest free descriptor becomes the limit: the next open finds none.
         const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
         ::close(lowest);
         rlimit none = files;
         none.rlim_cur = static_cast<rlim_t>(lowest);
         ::setrlimit(RLIMIT_NOFILE, &none);
       },
       [&] { ::setrlimit(RLIMIT_NOFILE, &files); }, os_error_text(EMFILE)},
      // Last: the folder does not come back.
      {"the client folder is gone between the check and the start", [&] { fs::remove_all(env.client); }, nullptr,
       "client folder not entered: " + os_error_text(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    processes.before_start = c.before;
    processes.after_start = c.after;
    EXPECT_EQ(launch_client(env.ctx, host, {}).error(), "launch failed");
    EXPECT_EQ(env.log_lines().back(), "client start failed: " + c.logged);
    EXPECT_EQ(RUNNING_CLIENTS, 0u);
    EXPECT_FALSE(LAUNCH_GUARD);
  }
  EXPECT_TRUE(host.calls().empty());
  EXPECT_TRUE(started_stand_ins().empty()) << "no stand-in ran";
}

TEST_F(Launch, ArmedSessionRaisesTheLaunchGeneration) {
  std::uint64_t before;
  {
    auto session = lock_login_session();
    session->credentials = GameCredentials{WipedUtf16(u"PLAYER1"), WipedUtf16(u"secret")};
    before = session->generation;
  }
  {
    // The login thread waits for the lock until the client has exited, and
    // then ends without a report.
    std::lock_guard hold(AUTO_LOGIN_LOCK);
    ASSERT_TRUE(launch_and_wait());
  }
  {
    auto session = lock_login_session();
    EXPECT_EQ(session->generation, before + 1);
    session->credentials.reset();
  }
  EXPECT_EQ(host.calls().size(), 1u);  // only the exit: no "unavailable"
}

// A session restored from the keyring reaches the launch without an account
// name the hint can use: the armed game login names it instead.
TEST_F(Launch, ArmedGameLoginNamesTheHintWhenThePageGivesNone) {
  struct Disarm {
    ~Disarm() { clear_login_session(); }
  } disarm;
  {
    auto session = lock_login_session();
    session->credentials = GameCredentials{WipedUtf16(u"PLAYER1"), WipedUtf16(u"secret")};
  }
  {
    std::lock_guard hold(AUTO_LOGIN_LOCK);  // the login threads end silently once their client has exited
    ASSERT_TRUE(launch_and_wait({.account = "сохранённая сессия"}));
    EXPECT_EQ(read_file(config_wtf), "SET gxWindow \"1\"\r\nSET accountName \"PLAYER1\"\r\n");
    // A valid name from the page is the one written.
    ASSERT_TRUE(launch_and_wait({.account = "other2"}));
    EXPECT_EQ(read_file(config_wtf), "SET gxWindow \"1\"\r\nSET accountName \"OTHER2\"\r\n");
  }
  // Not armed and no valid name: nothing is written.
  clear_login_session();
  ASSERT_TRUE(launch_and_wait({}));
  EXPECT_EQ(read_file(config_wtf), "SET gxWindow \"1\"\r\nSET accountName \"OTHER2\"\r\n");
  std::vector<std::string> hints;
  for (const std::string& line : env.log_lines())
    if (line.rfind("login hint", 0) == 0) hints.push_back(line);
  EXPECT_EQ(hints, (std::vector<std::string>{"login hint written", "login hint written"}));
}

TEST(LoginCharacter, TwoToTwelveAsciiLetters) {
  EXPECT_EQ(login_character("Jo"), "Jo");
  EXPECT_EQ(login_character("Abcdefghijkl"), "Abcdefghijkl");
  EXPECT_EQ(login_character("A"), std::nullopt);
  EXPECT_EQ(login_character("Abcdefghijklm"), std::nullopt);
  EXPECT_EQ(login_character("Трал"), std::nullopt);
  EXPECT_EQ(login_character("Thrall2"), std::nullopt);
  EXPECT_EQ(login_character(std::nullopt), std::nullopt);
}

TEST(LoginProfile, RussianProfileOnlyForARussianOnlyClient) {
  test::ClientEnv env;
  write_bytes(env.config / "login-screen-ruRU.json", "{}");
  fs::create_directories(env.client / "Data" / "ruRU");
  EXPECT_EQ(login_profile_path(env.config, env.client), env.config / "login-screen-ruRU.json");
  fs::create_directories(env.client / "Data" / "enUS");
  EXPECT_EQ(login_profile_path(env.config, env.client), env.config / "login-screen.json");
  fs::remove(env.client / "Data" / "enUS");
  fs::remove(env.config / "login-screen-ruRU.json");
  EXPECT_EQ(login_profile_path(env.config, env.client), env.config / "login-screen.json");
}

}  // namespace
}  // namespace orvane
