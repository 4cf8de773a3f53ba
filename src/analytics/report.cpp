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

// Gathers the raw inputs of one diagnostic report and writes finished report files into a fresh
// folder. collect_report_data fills a ReportData from the context, the platform, the log and the
// client check, while report_redactor separately collects the texts to hide, so the gathered data
// still holds personal data. save_report_package receives files that are already built. Its
// failure travels as a ReportSaveFailure, which the last two functions turn into a sentence for
// the player or a line for the log.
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
  // A relative HOME is skipped: canonical would resolve it against the current folder and yield an
  // unrelated path.
  if (std::optional<std::string> home = ctx.getenv("HOME"); home && home->starts_with('/')) {
    add_distinct(redactor.homes, home);
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(*home, error);
    // With /home/a linked to /data/a both spellings are kept, since a text may hold either. When
    // canonical fails, for instance on a missing folder, the $HOME spelling stands alone.
    if (!error) add_distinct(redactor.homes, real.string());
  }
  // $USER may be unset or differ from the account's name, so both are asked; add_distinct drops a
  // missing, empty, non-UTF-8 or repeated one.
  add_distinct(redactor.users, ctx.getenv("USER"));
  add_distinct(redactor.users, platform::account_name());
  return redactor;
}

std::string report_log_tail(const std::filesystem::path& file) {
  Result<bool> link = is_link(file);
  // A check that fails counts as a link, so doubt gives an empty log.
  if (!link || *link) return {};
  Result<std::string> bytes = read_capped(file, kReportLogMaxBytes);  // refuses folders and special files
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  return tail_lines(*bytes, kReportLogLines);
}

Result<ReportData> collect_report_data(const Context& ctx, const ApiStatus& api, const ClientCheck& client_check) {
  const std::filesystem::path config = TRY(app_config_dir(ctx));
  ReportData data;
  // client_check must hold a callable: an empty std::function throws here.
  data.client_check = client_check(config);
  if (std::optional<std::filesystem::path> logs = log_dir(ctx)) data.log = report_log_tail(*logs / "launcher.log");
  data.generated_unix = unix_now_secs(*ctx.clock);
  data.launcher_version = ctx.version;
  data.os_version = platform::describe_os();
  data.webview2_version = platform::web_engine_version().value_or("unknown");
  data.api = api;
  return data;
}

std::expected<std::filesystem::path, ReportSaveFailure> save_report_package(
    const std::optional<std::filesystem::path>& downloads, const std::vector<ReportFile>& files,
    std::uint64_t generated_unix, const NewFileWriter& write_new) {
  // An empty cause means that the system reported no error; report_save_failure_text picks its
  // sentence by that.
  const auto failed = [](std::string code, std::filesystem::path folder, std::string cause = {}) {
    return std::unexpected(ReportSaveFailure{std::move(code), std::move(folder), std::move(cause)});
  };
  if (!downloads) return failed("downloads folder not found", {});
  std::error_code error;
  if (!std::filesystem::is_directory(*downloads, error)) {
    // A folder that is not there is told as such; one that cannot be looked at says why.
    const bool absent = error == std::errc::no_such_file_or_directory || !error;
    // A plain file under this name sets no error and counts as absent; a permission error keeps
    // its text as the cause.
    return failed("downloads folder not found", *downloads, absent ? std::string() : os_error_text(error.value()));
  }

  // mkdir itself decides whether a name is free: no test-then-create race.
  const std::string base = "orvane-kell-report-" + std::to_string(generated_unix);
  std::filesystem::path folder;
  // For time 1700 the names tried end in -1700, -1700-1, -1700-2 and so on, until one is free or
  // another error stops the loop.
  for (std::uint64_t counter = 0;; ++counter) {
    folder = *downloads / (counter == 0 ? base : base + "-" + std::to_string(counter));
    // False without an error means that the folder already exists; file_exists means that
    // something else holds the name. Both lead to the next counter.
    if (std::filesystem::create_directory(folder, error)) break;
    if (error && error != std::errc::file_exists)
      return failed("report folder create failed", *downloads, os_error_text(error.value()));
  }
  // File names must be relative, because joining an absolute path would replace the folder.
  for (const ReportFile& file : files)
    if (Status written = write_new(folder / file.name, file.content); !written)
      return failed("report write failed", folder, written.error());
  return folder;
}

namespace {

// The cause in the player's words: the two a player can mend by name, else
// the system's own text.
std::string cause_in_words(const std::string& cause) {
  // The cause arrives as text, so its error number is read back from it; text without a number
  // passes through unchanged.
  const std::optional<int> number = os_error_number(cause);
  if (number && is_write_refusal(*number)) return "нет прав на запись";
  if (number && is_disk_full(*number)) return "нет места на диске";
  return cause;
}

}  // namespace

std::string report_save_failure_text(const ReportSaveFailure& failure, const std::string& shown_folder) {
  // The test looks at the real folder, not shown_folder, as only an unknown Downloads folder
  // leaves it empty.
  if (failure.folder.empty()) return failure.code;
  if (failure.code == "downloads folder not found" && failure.cause.empty())
    return "Папка «Загрузки» не найдена: " + shown_folder + ". Создай её и сохрани снова.";
  return "Не удалось сохранить отчёт в папку " + shown_folder + ": " + cause_in_words(failure.cause) + ".";
}

std::string report_save_failure_log(const ReportSaveFailure& failure, const std::string& shown_folder) {
  // Unlike the player's sentence, this line keeps the code and the system's raw cause.
  std::string line = "diagnostic report not saved: " + failure.code;
  if (!failure.folder.empty()) line += " in " + shown_folder;
  if (!failure.cause.empty()) line += ": " + failure.cause;
  return line;
}

}  // namespace orvane
