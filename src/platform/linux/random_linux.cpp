/*
 * Fills the caller's buffer from the kernel's random generator, looping until it is full.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"

namespace orvane::platform {

bool system_random_bytes(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Bytes before `filled` are already written, so false can leave a partly filled buffer.
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace orvane::platform
