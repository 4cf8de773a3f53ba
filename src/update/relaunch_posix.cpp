// Starting the new launcher on POSIX: the executable itself (no shell, so no
// argument is ever interpreted), with the core limit the launcher was given.
#include "core/spawn_posix.h"
#include "update/relaunch.h"

namespace orvane {

Status start_launcher(const fs::path& exe, const std::vector<std::string>& args) {
  if (!start_program(ProgramStart{.program = exe, .args = args})) return fail(std::string(kRelaunchFailed));
  return {};
}

}  // namespace orvane
