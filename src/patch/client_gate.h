#pragma once
// What the patch code needs of the client folder module: the folder gate
// before any read or write inside a client, the executable gate before an
// installation, and whether the game runs (a rename over an archive the game
// holds open succeeds on Linux, so a running game is refused up front).
#include <filesystem>
#include <functional>

#include "core/context.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

// The canonical client folder: exists, is a folder, is no link.
Result<fs::path> checked_client_dir(const fs::path& folder);

struct ClientGate {
  // The canonical client folder when its Wow.exe is a compatible client, else the client module's text.
  std::function<Result<fs::path>(const fs::path&)> resolve_client_exe;
  std::function<bool()> game_running;
};

ClientGate system_client_gate(const Context& ctx);

}  // namespace orvane
