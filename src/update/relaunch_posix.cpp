// Starting the new launcher on POSIX: posix_spawn of the executable itself
// (no shell, so no argument is ever interpreted), every descriptor but the
// three standard streams closed in the child, signals as a fresh process has them.
#include <spawn.h>
#include <sys/types.h>

#include "core/spawn_posix.h"
#include "update/relaunch.h"

extern char** environ;

namespace orvane {

Status start_launcher(const fs::path& exe, const std::vector<std::string>& args) {
  std::string program = exe.string();
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  SpawnSetup setup;
  if (setup.share_defaults() != 0) return fail(std::string(kRelaunchFailed));
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: the path is absolute and no search may pick another program.
  if (::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ) != 0)
    return fail(std::string(kRelaunchFailed));
  return {};
}

}  // namespace orvane
