// The client gate through the client module: its folder and executable
// gates and its view of a running game. The build picks this file when the
// client module is part of it.
#include "client/client_folder.h"
#include "client/launch.h"
#include "patch/client_gate.h"

namespace orvane {

Result<fs::path> checked_client_dir(const fs::path& folder) { return check_client_dir(folder); }

ClientGate system_client_gate(const Context& ctx) {
  return ClientGate{
      .resolve_client_exe = [](const fs::path& folder) -> Result<fs::path> {
        ClientExe exe = TRY(resolve_client_exe(folder));
        return exe.folder;
      },
      .game_running = [ctx = &ctx] { return RUNNING_CLIENTS.load() != 0 || is_game_running(*ctx); },
  };
}

}  // namespace orvane
