#pragma once
// Keeps a client's server patch in step with the set the product site
// publishes: reads the signed online description, plans the archives that fit
// the client, leaves an intact installation of that set alone, and otherwise
// downloads the archives into a staging folder, checks each against the
// description and hands them to the journaled installation, which repairs,
// replaces or installs them. A failed installation puts the previous patch
// back from the copies saved before it was removed.
//
// What a failure leaves, by stage: up to "check" nothing changed anywhere;
// "staging", "download" and "journal" leave the client unchanged; "repair",
// "uninstall" and "install" leave it as the installation engine does. The
// staging folder is gone after every run that reached the "staging" stage.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/context.h"
#include "core/result.h"
#include "patch/manifest.h"
#include "patch/online_description.h"
#include "patch/patch_diagnostics.h"
#include "patch/patch_files.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::string_view kPatchStagingFolder = "client-patch-staging";

namespace online_patch_text {
inline constexpr std::string_view no_data_access = "Нет доступа к папке данных лаунчера";
inline constexpr std::string_view mismatch =
    "Скачанный файл патча не совпал с подписанным описанием — файлы клиента не изменены";
inline constexpr std::string_view not_saved = "Не удалось сохранить патч (нет места?)";
inline constexpr std::string_view journal_damaged =
    "Журнал патча повреждён — нажми «Убрать патчи сервера» в настройках";
inline constexpr std::string_view previous_restored = " Прежняя версия патча возвращена.";
}  // namespace online_patch_text

// What a patch synchronisation ended with. `off` is patch_sync's own answer
// when the player switched server patches off; the run never gives it.
struct PatchStatus {
  enum class Kind { off, up_to_date, installed, no_patch, game_running, not_applicable };
  Kind kind = Kind::no_patch;
  std::string version;      // up_to_date, installed, not_applicable: the description's version
  std::uint64_t files = 0;  // installed: files repaired or installed
  bool operator==(const PatchStatus&) const = default;
};

// The description the installation engine takes: "Data/<name>", the size and
// the digest in small letters, for every file in order.
Manifest staged_description(const RemoteManifest& remote);

// One run: its outcome and where it stood (stage, file, last HTTP status).
struct PatchRun {
  Result<PatchStatus> outcome;
  PatchDiagnostics diagnostics;
};

// The run of patch_sync: "game_running" without touching network or disk
// when the game was running at the start, else online_patch_sync.
PatchRun run_online_patch_task(const Context& ctx, const fs::path& client, const fs::path& staging, bool game_running,
                               PatchFiles& files = system_patch_files());

// Brings the client in step with the published set. From the up-to-date test
// to its end it holds the process-wide patch lock (a held lock refuses with
// the busy text). `now` dates the backups and the journal; `where` follows
// the run's stages.
Result<PatchStatus> online_patch_sync(const Context& ctx, const fs::path& client, const fs::path& staging,
                                      std::uint64_t now, PatchDiagnostics& where,
                                      PatchFiles& files = system_patch_files());

}  // namespace orvane
