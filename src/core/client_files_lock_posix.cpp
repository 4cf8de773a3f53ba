// POSIX implementation of core/client_files_lock.h.
#include <sys/stat.h>

#include <cerrno>

#include "core/client_files_lock.h"
#include "core/files.h"
#include "core/open_posix.h"

namespace orvane {
namespace {

constexpr std::string_view kLockFailedText = "Не удалось заблокировать папку клиента";

// The refusal for a failed write: the player's rights on the folder are named,
// as no retry can help there; anything else is the lock's own failure.
std::unexpected<std::string> write_refused(int error) {
  return fail(std::string(is_write_refusal(error) ? kClientReadOnlyText : kLockFailedText));
}

// The service folder as a real folder, created when missing; never a link.
Status prepare_service_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    // Not even a name inside the client can be looked up.
    if (errno == EACCES) return fail(std::string(kFolderNotReadable));
    if (errno != ENOENT) return fail(std::string(kLockFailedText));
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return write_refused(errno);
    if (::lstat(folder.c_str(), &st) != 0) return fail(std::string(kLockFailedText));
  }
  if (!S_ISDIR(st.st_mode)) return fail(std::string(kLockFailedText));
  return {};
}

}  // namespace

Result<ClientFilesLock> ClientFilesLock::try_take(const fs::path& client) {
  const fs::path folder = client / kServiceFolder;
  TRY(prepare_service_folder(folder));
  const fs::path file = folder / "client.lock";
  Fd fd = open_locked(file.c_str());
  if (!fd) return errno == EWOULDBLOCK ? fail(std::string(kClientBusyText)) : write_refused(errno);
  return ClientFilesLock(std::move(fd));
}

}  // namespace orvane
