// Starting a program by fork and exec, not posix_spawn: a spawn attribute
// cannot carry a resource limit, and the child must get the core limit the
// launcher was given back between its fork and its exec.
#include "core/spawn_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/fd.h"
#include "core/files.h"

extern char** environ;

namespace orvane {
namespace {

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

// A descriptor above the standard three (which the child may replace), close-on-exec.
Fd above_standard_streams(Fd fd) {
  if (!fd || fd.get() > 2) return fd;
  return Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

// Where closing descriptors one by one stops, should close_range fail.
int highest_possible_fd() {
  rlimit files{};
  const bool known = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY;
  return known ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1u << 20)) - 1 : (1 << 20) - 1;
}

// Everything the child needs, made before the fork: between fork and exec the
// child of a process with threads may make only async-signal-safe calls.
struct ExecPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* folder;  // null: stay in the launcher's
  bool own_group;
  int null_fd;     // -1: keep the launcher's standard streams
  int error_fd;    // the child writes its ChildFailure here when it cannot exec
  int highest_fd;
  std::optional<rlimit> core_limit;
};

// What the child tells the parent through the error pipe when it cannot exec.
struct ChildFailure {
  StartStep step;
  int error;
};

// In the child: default signal handling with nothing blocked, the settings of
// the plan, no descriptor from 3 up; then the program.
[[noreturn]] void exec_child(const ExecPlan& plan) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &default_action, nullptr);  // some refuse: fine
  sigset_t none;
  sigemptyset(&none);
  ChildFailure failure{StartStep::setup, 0};
  bool ready = ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0 && (!plan.own_group || ::setpgid(0, 0) == 0);
  for (int fd = 0; ready && plan.null_fd >= 0 && fd < 3; ++fd) ready = ::dup2(plan.null_fd, fd) == fd;
  if (ready && plan.folder) {
    failure.step = StartStep::folder;
    ready = ::chdir(plan.folder) == 0;
  }
  if (ready) {
    failure.step = StartStep::setup;
    ready = !plan.core_limit || ::setrlimit(RLIMIT_CORE, &*plan.core_limit) == 0;
  }
  if (ready) {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd <= plan.highest_fd; ++fd)
        if (fd != plan.error_fd) ::close(fd);
    failure.step = StartStep::program;
    ::execve(plan.program, plan.argv, plan.envp);
  }
  failure.error = errno;
  (void)!::write(plan.error_fd, &failure, sizeof failure);
  ::_exit(127);
}

std::unexpected<StartFailure> start_failed(StartStep step, int error) {
  return std::unexpected(StartFailure{step, os_error_text(error)});
}

// Forks and runs exec_child; the child's pid once it has exec'd, else the
// step and the error number that stopped it.
std::expected<pid_t, StartFailure> fork_and_exec(ExecPlan plan, bool null_streams) {
  Fd null_device;
  if (null_streams) {
    null_device = above_standard_streams(Fd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (!null_device) return start_failed(StartStep::setup, errno);
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return start_failed(StartStep::setup, errno);
  Fd error_read(ends[0]);
  Fd error_write = above_standard_streams(Fd(ends[1]));
  if (!error_write) return start_failed(StartStep::setup, errno);
  plan.null_fd = null_device ? null_device.get() : -1;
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
  if (pid < 0) return start_failed(StartStep::setup, fork_error);

  (void)error_write.close();
  ChildFailure child{};
  ssize_t got;
  while ((got = ::read(error_read.get(), &child, sizeof child)) < 0 && errno == EINTR) continue;
  if (got <= 0) return pid;  // the descriptor closed on exec: the program runs
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) continue;
  return start_failed(child.step, child.error);
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

void set_child_core_limit(const rlimit& limit) {
  ChildCoreLimit& state = child_core_limit();
  std::lock_guard guard(state.mutex);
  state.limit = limit;
}

std::expected<pid_t, StartFailure> start_program(const ProgramStart& start) {
  const std::string program = start.program.string();
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), start.args.begin(), start.args.end());
  std::vector<char*> argv = pointers_to(argv_text);
  std::vector<std::string> env_text;
  if (start.env)
    for (const auto& [key, value] : *start.env) env_text.push_back(key + "=" + value);
  std::vector<char*> envp = pointers_to(env_text);
  const std::string folder = start.folder ? start.folder->string() : std::string();

  return fork_and_exec(ExecPlan{program.c_str(), argv.data(), start.env ? envp.data() : environ,
                                start.folder ? folder.c_str() : nullptr, start.own_group, -1, -1, highest_possible_fd(),
                                core_limit_for_children()},
                       start.null_streams);
}

}  // namespace orvane
