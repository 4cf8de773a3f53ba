// Linux backend of platform/desktop.h: the freedesktop opener `xdg-open`
// (which asks the desktop's default browser), started without a shell.
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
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
// started. The caller's page waits for the answer, so the wait is kept short.

using Clock = std::chrono::steady_clock;

// One started opener and its verdict, shared by every call that waits for it.
struct Opener {
  explicit Opener(Clock::time_point due) : verdict_due(due) {}
  const Clock::time_point verdict_due;
  std::mutex mutex;
  std::condition_variable ended;
  // waitpid's status of an opener that ended before its verdict was due; an
  // opener that ends later, or that is not ours to collect, counts as 0
  // (opened), so every caller reads the one verdict. Empty while it runs.
  std::optional<int> status;
};

// Collects the opener's exit status on a thread of its own, so it leaves no
// zombie whether or not anybody still waits for it.
void reap_in_background(pid_t pid, std::shared_ptr<Opener> opener) {
  std::thread([pid, opener = std::move(opener)] {
    guarded("opener reaper thread", [&] {
      int status = 0;
      pid_t reaped = -1;
      while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) continue;
      const std::lock_guard lock(opener->mutex);
      opener->status = reaped == pid && Clock::now() < opener->verdict_due ? status : 0;
      opener->ended.notify_all();
    });
  }).detach();
}

std::string failure_of(int status) {
  if (WIFEXITED(status)) return "the opener failed with exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "the opener ended by signal " + std::to_string(WTERMSIG(status));
  return "the opener failed";
}

// Waits until the opener has ended or its verdict is due.
Status verdict_of(Opener& opener) {
  std::unique_lock lock(opener.mutex);
  opener.ended.wait_until(lock, opener.verdict_due, [&] { return opener.status.has_value(); });
  if (!opener.status) return {};  // still running: the browser has it
  const int status = *opener.status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return fail(failure_of(status));
}

class LinuxDesktop final : public Desktop {
 public:
  LinuxDesktop(std::map<std::string, std::string> env, std::chrono::milliseconds verdict_wait)
      : env_(std::move(env)), verdict_wait_(verdict_wait) {}

  Status open_url(const std::string& url) override {
    std::shared_ptr<Opener> opener = TRY(pending_or_started(url));
    Status verdict = verdict_of(*opener);
    forget(url, opener);
    return verdict;
  }

 private:
  // The opener that calls for `url` already wait for (a player who clicks a
  // link again while the browser starts wants one page), else a new one.
  Result<std::shared_ptr<Opener>> pending_or_started(const std::string& url) {
    const std::lock_guard lock(pending_mutex_);
    if (auto found = pending_.find(url); found != pending_.end()) return found->second;
    std::shared_ptr<Opener> opener = TRY(start_opener(url));
    pending_.emplace(url, opener);
    return opener;
  }

  void forget(const std::string& url, const std::shared_ptr<Opener>& opener) {
    const std::lock_guard lock(pending_mutex_);
    if (auto found = pending_.find(url); found != pending_.end() && found->second == opener) pending_.erase(found);
  }

  Result<std::shared_ptr<Opener>> start_opener(const std::string& url) {
    auto program = linux_backend::find_on_path(env_, "xdg-open");
    if (!program) return fail("xdg-open not found on PATH");
    // The URL is one argument after the opener's name: nothing parses it on the way.
    pid_t pid = TRY(linux_backend::spawn_in_own_group(*program, {url}, "/", env_));
    auto opener = std::make_shared<Opener>(Clock::now() + verdict_wait_);
    try {
      reap_in_background(pid, opener);
    } catch (...) {
      // The opener still runs; without the reaper there is no verdict to wait
      // for, and its exit status stays uncollected.
      log_escaped_exception("opener reaper start");
      opener->status = 0;
    }
    return opener;
  }

  std::map<std::string, std::string> env_;
  std::chrono::milliseconds verdict_wait_;
  std::mutex pending_mutex_;
  std::map<std::string, std::shared_ptr<Opener>> pending_;  // by address, while their verdict is awaited
};

}  // namespace

std::unique_ptr<Desktop> make_desktop(std::map<std::string, std::string> env, std::chrono::milliseconds verdict_wait) {
  return std::make_unique<LinuxDesktop>(std::move(env), verdict_wait);
}

}  // namespace orvane::platform
