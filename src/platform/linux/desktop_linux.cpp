// Linux backend of platform/desktop.h: the freedesktop opener `xdg-open`
// (which asks the desktop's default browser), started without a shell.
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "core/boundary.h"
#include "platform/desktop.h"
#include "platform/linux/process_linux.h"

namespace orvane::platform {
namespace {

// Collects the opener's exit status in the background so it leaves no zombie;
// nothing waits on the thread.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    guarded("opener reaper thread", [pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) continue;
    });
  }).detach();
}

class LinuxDesktop final : public Desktop {
 public:
  explicit LinuxDesktop(std::map<std::string, std::string> env) : env_(std::move(env)) {}

  Status open_url(const std::string& url) override {
    auto opener = linux_backend::find_on_path(env_, "xdg-open");
    if (!opener) return fail("xdg-open not found on PATH");
    // The URL is one argument after the opener's name: nothing parses it on the way.
    pid_t pid = TRY(linux_backend::spawn_in_own_group(*opener, {url}, "/", env_));
    try {
      reap_in_background(pid);
    } catch (...) {
      log_escaped_exception("opener reaper start");  // the opener still runs; its exit status stays uncollected
    }
    return {};
  }

 private:
  std::map<std::string, std::string> env_;
};

}  // namespace

std::unique_ptr<Desktop> make_desktop(std::map<std::string, std::string> env) {
  return std::make_unique<LinuxDesktop>(std::move(env));
}

}  // namespace orvane::platform
