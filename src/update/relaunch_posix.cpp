// Starting the new launcher on POSIX: posix_spawn of the executable itself
// (no shell, so no argument is ever interpreted), every descriptor but the
// three standard streams closed in the child, signals as a fresh process has them.
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include "update/relaunch.h"

extern char** environ;

namespace orvane {
namespace {

// posix_spawn's attributes and file actions, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool prepare() {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    return posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
           posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
           posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
};

}  // namespace

Status start_launcher(const fs::path& exe, const std::vector<std::string>& args) {
  std::string program = exe.string();
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  SpawnSetup setup;
  if (!setup.prepare()) return fail(std::string(kRelaunchFailed));
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: the path is absolute and no search may pick another program.
  if (::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ) != 0)
    return fail(std::string(kRelaunchFailed));
  return {};
}

}  // namespace orvane
