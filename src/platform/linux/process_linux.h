#pragma once
// Pieces of the Linux process backend that tests reach directly.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/result.h"
#include "core/spawn_posix.h"

namespace orvane::platform::linux_backend {

// start_program as the game and the browser opener need it: `program`
// (absolute) with `args`, in `folder`, with exactly `env`, standard streams on
// the null device and a process group of its own.
[[nodiscard]] std::expected<pid_t, StartFailure> spawn_in_own_group(const std::filesystem::path& program,
                                                                   const std::vector<std::string>& args,
                                                                   const std::filesystem::path& folder,
                                                                   const std::map<std::string, std::string>& env);

// The first absolute PATH entry of `env` holding an executable regular file `name`.
std::optional<std::filesystem::path> find_on_path(const std::map<std::string, std::string>& env, const std::string& name);

// A file under /proc, read whole up to 64 KiB with plain reads: a process that
// ends while it is read gives what was read so far, never an error (a C++
// stream throws from its read there). nullopt when it cannot be opened.
std::optional<std::string> read_proc_file(const std::filesystem::path& path);

// Whether /proc/<pid> (given as its folder) is a game client: its name, or the
// last component of its first argument split at "/" and "\", is wow.exe
// ignoring ASCII case. A process that vanished is none.
bool is_game_process(const std::filesystem::path& proc_entry);

// Scans every numeric entry of `proc_root`; true when a game client runs or
// the folder cannot be listed.
bool scan_for_game(const std::filesystem::path& proc_root);

}  // namespace orvane::platform::linux_backend
