#pragma once
// For the POSIX siblings (*_posix.cpp, platform/linux) only: the one way the
// launcher starts another program (the game under Wine, the browser opener,
// the new launcher after an update).
#include <sys/resource.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The core file size limit every started program gets: the one the launcher
// was given, before it lowered its own for the web engine's processes. Until
// it is set they inherit the launcher's.
void set_child_core_limit(const rlimit& limit);

// What a program is started with beyond what every one gets.
struct ProgramStart {
  std::filesystem::path program;  // absolute: no search may pick another program
  std::vector<std::string> args;  // after its own name
  std::optional<std::map<std::string, std::string>> env;  // exactly this; none: the launcher's
  std::optional<std::filesystem::path> folder;            // none: the launcher's
  bool own_group = false;     // a process group of its own (not touched by the launcher's signals)
  bool null_streams = false;  // standard streams on the null device; otherwise the launcher's
};

// The step of a start that failed.
enum class StartStep {
  setup,    // the null device, the error pipe, the fork, or the child's own set-up
  folder,   // the child's change into `folder`
  program,  // the exec of `program` itself
};

struct StartFailure {
  StartStep step;
  std::string reason;  // os_error_text of the call that failed
};

// Starts `start.program` directly (no shell), not waited for, with default
// signal handling and nothing blocked, no descriptor from 3 up inherited, the
// core limit of set_child_core_limit and what `start` asks. Its pid once it
// has exec'd; otherwise the step that failed and why.
[[nodiscard]] std::expected<pid_t, StartFailure> start_program(const ProgramStart& start);

}  // namespace orvane
