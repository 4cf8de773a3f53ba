#pragma once
// The saved client: client.json in the configuration folder, {"folder": "..."},
// written once a folder passed the client checks.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

struct SavedClient {
  std::string folder;
};

// Reads client.json in the folder; any failure (missing, too large, damaged) gives none.
std::optional<SavedClient> load_saved_client(const fs::path& config_dir);
Result<SavedClient> parse_saved_client(std::string_view text);
std::string saved_client_to_json(const SavedClient& saved);

// The folder recorded in client.json, exactly as saved; no check of the folder here.
// Failures: the configuration folder's error, or "client folder not verified".
Result<std::string> verified_client_folder(const Context& ctx);

}  // namespace orvane
