#pragma once
// Starting the game client and asking whether one runs. The client is a
// Windows program: each OS backend starts it its own way (on Linux through
// Wine) and keeps the started process's id, so the launcher can wait on it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane::platform {

// start_client's failure when the program that runs Windows programs (Wine) is missing.
inline constexpr std::string_view kWineNotFound = "wine not found";
// start_client's failure when that program is there but the system would not
// run it (its exec failed); followed by ": " and the system's reason. A client
// folder that has gone, or a failure before Wine's own start, is not this.
inline constexpr std::string_view kWineNotStarted = "wine not started";

// One started client. wait() is called by one thread only, once. A client
// dropped without wait() is still reaped by the backend once it has ended.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual std::uint32_t pid() const = 0;
  // Blocks until the process has ended. Its exit code as a signed 32-bit
  // number, or none when the wait fails or the process left no exit code.
  virtual std::optional<std::int32_t> wait() = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // Starts `exe` (absolute) with no arguments of its own, in `folder`, with
  // the environment `env`, standard streams on the null device, no other
  // descriptor inherited, in a process group of its own. Failures: a text
  // for the log, never shown to the player, except kWineNotFound and
  // kWineNotStarted, which the page words for the player.
  virtual Result<std::unique_ptr<ChildProcess>> start_client(const std::filesystem::path& exe,
                                                             const std::filesystem::path& folder,
                                                             const std::map<std::string, std::string>& env) = 0;

  // True when any process named Wow.exe (any letter case) runs on the
  // machine, and also when that cannot be found out.
  virtual bool is_game_running() = 0;
};

// The backend of this OS.
std::unique_ptr<Processes> make_processes();

}  // namespace orvane::platform
