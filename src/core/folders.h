#pragma once
// The launcher's per-user folders. No function here creates a folder: a
// writer creates the chain itself right before writing.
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

}  // namespace orvane
