#pragma once
// patch_sync: the page's command that brings the client's server patches up to
// date before a launch and in the background. Around the online run it keeps
// the bookkeeping that must not be skipped: the player's switch, whether the
// game runs, the download right (BUSY_FLAG, given back on every way out), the
// shared download state, and one log line per call. It answers a PatchStatus,
// or a PatchSyncError that says what went wrong, where, with which file and
// HTTP status, in words fit for display and for anonymous statistics.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/json.h"
#include "patch/commands.h"
#include "patch/online_sync.h"

namespace orvane {

inline constexpr std::string_view kPatchCheckInterrupted = "Проверка патча прервалась";

struct PatchSyncError {
  std::string message;               // the error text itself, unchanged
  std::string code;                  // classified (patch_error_code)
  std::string step;                  // the run's last stage, "prepare" before any
  std::string err;                   // the message reduced to harmless words (redact_error_text)
  std::optional<std::string> patch;  // the last file the run handled
  std::optional<std::uint16_t> http; // status of the last response the run received
  bool operator==(const PatchSyncError&) const = default;
};

// The first matching rule of the fixed classification ("busy", "mismatch",
// "journal", ...); "<step>_other" when none matches.
std::string patch_error_code(std::string_view text, std::string_view step);

// The words of the text with every word that may carry a path, an address, a
// long number or unusual characters replaced by "*", cut to at most 80
// characters at a word boundary.
std::string redact_error_text(std::string_view text);

// The rejection for a failure with text `text` of a run that stood at `where`.
PatchSyncError patch_sync_error(std::string text, const PatchDiagnostics& where);

// {"status": "<word>", ...the variant's fields}.
Json patch_status_to_value(const PatchStatus& status);
// {"message", "code", "step", "err", optional "patch", optional "http"}.
Json patch_sync_error_to_value(const PatchSyncError& error);

// The command's body. Blocks the calling thread (a blocking-pool worker) for
// the wait for BUSY_FLAG and the run; exceptions end as "Проверка патча прервалась".
std::expected<PatchStatus, PatchSyncError> patch_sync(const Context& ctx);
std::expected<PatchStatus, PatchSyncError> patch_sync(const Context& ctx, const PatchDeps& deps);

// patch_sync as the page receives it: the status value, or the error object as the rejection.
std::expected<Json, Json> patch_sync_answer(const Context& ctx);

}  // namespace orvane
