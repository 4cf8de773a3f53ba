#pragma once
// What the patch commands ask of the client module, held as functions so that
// tests can stand in for it: the executable gate before an installation, and
// whether the game runs (a rename over an archive the game holds open succeeds
// on Linux, so a running game is refused up front). The folder gate before any
// read or write inside a client is the client module's check_client_dir.
#include <filesystem>
#include <functional>

#include "core/context.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

struct ClientGate {
  // The canonical client folder when its Wow.exe is a compatible client, else the client module's text.
  std::function<Result<fs::path>(const fs::path&)> resolve_client_exe;
  std::function<bool()> game_running;
};

ClientGate system_client_gate(const Context& ctx);

}  // namespace orvane
