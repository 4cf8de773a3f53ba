#include "patch/patch_sync_command.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "client/saved_client.h"
#include "core/boundary.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/prefs.h"
#include "net/download_state.h"
#include "patch/patch_lock.h"

namespace orvane {
namespace {

// ---- classification

struct CodeRule {
  enum class Test { equals, contains, step_is };
  Test test;
  std::string_view needle;
  std::string_view code;
};

using T = CodeRule::Test;
// The first matching rule wins; "contains" counts bytes exactly, letter case included.
constexpr CodeRule kCodeRules[] = {
    {T::equals, "Обновление лаунчера отложено — сначала игра", "aborted"},
    {T::contains, "прервалась", "aborted"},
    {T::contains, "подожди", "busy"},
    // What the client folder's file system refused (no rights to write or to
    // read, a read-only file system, no room left) is named so wherever in
    // the sync it happened, before the words of the step around it: no retry
    // mends the rights, and freeing space is what makes the retry succeed.
    // A full disk keeps the code statistics count it by, "disk"; the page
    // tells it by the message.
    {T::contains, "Нет прав на запись", "read_only"},
    {T::contains, "Нет прав на чтение", "unreadable"},
    {T::contains, "Нет места на диске", "disk"},
    {T::contains, "Ключ подписи", "no_key"},
    {T::contains, "Подпись патча не найдена", "signature_missing"},
    {T::contains, "Подпись", "signature"},
    {T::contains, "Описание патча", "manifest_invalid"},
    {T::contains, "собран не для", "manifest_invalid"},
    {T::contains, "чужой файл", "manifest_invalid"},
    {T::contains, "не совпал", "mismatch"},
    {T::contains, "повреждён (размер", "mismatch"},
    {T::contains, "Нет связи", "network"},
    {T::contains, "не отдал файл", "http"},
    {T::equals, "На сервере такого файла нет.", "not_found"},
    {T::contains, "чужой адрес", "rejected"},
    {T::contains, "слишком большой", "rejected"},
    {T::contains, "закрой игру", "file_locked"},
    {T::contains, "нет места", "disk"},
    {T::contains, "Не удалось записать", "disk"},
    {T::contains, "Не удалось сохранить", "disk"},
    {T::contains, "резервн", "disk"},
    {T::contains, "Нет доступа", "no_access"},
    {T::contains, "Журнал патча", "journal"},
    {T::contains, "не завершена", "journal"},
    {T::contains, "состояния патча", "journal"},
    {T::contains, "ссылка", "symlink"},
    {T::contains, "is a link", "symlink"},
    {T::step_is, "client", "client_folder"},
    {T::contains, "Data", "client_folder"},
    {T::contains, "folder", "client_folder"},
    {T::contains, "Папка клиента", "client_folder"},
    {T::contains, "not verified", "client_folder"},
    {T::contains, "Не все файлы удалось вернуть", "restore"},
};

bool rule_matches(const CodeRule& rule, std::string_view text, std::string_view step) {
  switch (rule.test) {
    case T::equals: return text == rule.needle;
    case T::contains: return text.find(rule.needle) != std::string_view::npos;
    case T::step_is: return step == rule.needle;
  }
  return false;
}

// ---- redaction

// The text as code points with the byte offset of each; an invalid sequence
// counts as one character that is neither letter nor digit.
struct Character {
  UChar32 code;
  std::size_t offset;
};

std::vector<Character> decode_utf8(std::string_view text) {
  std::vector<Character> characters;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::size_t offset = static_cast<std::size_t>(i);
    UChar32 code = 0;
    U8_NEXT(bytes, i, length, code);
    characters.push_back({code < 0 ? 0xFFFD : code, offset});
  }
  return characters;
}

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const std::int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_plain_punctuation(UChar32 c) {
  constexpr std::u32string_view allowed = U"-—.,;!?()«»'\"";
  return allowed.find(static_cast<char32_t>(c)) != std::u32string_view::npos;
}

// "*" for a word that may carry a path, an address, a number worth hiding or
// unusual characters; the word itself otherwise.
bool must_hide(std::span<const Character> word) {
  constexpr std::u32string_view revealing = U"$%/:@\\~";
  const bool reveals = std::ranges::any_of(
      word, [&](const Character& c) { return revealing.find(static_cast<char32_t>(c.code)) != std::u32string_view::npos; });
  if (reveals) return true;
  const auto digits = std::ranges::count_if(word, [](const Character& c) { return c.code >= '0' && c.code <= '9'; });
  if (digits > 4) return true;
  return !std::ranges::all_of(word, [](const Character& c) { return is_alphanumeric(c.code) || is_plain_punctuation(c.code); });
}

}  // namespace

std::string patch_error_code(std::string_view text, std::string_view step) {
  for (const CodeRule& rule : kCodeRules)
    if (rule_matches(rule, text, step)) return std::string(rule.code);
  return std::string(step) + "_other";
}

