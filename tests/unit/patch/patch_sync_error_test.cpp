/*
 * Follows a failed patch run from its message to the JSON object that carries it. patch_error_code
 * turns message and step into a code, redact_error_text makes a short text with suspicious words
 * starred out, and patch_sync_error joins both with the run's PatchDiagnostics. The value
 * functions then lay out errors and statuses, compared here as exact compact JSON, so key order
 * and left-out keys count too. The last test takes the whole path through patch_sync_answer, with
 * a context that is rejected at the start.
 */
#include <gtest/gtest.h>

#include "net/download_state.h"
#include "patch/patch_sync_command.h"
#include "support/fake_clock.h"

namespace orvane {
namespace {

// A text that no rule recognises gets its step plus "_other": "something else" at install becomes
// install_other. A recognised message keeps its code across steps, as the refused write does at
// check, repair and install, all read_only.
TEST(PatchErrorCode, FirstMatchingRuleWins) {
  struct Case {
    const char* text;
    const char* step;
    const char* code;
  };
  // Rows whose text fits several rules fix the order in which these are tried, so moving a rule
  // can change codes even when its words stay the same. "Нет доступа: ссылка" speaks of both
  // access and a link, and must come out as no_access, not symlink.
  const Case cases[] = {
      {"Обновление лаунчера отложено — сначала игра", "download", "aborted"},
      {"Обновление лаунчера отложено — сначала игра.", "download", "download_other"},  // equality, not containment
      {"Проверка патча прервалась", "prepare", "aborted"},
      {"Идёт другое скачивание — подожди", "prepare", "busy"},
      {"Ключ подписи не задан", "verify", "no_key"},
      {"Подпись патча не найдена — файлы клиента не изменены", "signature", "signature_missing"},
      {"Подпись патча сервера не подтверждена — файлы не изменены", "verify", "signature"},
      {"подпись", "verify", "verify_other"},  // letter case counts
      {"Описание патча сервера повреждено", "verify", "manifest_invalid"},
      {"Описание патча сервера не поддерживается", "verify", "manifest_invalid"},
      {"Патч сервера собран не для клиента 3.3.5a (12340)", "verify", "manifest_invalid"},
      {"Патч сервера пытается изменить чужой файл — отклонено", "verify", "manifest_invalid"},
      {"Скачанный файл патча не совпал с подписанным описанием — файлы клиента не изменены", "download", "mismatch"},
      {"Файл патча повреждён (размер или контрольная сумма) — файлы не изменены", "install", "mismatch"},
      {"Нет связи с сервером обновлений. Попробуй позже.", "manifest", "network"},
      {"Сервер обновлений не отдал файл. Попробуй позже.", "download", "http"},
      {"На сервере такого файла нет.", "download", "not_found"},
      {"Обновление указывает на чужой адрес — отклонено", "download", "rejected"},
      {"Файл обновления слишком большой — отклонено", "download", "rejected"},
      {"Не удалось заменить файл — закрой игру и попробуй снова", "install", "file_locked"},
      {"Не удалось сохранить патч (нет места?)", "staging", "disk"},
      {"Не удалось записать файл патча (нет места или доступа?)", "install", "disk"},
      {"Не удалось сделать резервную копию", "install", "disk"},
      {"Нет доступа к папке данных лаунчера", "staging", "no_access"},
      {"Нет прав на запись в папку клиента.", "check", "read_only"},
      {"Нет прав на запись в папку клиента", "repair", "read_only"},
      {"Нет прав на запись в папку клиента. Изменения отменены.", "install", "read_only"},
      {"Журнал патча повреждён — нажми «Убрать патчи сервера» в настройках", "journal", "journal"},
      {"Установка патча не завершена — удали патч и поставь заново", "repair", "journal"},
      {"Файл состояния патча недоступен", "uninstall", "journal"},
      {"Не удалось обновить состояние патча", "uninstall", "uninstall_other"},  // "состояние", not "состояния"
      {"Временный файл патча — ссылка, операция отменена", "install", "symlink"},
      {"client folder is a link", "client", "symlink"},
      {"file not found", "client", "client_folder"},
      {"Data folder missing", "check", "client_folder"},
      {"folder not found", "prepare", "client_folder"},
      {"Папка клиента не найдена", "install", "client_folder"},
      {"client folder not verified", "prepare", "client_folder"},
      {"Не все файлы удалось вернуть — копии лежат в папке OrvaneKell клиента", "uninstall", "restore"},
      {"config dir unavailable", "prepare", "prepare_other"},
      {"Записанный файл не совпал с патчем", "install", "mismatch"},
      {"something else", "install", "install_other"},
      // Earlier rules shadow later ones.
      {"Подпись патча прервалась", "verify", "aborted"},
      {"Описание патча: нет связи — подожди", "manifest", "busy"},
      {"Нет доступа: ссылка", "install", "no_access"},
      // A refusal of the system is named as such beside any later words.
      {"Нет прав на запись в папку клиента. Не удалось записать файл патча", "install", "read_only"},
      {"Нет прав на запись в папку клиента. Не все файлы удалось вернуть — копии лежат в папке OrvaneKell клиента",
       "uninstall", "read_only"},
      {"Нет прав на чтение файла в папке клиента. Не все файлы удалось вернуть — копии лежат в папке OrvaneKell клиента",
       "uninstall", "unreadable"},
      {"Нет прав на чтение файла в папке клиента. Изменения отменены.", "install", "unreadable"},
      {"Нет места на диске с папкой клиента. Изменения отменены.", "install", "disk"},
      {"Нет места на диске с папкой клиента", "repair", "disk"},
      {"Не удалось сохранить патч (нет места?)", "staging", "disk"},
      // ... and before the words of the step it ended, whatever they are: a
      // rollback refused after another failure names the refusal.
      {"Не удалось заменить файл — закрой игру и попробуй снова. Нет прав на запись в папку клиента. "
       "Не все файлы удалось вернуть — копии лежат в папке OrvaneKell клиента",
       "install", "read_only"},
      {"Записанный файл не совпал с патчем. Нет места на диске с папкой клиента. Не все файлы удалось вернуть",
       "install", "disk"},
      // The rights before the room: space freed on a folder that refuses the launcher mends nothing.
      {"Нет места на диске с папкой клиента. Нет прав на запись в папку клиента. Не все файлы удалось вернуть",
       "install", "read_only"},
      {"Нет места на диске с папкой клиента. Нет прав на чтение файла в папке клиента. Не все файлы удалось вернуть",
       "install", "unreadable"},
  };
  // Text and step are both printed on failure because the same text may stand in several rows with
  // different steps.
  for (const Case& c : cases) EXPECT_EQ(patch_error_code(c.text, c.step), c.code) << c.text << " @" << c.step;
}

// The text is handled word by word: a word is kept whole or replaced whole by one star, and
// neighbouring stars are not merged, so four hidden words give "* * * *". Tabs, newlines and
// non-breaking spaces separate words just as spaces do, and the result is joined with single
// spaces, with none at either end.
TEST(RedactErrorText, Table) {
  // Digits are a matter of quantity: 1234 has four and stays, while 12345 and a1b2c3d4e5 have five
  // each and are hidden, although no two digits of the latter are adjacent. An invalid UTF-8 byte
  // costs its own word and not the rest of the text.
  const std::pair<std::string, std::string> cases[] = {
      {"config dir unavailable", "config dir unavailable"},
      {"Идёт другое скачивание — подожди", "Идёт другое скачивание — подожди"},
      {"Журнал патча повреждён — нажми «Убрать патчи сервера» в настройках",
       "Журнал патча повреждён — нажми «Убрать патчи сервера» в настройках"},
      {R"(Нет файла C:\Games\client\Wow.exe)", "Нет файла *"},
      {"Нет файла /home/player/Games/Wow.exe", "Нет файла *"},
      {"mail player@example.org now", "mail * now"},
      {"100% ~home $HOME a:b", "* * * *"},
      {"code 1234 and 12345 and a1b2c3d4e5", "code 1234 and * and *"},
      {"(os error 2) «ok»; 'yes', \"no\"! why?", "(os error 2) «ok»; 'yes', \"no\"! why?"},
      {"tab\tand\nnewline\u00a0nbsp", "tab and newline nbsp"},
      {"  spaced   out  ", "spaced out"},
      {"under_score a+b <x> #1 [y]", "* * * * *"},
      {"emoji \xF0\x9F\x94\xA5 fire", "emoji * fire"},
      {"broken \xff byte", "broken * byte"},
      {"Ⅻ ٣ ½ déjà 漢字", "Ⅻ ٣ ½ déjà 漢字"},  // letters and numbers of every script stay
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(redact_error_text(input), expected) << input;
}

// A word is added while the length so far plus the word's own length stays below 80. The joining
// space is not part of that sum, so a result can be 80 characters long, but no longer.
TEST(RedactErrorText, CutsAtTheWordThatWouldReach80Characters) {
  const std::string ten = "abcdefghi";  // 9 characters, 10 with its space
  std::string text;
  for (int i = 0; i < 8; ++i) text += ten + " ";  // 8 words: 79 characters joined
  // 8 words of 9 letters and 7 spaces make 79; text also ends in a space, which substr(0, 79)
  // takes off.
  EXPECT_EQ(redact_error_text(text + "x"), text.substr(0, 79)) << "79 + 1 reaches 80: dropped";
  EXPECT_EQ(redact_error_text(text), text.substr(0, 79));

  // 7 words of 9 letters and 6 spaces make 69, and the trailing space is the 70th character of
  // seven.
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += ten + " ";  // 69 characters joined
  EXPECT_EQ(redact_error_text(seven + "abcdefghij"), seven + "abcdefghij") << "69 + 10 = 79 fits, 80 with the space";
  // "later" alone would fit, 69 + 5 = 74, so its absence shows that the first word that doesn't
  // fit ends the text instead of being skipped.
  EXPECT_EQ(redact_error_text(seven + "abcdefghijk later"), seven.substr(0, 69)) << "69 + 11 = 80: dropped, and later ones";
  // The star adds 1 and not the 5 characters of "/path": 69 + 1 = 70, 71 with the space, and
  // "later" then brings the sum to 76.
  EXPECT_EQ(redact_error_text(seven + "/path later"), seven + "* later") << "a hidden word counts as its star";

  std::string russian;
  for (int i = 0; i < 79; ++i) russian += "ж";  // 79 characters, 158 bytes
  EXPECT_EQ(redact_error_text(russian), russian) << "characters are counted, not bytes";
  // The limit holds for the first word as well, 0 + 80 reaching 80, and a word is never cut in the
  // middle, so nothing remains.
  EXPECT_EQ(redact_error_text(russian + "ж and more"), "") << "a first word of 80 characters leaves nothing";
  EXPECT_EQ(redact_error_text(std::string(200, 'a')), "");
}

// The record supplies step, patch and http, while code and err are derived from the message.
// message keeps the full text; err is its redacted form, equal here because no word needs hiding.
TEST(PatchSyncErrorValue, BuiltFromTheRunsRecord) {
  // Designated initializers must follow the order in which the fields are declared, so reordering
  // the fields of PatchDiagnostics breaks this line.
  PatchDiagnostics where{.stage = "install", .detail = "patch-ruru-b.mpq", .http = 200};
  const PatchSyncError error = patch_sync_error("Не удалось сделать резервную копию", where);
  EXPECT_EQ(to_compact(patch_sync_error_to_value(error)),
            R"({"message":"Не удалось сделать резервную копию","code":"disk","step":"install",)"
            R"("err":"Не удалось сделать резервную копию","patch":"patch-ruru-b.mpq","http":200})");

  // With an empty record the step is still reported as prepare, which also gives the code
  // prepare_other. The patch and http keys are left out, not written as an empty string and 0.
  const PatchSyncError before_run = patch_sync_error("config dir unavailable", PatchDiagnostics{});
  EXPECT_EQ(to_compact(patch_sync_error_to_value(before_run)),
            R"({"message":"config dir unavailable","code":"prepare_other","step":"prepare","err":"config dir unavailable"})");
}

TEST(PatchStatusValue, EveryVariant) {
  using Kind = PatchStatus::Kind;
  // The fields are kind, version and file count. The count is written for installed alone, and
  // rows with an empty version have no version key.
  const std::pair<PatchStatus, const char*> cases[] = {
      {{Kind::off, "", 0}, R"({"status":"off"})"},
      {{Kind::up_to_date, "1.2", 0}, R"({"status":"up_to_date","version":"1.2"})"},
      {{Kind::installed, "1.2", 3}, R"({"status":"installed","version":"1.2","files":3})"},
      {{Kind::no_patch, "", 0}, R"({"status":"no_patch"})"},
      {{Kind::game_running, "", 0}, R"({"status":"game_running"})"},
      {{Kind::not_applicable, "0.9", 0}, R"({"status":"not_applicable","version":"0.9"})"},
  };
  for (const auto& [status, expected] : cases) EXPECT_EQ(to_compact(patch_status_to_value(status)), expected);
}

// The error side already holds the finished object, the same JSON as for an error built from an
// empty record, so the caller has nothing left to convert.
TEST(PatchSyncAnswer, ARejectionReachesThePageAsAnObject) {
  test::FakeClock clock;
  Context ctx;  // no configuration folder
  ctx.clock = &clock;
  const auto answer = patch_sync_answer(ctx);
  // ASSERT stops the test here, since answer.error() below has a meaning only after a rejection.
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(to_compact(answer.error()),
            R"({"message":"config dir unavailable","code":"prepare_other","step":"prepare","err":"config dir unavailable"})");
  // BUSY_FLAG lives outside ctx, so a rejection that left it set would outlast this call.
  EXPECT_FALSE(BUSY_FLAG.load()) << "not taken before the configuration folder";
  // The rejection is immediate: no sleep was asked of the clock before it.
  EXPECT_EQ(clock.sleeps(), 0);
}

}  // namespace
}  // namespace orvane
