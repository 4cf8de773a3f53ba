#pragma once
// The online side of the self-update: the product site publishes a new build
// as three files under https://<host>/download/: the signed description
// launcher-update.json, its signature launcher-update.sig and the executable
// the description's `url` names. This module tells whether a newer build is
// published and downloads it into memory, checks it against the signed
// description and lays it out as an ordinary update folder (a staging folder
// that lives only while one download runs), which the replacement installs.
//
// Nothing on disk changes before the staging folder is created, and the
// staging folder is gone again after every run that created it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "update/install.h"
#include "update/update_folder.h"

namespace orvane {

namespace fs = std::filesystem;

namespace online_update_text {
inline constexpr std::string_view already_downloading = "Обновление уже скачивается — подожди";
inline constexpr std::string_view signature_refused = "Подпись обновления не подтверждена — ничего не изменено";
inline constexpr std::string_view mismatch = "Скачанный файл не совпал с подписанным описанием — ничего не изменено";
inline constexpr std::string_view no_data_access = "Нет доступа к папке данных лаунчера";
inline constexpr std::string_view not_saved = "Не удалось сохранить обновление (нет места?)";
inline constexpr std::string_view check_interrupted = "Проверка обновления прервалась";
inline constexpr std::string_view apply_interrupted = "Обновление прервалось — прежняя версия оставлена";
}  // namespace online_update_text

inline constexpr std::string_view kOnlineDescriptionName = "launcher-update.json";
inline constexpr std::string_view kOnlineSignatureName = "launcher-update.sig";
inline constexpr std::uint64_t kOnlineDescriptionLimit = 65'536;

// "https://<host>/download/": every online update file lies directly under it.
std::string update_download_base(std::string_view product_host);

// The base followed by 1 to 64 ASCII letters, digits, '.', '_' or '-', the
// first not '.'. A further '/', a query, a fragment or anything non-ASCII is refused.
bool is_allowed_update_url(std::string_view product_host, std::string_view url);

// One download below the download base with the rule above, blocking the
// calling thread (a blocking-pool worker) until it ends.
Result<std::string> block_on_update_download(const Context& ctx, std::string_view url, std::uint64_t limit);

struct OnlineDescription {
  std::string description;  // the bytes as downloaded
  std::string signature;
};

// The description, then its signature (not fetched after a failed description).
Result<OnlineDescription> fetch_update_manifest(const Context& ctx);

struct AcceptedUpdate {
  UpdateManifest manifest;
  std::string url;  // the executable's address: the download base followed by `file`
};

// parse_update_manifest (signature, shape, product, fields, newer than
// `running_version`) and then the address rule: an online description must
// carry a `url` equal byte for byte to the download base followed by `file`.
Result<AcceptedUpdate> check_update_manifest(const Context& ctx, const OnlineDescription& online,
                                             std::string_view running_version);

// The newer published version, or none when the published build is not newer.
// Takes no flag and writes nothing.
Result<std::optional<std::string>> run_update_check_task(const Context& ctx, std::string_view running_version);

// A verified build in memory, ready to be laid out as an update folder.
struct DownloadedUpdate {
  OnlineDescription online;
  AcceptedUpdate accepted;
  std::string executable;
};

// Fetches the description anew, checks it, downloads the executable with its
// `size` as the limit (publishing DOWNLOAD_PROGRESS, giving up while
// GAME_FIRST_FLAG is set) and checks its length and SHA-256. Looks at
// GAME_FIRST_FLAG a last time at the end. Changes nothing on disk.
Result<DownloadedUpdate> download_online_update(const Context& ctx, std::string_view running_version);

// "online-<seconds>" inside the updates folder.
fs::path staging_folder(const fs::path& updates_folder, std::uint64_t seconds);

// Installs a staged update folder: the replacement's entry point in production.
template <class Installed>
using StagedInstall = std::function<Result<Installed>(const fs::path& staged_folder)>;

// Lays the build out as an update folder (an old folder of the same name is
// removed first) and hands it to `install`; the folder is removed again on
// every way out, a failure or an exception of `install` included.
Status stage_update_folder(const fs::path& folder, const DownloadedUpdate& update);
void remove_staging_folder(const fs::path& folder);

template <class Installed>
Result<Installed> install_staged(const fs::path& folder, const DownloadedUpdate& update,
                                 const StagedInstall<Installed>& install) {
  struct Cleanup {
    const fs::path& folder;
    ~Cleanup() { remove_staging_folder(folder); }
  } cleanup{folder};
  TRY(stage_update_folder(folder, update));
  return install(folder);
}

// The download task of update_online_apply: takes the current Unix seconds
// once, downloads and checks the published build, stages it in
// "online-<seconds>" of the updates folder and installs it with apply_update
// (which holds the process's update guard). The UpdateLock is held from
// before the staging until the staging folder is gone: while another launcher
// process holds it the answer is kUpdateBusy and nothing is written. Answers
// the new state or the player's text; the staging folder is gone afterwards.
Result<UpdateState> run_online_update_task(const Context& ctx, const RunningLauncher& launcher);

}  // namespace orvane
