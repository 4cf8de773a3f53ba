/*
 * Answers each path from the optional folders already held in the Context, so a lookup touches no
 * disk and an unset folder becomes an error.
 */
#include "core/folders.h"

namespace orvane {

Result<fs::path> app_config_dir(const Context& ctx) {
  if (!ctx.folders.config_dir) return fail("config dir unavailable");
  return *ctx.folders.config_dir;
}

Result<fs::path> app_local_data_dir(const Context& ctx) {
  if (!ctx.folders.local_data_dir) return fail("Нет доступа к папке данных");
  return *ctx.folders.local_data_dir;
}

Result<fs::path> updates_dir(const Context& ctx) {
  if (!ctx.folders.local_data_dir) return fail("Нет доступа к папке данных лаунчера");
  return *ctx.folders.local_data_dir / "updates";
}

Result<fs::path> launcher_exe_path(const Context& ctx) {
  if (!ctx.folders.exe_path) return fail("Не удалось найти файл лаунчера");
  return *ctx.folders.exe_path;
}

// An unset folder gives nullopt instead of an error text, and append_launcher_log then returns
// without writing.
std::optional<fs::path> log_dir(const Context& ctx) {
  if (!ctx.folders.local_data_dir) return std::nullopt;
  return *ctx.folders.local_data_dir / "logs";
}

}  // namespace orvane