std::string redact_error_text(std::string_view text) {
  constexpr std::size_t max_characters = 80;
  const std::vector<Character> characters = decode_utf8(text);
  std::string err;
  std::size_t err_characters = 0;
  for (std::size_t start = 0; start < characters.size();) {
    if (is_white_space(characters[start].code)) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < characters.size() && !is_white_space(characters[end].code)) ++end;
    const std::span<const Character> word(characters.data() + start, end - start);
    const std::size_t end_offset = end < characters.size() ? characters[end].offset : text.size();
    const bool hide = must_hide(word);
    const std::size_t word_characters = hide ? 1 : word.size();
    if (err_characters + word_characters >= max_characters) break;
    if (!err.empty()) {
      err += ' ';
      ++err_characters;
    }
    err += hide ? std::string_view("*") : text.substr(word.front().offset, end_offset - word.front().offset);
    err_characters += word_characters;
    start = end;
  }
  return err;
}

PatchSyncError patch_sync_error(std::string text, const PatchDiagnostics& where) {
  PatchSyncError error;
  error.step = where.stage.empty() ? "prepare" : where.stage;
  error.code = patch_error_code(text, error.step);
  error.err = redact_error_text(text);
  error.patch = where.detail;
  if (where.http != 0) error.http = where.http;
  error.message = std::move(text);
  return error;
}

Json patch_status_to_value(const PatchStatus& status) {
  using Kind = PatchStatus::Kind;
  switch (status.kind) {
    case Kind::off: return Json{{"status", "off"}};
    case Kind::up_to_date: return Json{{"status", "up_to_date"}, {"version", status.version}};
    case Kind::installed: return Json{{"status", "installed"}, {"version", status.version}, {"files", status.files}};
    case Kind::no_patch: return Json{{"status", "no_patch"}};
    case Kind::game_running: return Json{{"status", "game_running"}};
    case Kind::not_applicable: return Json{{"status", "not_applicable"}, {"version", status.version}};
  }
  fatal("unknown patch status");
}

Json patch_sync_error_to_value(const PatchSyncError& error) {
  Json value{{"message", error.message}, {"code", error.code}, {"step", error.step}, {"err", error.err}};
  if (error.patch) value["patch"] = *error.patch;
  if (error.http) value["http"] = *error.http;
  return value;
}

namespace {

PatchRun prepare_failure(std::string_view text) { return PatchRun{fail(std::string(text)), {}}; }

// The log line of a run that answered, saying what became of the client's
// patch: the diagnostic report carries it to support.
std::string outcome_log_line(const PatchStatus& status) {
  using Kind = PatchStatus::Kind;
  switch (status.kind) {
    case Kind::installed:
      return "server patch synced: version " + status.version + ", files written: " + std::to_string(status.files);
    case Kind::up_to_date: return "server patch synced: version " + status.version + " already in place";
    case Kind::no_patch: return "server patch not synced: none published";
    case Kind::not_applicable:
      return "server patch not synced: version " + status.version + " has no file for this client";
    case Kind::game_running: return "server patch not synced: the game is running, left for after it exits";
    case Kind::off: break;
  }
  fatal("no log line for this patch status");
}

// Everything between the switch and the answer. BUSY_FLAG is held from the
// wait until this returns, so it is given back before the call answers.
PatchRun synchronise(const Context& ctx, const PatchDeps& deps) {
  auto config = app_config_dir(ctx);
  if (!config) return prepare_failure(config.error());
  if (load_prefs(*config).server_patches_off) return PatchRun{PatchStatus{.kind = PatchStatus::Kind::off}, {}};
  // Noted before the wait: a game started meanwhile is the next call's business.
  const bool game_running = deps.client.game_running && deps.client.game_running();

  const BusyFlagGuard busy = wait_for_busy_flag(*ctx.clock);
  if (!busy.taken()) return prepare_failure(kPatchBusyText);
  start_download_run(busy);

  auto folder = verified_client_folder(ctx);
  if (!folder) return prepare_failure(folder.error());
  auto updates = updates_dir(ctx);
  if (!updates) return prepare_failure(updates.error());
  return run_online_patch_task(ctx, *folder, *updates / kPatchStagingFolder, game_running, *deps.files);
}

}  // namespace

std::expected<PatchStatus, PatchSyncError> patch_sync(const Context& ctx) {
  return patch_sync(ctx, system_patch_deps(ctx));
}

std::expected<PatchStatus, PatchSyncError> patch_sync(const Context& ctx, const PatchDeps& deps) {
  PatchRun run{fail(std::string(kPatchCheckInterrupted)), {}};
  try {
    run = synchronise(ctx, deps);
  } catch (...) {
    log_escaped_exception("patch sync");  // answered as interrupted, with no stage
  }
  if (run.outcome) {
    if (run.outcome->kind != PatchStatus::Kind::off) append_launcher_log(ctx, outcome_log_line(*run.outcome));
    return *run.outcome;
  }
  PatchSyncError error = patch_sync_error(run.outcome.error(), run.diagnostics);
  append_launcher_log(ctx, "server patch sync failed: step=" + error.step + " code=" + error.code);
  return std::unexpected(std::move(error));
}

std::expected<Json, Json> patch_sync_answer(const Context& ctx) {
  auto answer = patch_sync(ctx);
  if (!answer) return std::unexpected(patch_sync_error_to_value(answer.error()));
  return patch_status_to_value(*answer);
}

}  // namespace orvane
