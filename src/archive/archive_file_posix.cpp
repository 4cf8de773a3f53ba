// POSIX implementation of archive/archive_file.h (the build picks the per-OS sibling).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "archive/archive_file.h"
#include "core/files.h"

namespace orvane {

Result<ArchiveFile> ArchiveFile::open(const std::filesystem::path& path) {
  int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return fail(path.string() + ": " + os_error_text(errno));
  return ArchiveFile(handle, path.string());
}

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

ArchiveFile::~ArchiveFile() {
  if (handle_ >= 0) ::close(handle_);
}

Result<std::uint64_t> ArchiveFile::size() const {
  struct stat info {};
  if (::fstat(handle_, &info) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Result<ArchiveStamp> ArchiveFile::stamp() const {
  struct stat info {};
  if (::fstat(handle_, &info) != 0) return fail(os_error_text(errno));
  const std::int64_t modified_ns = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
  return ArchiveStamp{path_, static_cast<std::uint64_t>(info.st_size), modified_ns};
}

Status ArchiveFile::read_at(std::uint64_t position, std::span<char> out) const {
  while (!out.empty()) {
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail("unexpected end of file");
    ssize_t n = ::pread(handle_, out.data(), out.size(), static_cast<off_t>(position));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return fail("unexpected end of file");
    out = out.subspan(static_cast<std::size_t>(n));
    position += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::string> ArchiveFile::read_bytes(std::uint64_t position, std::size_t length) const {
  std::string bytes(length, '\0');
  TRY(read_at(position, bytes));
  return bytes;
}

}  // namespace orvane
