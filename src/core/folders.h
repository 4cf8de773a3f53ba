#pragma once
// The launcher's per-user folders and the saved client folder. No function
// here creates a folder: a writer creates the chain itself right before writing.
#include <filesystem>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

Result<fs::path> app_config_dir(const Context& ctx);      // "config dir unavailable"
Result<fs::path> app_local_data_dir(const Context& ctx);  // "Нет доступа к папке данных"
Result<fs::path> updates_dir(const Context& ctx);         // "Нет доступа к папке данных лаунчера"
Result<fs::path> launcher_exe_path(const Context& ctx);   // "Не удалось найти файл лаунчера"
std::optional<fs::path> log_dir(const Context& ctx);      // local data folder / logs

// client.json in the configuration folder: {"folder": "..."}.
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
