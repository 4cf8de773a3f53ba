#include "core/folders.h"

#include "core/files.h"
#include "core/json.h"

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

std::optional<fs::path> log_dir(const Context& ctx) {
  if (!ctx.folders.local_data_dir) return std::nullopt;
  return *ctx.folders.local_data_dir / "logs";
}

Result<SavedClient> parse_saved_client(std::string_view text) {
  Json json = TRY(parse_json_strict(text));
  Record record = TRY(Record::open(json, "SavedClient", {"folder"}));
  return SavedClient{TRY(record.required<std::string>("folder"))};
}

std::string saved_client_to_json(const SavedClient& saved) {
  Json json = Json::object();
  json["folder"] = saved.folder;
  return to_compact(json);
}

std::optional<SavedClient> load_saved_client(const fs::path& config_dir) {
  auto text = read_small_text_file(config_dir / "client.json");
  if (!text) return std::nullopt;
  auto saved = parse_saved_client(*text);
  if (!saved) return std::nullopt;
  return *saved;
}

Result<std::string> verified_client_folder(const Context& ctx) {
  fs::path config = TRY(app_config_dir(ctx));
  auto saved = load_saved_client(config);
  if (!saved) return fail("client folder not verified");
  return saved->folder;
}

}  // namespace orvane
