/*
 * Builds the gate that answers from the client module; it keeps a pointer to the context, which
 * must therefore outlive the gate.
 */
#include "patch/client_gate.h"

#include "client/client_folder.h"
#include "client/launch.h"

namespace orvane {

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
