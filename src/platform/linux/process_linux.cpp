// Linux backend of platform/process.h: the client runs under Wine, started
// without a shell; running clients are found in /proc.
#include "platform/linux/process_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "core/fd.h"
#include "core/files.h"
#include "core/spawn_posix.h"
#include "platform/process.h"

namespace orvane::platform {
namespace linux_backend {
namespace {

bool is_game_name(std::string_view name) {
  static constexpr std::string_view kGame = "wow.exe";
  return name.size() == kGame.size() && std::equal(name.begin(), name.end(), kGame.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

std::string_view last_component(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Clients dropped without a wait (their exit watcher could not start): each is
// reaped at the next client start once it has ended, so none stays a zombie.
struct Unwaited {
  std::mutex mutex;
  std::vector<pid_t> pids;

  void add(pid_t pid) {
    std::lock_guard guard(mutex);
    pids.push_back(pid);
  }
  void reap_ended() {
    std::lock_guard guard(mutex);
    std::erase_if(pids, [](pid_t pid) {
      int status = 0;
      pid_t got = ::waitpid(pid, &status, WNOHANG);
      return got == pid || (got < 0 && errno == ECHILD);
    });
  }
};

Unwaited& unwaited() {
  static Unwaited list;
  return list;
}

class SpawnedClient final : public ChildProcess {
 public:
  explicit SpawnedClient(pid_t pid) : pid_(pid) {}
  ~SpawnedClient() override {
    if (!waited_) unwaited().add(pid_);
  }
  SpawnedClient(const SpawnedClient&) = delete;
  SpawnedClient& operator=(const SpawnedClient&) = delete;
  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
  std::optional<std::int32_t> wait() override {
    waited_ = true;
    int status = 0;
    pid_t got;
    do got = ::waitpid(pid_, &status, 0);
    while (got < 0 && errno == EINTR);
    if (got != pid_ || !WIFEXITED(status)) return std::nullopt;  // killed by a signal: no exit code
    return static_cast<std::int32_t>(WEXITSTATUS(status));
  }

 private:
  pid_t pid_;
  bool waited_ = false;
};

// Only Wine itself failing to run is Wine's: the client folder gone before
// the child could enter it, and a step before the fork, are not.
std::string start_failure_text(const StartFailure& failure) {
  switch (failure.step) {
    case StartStep::program: return std::string(kWineNotStarted) + ": " + failure.reason;
    case StartStep::folder: return "client folder not entered: " + failure.reason;
    case StartStep::setup: return failure.reason;
  }
  return failure.reason;
}

class LinuxProcesses final : public Processes {
 public:
  Result<std::unique_ptr<ChildProcess>> start_client(const std::filesystem::path& exe, const std::filesystem::path& folder,
                                                     const std::map<std::string, std::string>& env) override {
    unwaited().reap_ended();
    auto wine = find_on_path(env, "wine");
    if (!wine) return fail(std::string(kWineNotFound));
    auto pid = spawn_in_own_group(*wine, {exe.string()}, folder, env);
    if (!pid) return fail(start_failure_text(pid.error()));
    return std::unique_ptr<ChildProcess>(std::make_unique<SpawnedClient>(*pid));
  }

  bool is_game_running() override { return scan_for_game("/proc"); }
};

}  // namespace

std::expected<pid_t, StartFailure> spawn_in_own_group(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::filesystem::path& folder,
                                                     const std::map<std::string, std::string>& env) {
  return start_program(
      ProgramStart{.program = program, .args = args, .env = env, .folder = folder, .own_group = true, .null_streams = true});
}

std::optional<std::filesystem::path> find_on_path(const std::map<std::string, std::string>& env, const std::string& name) {
  auto path = env.find("PATH");
  if (path == env.end()) return std::nullopt;
  std::string_view rest = path->second;
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::filesystem::path dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // Relative entries would depend on the current folder: never used.
    if (!dir.is_absolute()) continue;
    std::filesystem::path candidate = dir / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> read_proc_file(const std::filesystem::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or the process has gone meanwhile (ESRCH)
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > 65'536) break;  // what we read lies at the start
  }
  return bytes;
}

bool is_game_process(const std::filesystem::path& proc_entry) {
  if (auto comm = read_proc_file(proc_entry / "comm")) {
    std::string_view name = *comm;
    if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
    if (is_game_name(name)) return true;
  }
  if (auto cmdline = read_proc_file(proc_entry / "cmdline")) {
    std::string_view first(cmdline->c_str());  // up to the first NUL
    if (is_game_name(last_component(first))) return true;
  }
  return false;
}

bool scan_for_game(const std::filesystem::path& proc_root) {
  DIR* dir = ::opendir(proc_root.c_str());
  if (!dir) return true;
  bool found = false;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (is_game_process(proc_root / name)) {
      found = true;
      break;
    }
    errno = 0;
  }
  bool failed = !found && errno != 0;
  ::closedir(dir);
  return found || failed;
}

}  // namespace linux_backend

std::unique_ptr<Processes> make_processes() { return std::make_unique<linux_backend::LinuxProcesses>(); }

}  // namespace orvane::platform
