/*
 * Reads a profile file into memory through a POSIX descriptor, up to a byte limit. The two entry
 * points differ in how they open and check the file, then share one read loop.
 */
#include "login/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/open_posix.h"

namespace orvane {
namespace {

std::expected<std::string, ProfileReadFailure> read_up_to(const Fd& fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so the loop goes on until the limit or the end of
  // the file.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ProfileReadFailure::cannot_read);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::expected<std::string, ProfileReadFailure> read_profile_file(const std::filesystem::path& path, std::size_t limit) {
  Fd fd(open_regular(path.c_str(), O_RDONLY));
  if (!fd) return std::unexpected(ProfileReadFailure::cannot_open);
  return read_up_to(fd, limit);
}

std::expected<std::string, ProfileReadFailure> read_import_source(const std::filesystem::path& path, std::size_t cap) {
  // O_NOFOLLOW refuses a link in the last component; open_regular refuses a folder or special file.
  Fd fd(open_regular(path.c_str(), O_RDONLY | O_NOFOLLOW));
  if (!fd) return std::unexpected(ProfileReadFailure::refused);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > cap)
    return std::unexpected(ProfileReadFailure::refused);
  // The extra byte makes growth visible: with a cap of 100, a file grown to 150 after the check
  // yields 101 bytes, not a cut 100 that looks whole.
  return read_up_to(fd, cap + 1);
}

}  // namespace orvane
