// POSIX implementation of core/fd.h.
#include <unistd.h>

#include <cerrno>

#include "core/fd.h"

namespace orvane {

int Fd::close() noexcept {
  // Ownership is given up before the system call, so even after a failed close the destructor
  // cannot close the same number again.
  const int fd = release();
  return fd >= 0 ? ::close(fd) : 0;
}

bool write_all(const Fd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: 4 of 10 bytes written leaves 6 for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace orvane
