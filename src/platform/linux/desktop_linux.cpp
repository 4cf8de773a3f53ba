// Linux backend of platform/desktop.h: the freedesktop opener `xdg-open`
// (which asks the desktop's default browser), started without a shell.
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/boundary.h"
#include "platform/desktop.h"
#include "platform/linux/process_linux.h"

namespace orvane::platform {
namespace {

// Why a short wait answers the question (kOpenerVerdictWait): xdg-open fails
// within a fraction of a second when no handler is set up or the handler
// refuses at once (it exits 3 or 4); on a desktop it hands the address over
// and exits 0 as quickly. Without a desktop it runs the browser in its own
// place, so an opener still running at the end of the wait is a browser that
// started. The wait holds the window's main loop, so it is kept short.

// The opener's exit status once it is collected.
struct OpenerExit {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<int> status;  // waitpid's status; empty while it runs
};

// Collects the opener's exit status on a thread of its own, so it leaves no
// zombie whether or not anybody still waits for it.
void reap_in_background(pid_t pid, std::shared_ptr<OpenerExit> exit) {
  std::thread([pid, exit = std::move(exit)] {
    guarded("opener reaper thread", [&] {
      int status = 0;
      pid_t reaped = -1;
      while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) continue;
      const std::lock_guard lock(exit->mutex);
      exit->status = reaped == pid ? status : 0;  // not ours to collect: no verdict either way
      exit->ended.notify_all();
    });
  }).detach();
}

std::string failure_of(int status) {
  if (WIFEXITED(status)) return "the opener failed with exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "the opener ended by signal " + std::to_string(WTERMSIG(status));
  return "the opener failed";
}

class LinuxDesktop final : public Desktop {
 public:
  LinuxDesktop(std::map<std::string, std::string> env, std::chrono::milliseconds verdict_wait)
      : env_(std::move(env)), verdict_wait_(verdict_wait) {}

  Status open_url(const std::string& url) override {
    auto opener = linux_backend::find_on_path(env_, "xdg-open");
    if (!opener) return fail("xdg-open not found on PATH");
    // The URL is one argument after the opener's name: nothing parses it on the way.
    pid_t pid = TRY(linux_backend::spawn_in_own_group(*opener, {url}, "/", env_));
    auto exit = std::make_shared<OpenerExit>();
    try {
      reap_in_background(pid, exit);
    } catch (...) {
      // The opener still runs; without the reaper there is no verdict to wait
      // for, and its exit status stays uncollected.
      log_escaped_exception("opener reaper start");
      return {};
    }
    std::unique_lock lock(exit->mutex);
    exit->ended.wait_for(lock, verdict_wait_, [&] { return exit->status.has_value(); });
    if (!exit->status) return {};  // still running: the browser has it
    const int status = *exit->status;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return fail(failure_of(status));
  }

 private:
  std::map<std::string, std::string> env_;
  std::chrono::milliseconds verdict_wait_;
};

}  // namespace

std::unique_ptr<Desktop> make_desktop(std::map<std::string, std::string> env, std::chrono::milliseconds verdict_wait) {
  return std::make_unique<LinuxDesktop>(std::move(env), verdict_wait);
}

}  // namespace orvane::platform
