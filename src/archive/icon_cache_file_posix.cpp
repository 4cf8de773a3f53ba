// POSIX implementation of read_icon_cache_file and write_icon_cache_file (archive/store_icons.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "archive/store_icons.h"
#include "core/fd.h"
#include "core/files.h"
#include "core/open_posix.h"

namespace orvane {
namespace {

// On Linux: the bytes go to an unnamed file in the target's folder, which
// gets its name only once whole. That is one change to the folder, where a
// named temporary and a rename are three, and workers that cache icons in one
// folder at once spend most of their writing time waiting for its lock. A
// linked name is never replaced, so an existing file is refused here.
bool link_new_file(const fs::path& target, std::string_view bytes) {
#ifdef O_TMPFILE
  Fd fd(::open(target.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!fd || !write_all(fd, bytes)) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
#else
  (void)target;
  (void)bytes;
  return false;
#endif
}

}  // namespace

Result<std::string> read_icon_cache_file(const fs::path& path) {
  Fd fd(open_regular(path.c_str(), O_RDONLY | O_NOFOLLOW));
  if (!fd) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) > kIconCacheFileCap) return fail("file too large");
  // Never more than the cap and one byte, whatever the size said: a file
  // that grows while it is read is refused as well.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got > kIconCacheFileCap) return fail("file too large");
      bytes.resize(std::min(kIconCacheFileCap + 1, bytes.size() * 2));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

Status write_icon_cache_file(const fs::path& target, std::string_view bytes) {
  if (link_new_file(target, bytes)) return {};
  // The target exists, or the system has no unnamed files: a named
  // temporary beside it, renamed over it.
  thread_local std::mt19937_64 random{std::random_device{}()};
  const fs::path temporary = target.parent_path() / (".tmp-" + std::to_string(random()) + "-" + target.filename().string());
  if (!write_new_file(temporary, bytes)) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail("icon cache write failed");
  }
  std::error_code error;
  fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(error.message());
  }
  return {};
}

}  // namespace orvane
