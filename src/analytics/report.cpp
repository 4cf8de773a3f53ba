// Gathering one diagnostic report, and saving its package.
#include <algorithm>
#include <system_error>

#include "analytics/report.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/system_info.h"

namespace orvane {
namespace {

void add_distinct(std::vector<std::string>& texts, const std::optional<std::string>& text) {
  if (text && !text->empty() && is_valid_utf8(*text) && std::ranges::find(texts, *text) == texts.end())
    texts.push_back(*text);
}

}  // namespace

Result<ApiStatus> read_api_status(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "struct ApiStatus"));
  const Record record = TRY(Record::open(value, "ApiStatus", {"source", "auth", "world"}));
  ApiStatus api;
  api.source = TRY(record.required<std::string>("source"));
  api.auth = TRY(record.optional<std::string>("auth"));
  api.world = TRY(record.optional<std::string>("world"));
  return api;
}

Redactor report_redactor(const Context& ctx) {
  Redactor redactor;
  if (std::optional<std::string> home = ctx.getenv("HOME"); home && home->starts_with('/')) {
    add_distinct(redactor.homes, home);
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(*home, error);
    if (!error) add_distinct(redactor.homes, real.string());
  }
  add_distinct(redactor.users, ctx.getenv("USER"));
  add_distinct(redactor.users, platform::account_name());
  return redactor;
}

std::string report_log_tail(const std::filesystem::path& file) {
  Result<bool> link = is_link(file);
  if (!link || *link) return {};
  Result<std::string> bytes = read_capped(file, kReportLogMaxBytes);  // refuses folders and special files
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  return tail_lines(*bytes, kReportLogLines);
}

Result<ReportData> collect_report_data(const Context& ctx, const ApiStatus& api, const ClientCheck& client_check) {
  const std::filesystem::path config = TRY(app_config_dir(ctx));
  ReportData data;
  data.client_check = client_check(config);
  if (std::optional<std::filesystem::path> logs = log_dir(ctx)) data.log = report_log_tail(*logs / "launcher.log");
  data.generated_unix = unix_now_secs(*ctx.clock);
  data.launcher_version = ctx.version;
  data.os_version = platform::describe_os();
  data.webview2_version = platform::web_engine_version().value_or("unknown");
  data.api = api;
  return data;
}

Result<std::filesystem::path> save_report_package(const std::optional<std::filesystem::path>& downloads,
                                                  const std::vector<ReportFile>& files, std::uint64_t generated_unix,
                                                  const NewFileWriter& write_new) {
  std::error_code error;
  if (!downloads || !std::filesystem::is_directory(*downloads, error)) return fail("downloads folder not found");

  // mkdir itself decides whether a name is free: no test-then-create race.
  const std::string base = "orvane-kell-report-" + std::to_string(generated_unix);
  std::filesystem::path folder;
  for (std::uint64_t counter = 0;; ++counter) {
    folder = *downloads / (counter == 0 ? base : base + "-" + std::to_string(counter));
    if (std::filesystem::create_directory(folder, error)) break;
    if (error && error != std::errc::file_exists) return fail("report folder create failed");
  }
  for (const ReportFile& file : files)
    if (!write_new(folder / file.name, file.content)) return fail("report write failed");
  return folder;
}

}  // namespace orvane
