/*
 * Converts the saved client record between a struct and compact JSON, and finds it on disk.
 * Reading goes from the configuration folder through the size-capped text read to the strict
 * parse. The loader turns an error at either step into an empty optional, so the lookup built on
 * it gives one refusal for a missing and a damaged file alike.
 */
#include "client/saved_client.h"

#include "core/files.h"
#include "core/folders.h"
#include "core/json.h"

namespace orvane {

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
