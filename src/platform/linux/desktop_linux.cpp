// Linux backend of platform/desktop.h: the freedesktop opener `xdg-open`
// (which asks the desktop's default browser), started without a shell.
#include <sys/wait.h>

#include <algorithm>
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

// One started opener and its verdict, shared by every call for its address
// until its time to answer repeats is over.
struct Opener {
  Opener(Clock::time_point due, Clock::time_point repeats_until) : verdict_due(due), answers_repeats_until(repeats_until) {}
  const Clock::time_point verdict_due;
  const Clock::time_point answers_repeats_until;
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
  LinuxDesktop(std::map<std::string, std::string> env, std::chrono::milliseconds verdict_wait,
               std::chrono::milliseconds repeat_window)
      : env_(std::move(env)), verdict_wait_(verdict_wait), repeat_window_(std::max(repeat_window, verdict_wait)) {}

  Status open_url(const std::string& url) override { return verdict_of(*TRY(recent_or_started(url))); }

 private:
  // The opener started for `url` within the repeat window (a player who
  // clicks a link again while the browser starts wants one page), else a new one.
  Result<std::shared_ptr<Opener>> recent_or_started(const std::string& url) {
    const std::lock_guard lock(recent_mutex_);
    const Clock::time_point now = Clock::now();
    std::erase_if(recent_, [&](const auto& entry) { return entry.second->answers_repeats_until <= now; });
    if (auto found = recent_.find(url); found != recent_.end()) return found->second;
    std::shared_ptr<Opener> opener = TRY(start_opener(url));
    recent_.emplace(url, opener);
    return opener;
  }

  Result<std::shared_ptr<Opener>> start_opener(const std::string& url) {
    auto program = linux_backend::find_on_path(env_, "xdg-open");
    if (!program) return fail("xdg-open not found on PATH");
    // The URL is one argument after the opener's name: nothing parses it on the way.
    auto spawned = linux_backend::spawn_in_own_group(*program, {url}, "/", env_);
    if (!spawned) return fail(spawned.error().reason);
    const pid_t pid = *spawned;
    const Clock::time_point started = Clock::now();
    auto opener = std::make_shared<Opener>(started + verdict_wait_, started + repeat_window_);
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
  std::chrono::milliseconds repeat_window_;
  std::mutex recent_mutex_;
  std::map<std::string, std::shared_ptr<Opener>> recent_;  // by address, within their repeat window
};

}  // namespace

std::unique_ptr<Desktop> make_desktop(std::map<std::string, std::string> env, std::chrono::milliseconds verdict_wait,
                                      std::chrono::milliseconds repeat_window) {
  return std::make_unique<LinuxDesktop>(std::move(env), verdict_wait, repeat_window);
}

}  // namespace orvane::platform
