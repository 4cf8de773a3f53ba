#pragma once
// Whether a game client runs, and clearing the client's cache of server data
// (Cache/WDB/<locale>/*.wdb) when the server's content revision changed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

// Command client_process_running: never fails; every doubt answers true.
bool client_process_running(const Context& ctx);

// Command sync_content_cache: "unchanged", "game-running" or "cleared <n>".
Result<std::string> sync_content_cache(const Context& ctx, const std::string& revision);

// False when the path does not exist or is no folder; "cache folder is a
// link" for a link; the link test's error passes through.
Result<bool> check_cache_folder(const fs::path& path);

bool is_wdb_name(std::string_view extension);

// Deletes the .wdb files directly inside the locale folders of the client's
// Cache/WDB; the number deleted. Failures: "cache unreadable", "file not found".
Result<std::uint64_t> clear_wdb_cache(const fs::path& client);

}  // namespace orvane
