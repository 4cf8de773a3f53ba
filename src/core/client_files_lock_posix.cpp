// POSIX implementation of core/client_files_lock.h.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
  int fd = open_regular(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW);
  if (fd < 0) return fail(std::string(kLockFailedText));
  ClientFilesLock lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return fail(std::string(errno == EWOULDBLOCK ? kClientBusyText : kLockFailedText));
  }
  return lock;
}

ClientFilesLock& ClientFilesLock::operator=(ClientFilesLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ClientFilesLock::~ClientFilesLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor of the open file drops the lock
}

}  // namespace orvane
