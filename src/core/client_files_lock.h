#pragma once
// One change to a client's files at a time, across threads and launcher
// processes (the shell is not single-instance). Whoever changes files of a
// client (patch install, repair, removal, online sync, realm write and
// restore, cache clearing) holds this lock for the whole operation.
//
// The lock is an exclusive advisory lock (flock) on client/OrvaneKell/client.lock.
// Every take opens the file anew, so two takes in one process exclude each
// other as two processes do. The kernel drops it when its holder exits,
// whatever way it ends: a crash never leaves a client locked.
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/fd.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

// The launcher's service folder inside a client: journal, backups, the lock.
inline constexpr std::string_view kServiceFolder = "OrvaneKell";
// The refusal while another operation holds a client.
inline constexpr std::string_view kClientBusyText = "Идёт другое скачивание — подожди";
// The refusal when the player's rights do not let the launcher write into the client.
inline constexpr std::string_view kClientReadOnlyText = "Нет прав на запись в папку клиента.";
// The code for a client folder that cannot be listed or searched; the page
// gives the player its own sentence for it.
inline constexpr std::string_view kFolderNotReadable = "folder not readable";

class ClientFilesLock {
 public:
  // Takes the lock without waiting. Creates the service folder when missing;
  // refuses a service folder or lock file that is a link or not what it
  // should be. Failures: kClientBusyText while another holder has it,
  // kClientReadOnlyText when the folder or the lock file may not be written,
  // kFolderNotReadable when the client folder cannot be searched,
  // "Не удалось заблокировать папку клиента" otherwise.
  static Result<ClientFilesLock> try_take(const fs::path& client);

 private:
  // Closing the only descriptor of the open file drops the lock.
  explicit ClientFilesLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace orvane
