// Linux backend of platform/process.h: the client runs under Wine, started
// without a shell; running clients are found in /proc.
#include "platform/linux/process_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

// The core file size limit the launcher was given (set_child_core_limit).
struct ChildCoreLimit {
  std::mutex mutex;
  std::optional<rlimit> limit;
};

ChildCoreLimit& child_core_limit() {
  static ChildCoreLimit state;
  return state;
}

std::optional<rlimit> core_limit_for_children() {
  ChildCoreLimit& state = child_core_limit();
  std::lock_guard guard(state.mutex);
  return state.limit;
}

// A descriptor above the standard three (which the child replaces), close-on-exec.
Fd above_standard_streams(Fd fd) {
  if (!fd || fd.get() > 2) return fd;
  return Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

// Everything the child needs, made before the fork: between fork and exec the
// child of a process with threads may make only async-signal-safe calls.
struct ExecPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* folder;
  int null_fd;
  int error_fd;     // the child writes its errno here when it cannot exec
  int highest_fd;   // where closing one by one stops, should close_range fail
  std::optional<rlimit> core_limit;
};

// In the child: default signal handling with nothing blocked, its own process
// group (it outlives the launcher and is not touched by its signals), standard
// streams on the null device, its folder, the core limit the launcher was
// given, no descriptor from 3 up; then the program.
[[noreturn]] void exec_child(const ExecPlan& plan) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &default_action, nullptr);  // some refuse: fine
  sigset_t none;
  sigemptyset(&none);
  bool ready = ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0 && ::setpgid(0, 0) == 0;
  for (int fd = 0; ready && fd < 3; ++fd) ready = ::dup2(plan.null_fd, fd) == fd;
  ready = ready && ::chdir(plan.folder) == 0 && (!plan.core_limit || ::setrlimit(RLIMIT_CORE, &*plan.core_limit) == 0);
  if (ready) {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd <= plan.highest_fd; ++fd)
        if (fd != plan.error_fd) ::close(fd);
    ::execve(plan.program, plan.argv, plan.envp);
  }
  const int error = errno;
  (void)!::write(plan.error_fd, &error, sizeof error);
  ::_exit(127);
}

// Forks and runs exec_child; the child's pid once it has exec'd, else the
// error number that stopped it.
Result<pid_t> fork_and_exec(ExecPlan plan) {
  Fd null_device = above_standard_streams(Fd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  int ends[2];
  if (!null_device || ::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Fd error_read(ends[0]);
  Fd error_write = above_standard_streams(Fd(ends[1]));
  if (!error_write) return fail(os_error_text(errno));
  plan.null_fd = null_device.get();
  plan.error_fd = error_write.get();

  // No signal handler of the launcher may run in the child: all are blocked
  // across the fork, and the child resets them before it unblocks.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::_Fork();  // no fork handlers: the child only execs
  if (pid == 0) exec_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return fail(os_error_text(fork_error));

  (void)error_write.close();
  int child_error = 0;
  ssize_t got;
  while ((got = ::read(error_read.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) continue;
  if (got <= 0) return pid;  // the descriptor closed on exec: the program runs
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) continue;
  return fail(os_error_text(child_error));
}

class LinuxProcesses final : public Processes {
 public:
  Result<std::unique_ptr<ChildProcess>> start_client(const std::filesystem::path& exe, const std::filesystem::path& folder,
                                                     const std::map<std::string, std::string>& env) override {
    unwaited().reap_ended();
    auto wine = find_on_path(env, "wine");
    if (!wine) return fail(std::string(kWineNotFound));
    pid_t pid = TRY(spawn_in_own_group(*wine, {exe.string()}, folder, env));
    return std::unique_ptr<ChildProcess>(std::make_unique<SpawnedClient>(pid));
  }

  bool is_game_running() override { return scan_for_game("/proc"); }
};

}  // namespace

void set_child_core_limit(const rlimit& limit) {
  ChildCoreLimit& state = child_core_limit();
  std::lock_guard guard(state.mutex);
  state.limit = limit;
}

Result<pid_t> spawn_in_own_group(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& folder, const std::map<std::string, std::string>& env) {
  std::vector<std::string> env_text;
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program_text = program.string();
  std::vector<std::string> argv_text{program_text};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  rlimit files{};
  const bool files_known = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY;
  const int highest_fd = files_known ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1u << 20)) - 1 : (1 << 20) - 1;
  const std::string folder_text = folder.string();
  return fork_and_exec(ExecPlan{program_text.c_str(), argv.data(), envp.data(), folder_text.c_str(), -1, -1, highest_fd,
                                core_limit_for_children()});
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
