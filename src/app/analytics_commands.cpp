// The page's analytics and diagnostic report commands: analytics_send,
// report_preview, report_save.
#include "analytics/page_events.h"
#include "analytics/report.h"
#include "app/app.h"
#include "client/client_folder.h"
#include "core/files.h"
#include "core/log.h"
#include "platform/system_info.h"

namespace orvane {
namespace {

Result<ApiStatus> api_arg(const Args& args) { return args.record<ApiStatus>("api", read_api_status); }

// Given to collect_report_data as a function by both report commands, so they describe the client
// in the same way.
Json client_check(const std::filesystem::path& config_dir) {
  return client_state_to_json(read_client_state(config_dir));
}

Json package_to_json(const std::vector<ReportFile>& files) {
  Json array = Json::array();
  for (const ReportFile& file : files) array.push_back(Json{{"name", file.name}, {"content", file.content}});
  return array;
}

}  // namespace

// Takes the same steps as report_save up to the finished package, but hands the files to the page
// and writes none. The data is collected anew on each call, so a later save can differ from what
// was previewed.
Answer report_preview(const Context& ctx, const ApiStatus& api) {
  Result<ReportData> data = collect_report_data(ctx, api, client_check);
  if (!data) return std::unexpected(Json(data.error()));
  return package_to_json(build_report_package(*data, report_redactor(ctx)));
}

// Collects, builds, saves, then answers. A failure to collect is returned without a log line here,
// while a failed save and a finished one each append one.
Answer report_save(const Context& ctx, const ApiStatus& api) {
  Result<ReportData> data = collect_report_data(ctx, api, client_check);
  if (!data) return std::unexpected(Json(data.error()));
  // One redactor serves the package and the folder path in either answer, so both follow the same
  // rules.
  const Redactor redactor = report_redactor(ctx);
  auto folder = save_report_package(platform::downloads_folder(ctx.env), build_report_package(*data, redactor),
                                    data->generated_unix, write_new_file);
  if (!folder) {
    // The player reads where and why; the log keeps it for a later report.
    const std::string shown = redact_report_text(folder.error().folder.string(), redactor);
    append_launcher_log(ctx, report_save_failure_log(folder.error(), shown));
    return std::unexpected(Json(report_save_failure_text(folder.error(), shown)));
  }
  append_launcher_log(ctx, "diagnostic report saved locally");
  // The page gets the path after redaction, a text to show; it may differ from the real folder and
  // should not be used to open it.
  return Json(redact_report_text(folder->string(), redactor));
}

void register_analytics_commands(CommandTable& table) {
  table.add("analytics_send", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    // TRY returns a reader's error as the rejection, so when `events` cannot be read nothing is
    // sent.
    std::vector<UiEvent> events = TRY(args.record<std::vector<UiEvent>>("events", read_ui_events));
    analytics_send(env.ctx, events);
    // Null says only that the arguments were read; the page does not learn whether the rate limit
    // dropped events.
    return Json(nullptr);
  });
  table.add("report_preview", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    ApiStatus api = TRY(api_arg(args));
    return report_preview(env.ctx, api);
  });
  table.add("report_save", Runs::main, [](CommandEnv& env, const Args& args) -> Answer {
    ApiStatus api = TRY(api_arg(args));
    return report_save(env.ctx, api);
  });
}

}  // namespace orvane
