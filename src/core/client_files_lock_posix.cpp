// POSIX implementation of core/client_files_lock.h.
#include <sys/stat.h>

#include <cerrno>

#include "core/client_files_lock.h"
#include "core/open_posix.h"

namespace orvane {
namespace {

constexpr std::string_view kLockFailedText = "Не удалось заблокировать папку клиента";

// The service folder as a real folder, created when missing; never a link.
bool service_folder_ready(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT || (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)) return false;
    if (::lstat(folder.c_str(), &st) != 0) return false;
  }
  return S_ISDIR(st.st_mode);
}

}  // namespace

Result<ClientFilesLock> ClientFilesLock::try_take(const fs::path& client) {
  const fs::path folder = client / kServiceFolder;
  if (!service_folder_ready(folder)) return fail(std::string(kLockFailedText));
  const fs::path file = folder / "client.lock";
  Fd fd = open_locked(file.c_str());
  if (!fd) return fail(std::string(errno == EWOULDBLOCK ? kClientBusyText : kLockFailedText));
  return ClientFilesLock(std::move(fd));
}

}  // namespace orvane
