// The client gate of a build without the client module: the folder checks
// done here, no executable gate, no game to watch. The build picks this file
// or client_gate_client.cpp.
#include "patch/client_gate.h"

#include <system_error>

#include "core/files.h"

namespace orvane {

Result<fs::path> checked_client_dir(const fs::path& folder) {
  bool link = TRY(is_link(folder));
  if (link) return fail("client folder is a link");
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(canonical, ec)) return fail("folder not found");
  return canonical;
}

ClientGate system_client_gate(const Context&) {
  return ClientGate{
      .resolve_client_exe = [](const fs::path&) -> Result<fs::path> { return fail("Wow.exe not found"); },
      .game_running = [] { return false; },
  };
}

}  // namespace orvane
