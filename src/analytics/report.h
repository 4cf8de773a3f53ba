#pragma once
// The diagnostic report: gathered on request, turned into three text files
// with personal data replaced by marks, shown to the player and, when asked,
// saved into a new folder in the Downloads folder. Nothing is ever sent.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace orvane {

// The page's view of the game server's API, as the report commands receive it.
struct ApiStatus {
  std::string source;
  std::optional<std::string> auth;
  std::optional<std::string> world;
};
Result<ApiStatus> read_api_status(const Json& value);

// What personal data looks like on this machine. Never written anywhere.
struct Redactor {
  std::vector<std::string> homes;  // the home folder and its real path
  std::vector<std::string> users;  // the user name ($USER and the account's own)
};

struct ReportData {
  std::string launcher_version;
  std::string os_version;
  std::string webview2_version;  // the web engine's version, or "unknown"
  ApiStatus api;
  std::string log;    // the last 200 lines of launcher.log, or empty
  Json client_check;  // the client folder check, as the client_state command answers it
  std::uint64_t generated_unix = 0;
};

struct ReportFile {
  std::string name;
  std::string content;
};

inline constexpr std::uint64_t kReportLogMaxBytes = 524'288;
inline constexpr std::size_t kReportLogLines = 200;

// The home folder ($HOME and its real path) and the user name ($USER and the
// user database's name for the account).
Redactor report_redactor(const Context& ctx);

// The client check for the configuration folder; the app supplies it.
using ClientCheck = std::function<Json(const std::filesystem::path& config_dir)>;

// Gathers one report. Fails only when the configuration folder is unknown
// ("config dir unavailable"); every other source degrades.
Result<ReportData> collect_report_data(const Context& ctx, const ApiStatus& api, const ClientCheck& client_check);

// The log text for the report: empty unless `file` is a regular file (no
// link) of at most 512 KiB of UTF-8; then its last 200 lines.
std::string report_log_tail(const std::filesystem::path& file);

// README.txt, report.json, launcher-log.txt, redacted.
std::vector<ReportFile> build_report_package(const ReportData& data, const Redactor& redactor);

// The text with personal data replaced by the marks "%USERPROFILE%", "<user>",
// "<redacted>", "<token>" and "<ip>".
std::string redact_report_text(std::string_view text, const Redactor& redactor);
// Strings, keys included, redacted; objects rebuilt with their keys in byte order.
Json redact_json_value(const Json& value, const Redactor& redactor);

std::string clean_version_text(std::string_view text, std::size_t limit);
std::string clean_status_word(std::string_view text, std::size_t limit);
std::string strip_all(std::string_view text, std::string_view literal);
std::string replace_ignore_case(std::string_view text, std::string_view needle, std::string_view mark);
// The byte position after `literal` matched at `position` ignoring case (full
// Unicode lower-case forms, character by character), or none.
std::optional<std::size_t> matches_ignore_case_at(std::string_view text, std::size_t position,
                                                  std::string_view literal);

// Why a package was not saved: `code` is one of the failures of
// save_report_package, `folder` the folder it happened in (empty when no
// Downloads folder is known) and `cause` the system's error (os_error_text;
// empty when the folder is simply not there).
struct ReportSaveFailure {
  std::string code;
  std::filesystem::path folder;
  std::string cause;
};

// Writes the package into a new folder "orvane-kell-report-<time>" (then
// "-1", "-2", ... while the name is taken) in `downloads`, each file created
// new without following links, and answers the folder. Failures: "downloads
// folder not found" (none known, or not a folder), "report folder create
// failed" (in `downloads`), "report write failed" (in the new folder, which
// keeps what was written before the failure).
using NewFileWriter = std::function<Status(const std::filesystem::path&, std::string_view)>;
std::expected<std::filesystem::path, ReportSaveFailure> save_report_package(
    const std::optional<std::filesystem::path>& downloads, const std::vector<ReportFile>& files,
    std::uint64_t generated_unix, const NewFileWriter& write_new);

// What the player reads of a failure: the folder as `shown_folder` gives it
// and the cause in words ("нет прав на запись", "нет места на диске"), as one
// Russian sentence; the bare code when no folder is known.
std::string report_save_failure_text(const ReportSaveFailure& failure, const std::string& shown_folder);

// The launcher log's line for a failure, in English, with the folder as
// `shown_folder` gives it.
std::string report_save_failure_log(const ReportSaveFailure& failure, const std::string& shown_folder);

}  // namespace orvane
