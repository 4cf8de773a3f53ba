// POSIX implementation of archive/archive_file.h (the build picks the per-OS sibling).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <utility>

#include "archive/archive_file.h"
#include "core/files.h"

namespace orvane {

// Returns an owning object for a regular file, or an error that starts with the path.
Result<ArchiveFile> ArchiveFile::open(const std::filesystem::path& path) {
  // Without blocking: a FIFO or device put where the listing saw a file would
  // otherwise hold the open until another process writes to it.
  int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (handle < 0) return fail(path.string() + ": " + os_error_text(errno));
  // The object owns the descriptor from here, so every failing return below closes it through the
  // destructor.
  ArchiveFile file(handle, path.string());
  struct stat info {};
  // Asks about the open descriptor, not the path, so the file checked is the one read later even
  // if the name is replaced meanwhile.
  if (::fstat(handle, &info) != 0) return fail(path.string() + ": " + os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(path.string() + ": " + std::string(kNotARegularFile));
  // Reads of a regular file never wait for a writer; the flag is cleared all the same.
  if (::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) & ~O_NONBLOCK) != 0)
    return fail(path.string() + ": " + os_error_text(errno));
  return file;
}

// The source is left with -1, which its destructor takes as nothing to close; otherwise both
// objects would close the same descriptor.
ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep.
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

namespace {

// Joins both parts into one count: 2 s and 5 ns give 2000000005.
std::int64_t nanoseconds(const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

// Path stamps and open-file stamps are both built here, so an unchanged file gives equal stamps
// either way, provided the path text is the same.
ArchiveStamp stamp_of(std::string path, const struct stat& info) {
  return ArchiveStamp{std::move(path),
                      static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::uint64_t>(info.st_size),
                      nanoseconds(info.st_mtim),
                      nanoseconds(info.st_ctim)};
}

}  // namespace

std::vector<FolderEntry> folder_entries(const std::filesystem::path& folder) {
  std::vector<FolderEntry> entries;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
  if (!listing) return entries;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const ListedType type = entry->d_type == DT_REG   ? ListedType::file
                            : entry->d_type == DT_LNK ? ListedType::link
                            : entry->d_type == DT_DIR ? ListedType::folder
                            : entry->d_type == DT_UNKNOWN ? ListedType::unknown
                                                          : ListedType::other;
    // The name is copied because the next readdir may overwrite the entry that the view points
    // into.
    entries.push_back({std::string(name), type});
  }
  // readdir promises no order, so sorting makes the result repeatable.
  std::ranges::sort(entries, {}, &FolderEntry::name);
  return entries;
}

Result<ArchiveStamp> archive_stamp(const std::filesystem::path& path) {
  struct stat info {};
  // Only ENOENT becomes the fixed text. A path that runs through a plain file gives ENOTDIR, for
  // example, and returns the system's text.
  if (::stat(path.c_str(), &info) != 0) return fail(errno == ENOENT ? std::string(kNoRegularFile) : os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNoRegularFile));
  return stamp_of(path.string(), info);
}

Result<ArchiveStamp> ArchiveFile::stamp() const {
  struct stat info {};
  if (::fstat(handle_, &info) != 0) return fail(os_error_text(errno));
  return stamp_of(path_, info);
}

Result<std::uint64_t> ArchiveFile::occupied_bytes() const {
  struct stat info {};
  if (::fstat(handle_, &info) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(info.st_blocks) * 512;  // st_blocks counts 512-byte units
}

// Seeking moves the descriptor's own offset, which does not disturb read_at because pread takes
// its position explicitly.
Result<bool> ArchiveFile::holds(std::uint64_t position, std::uint64_t length) const {
  const std::uint64_t file_size = TRY(size());
  // Subtracting avoids the overflow that position + length could have: with size 100, position 90
  // and length 20, only 10 bytes are left and the answer is false.
  if (position > file_size || file_size - position < length) return false;
  // Answered before the seek, which fails with ENXIO when the position is the end of the file.
  if (length == 0) return true;
  // The first hole at or after the position; the end of the file counts as
  // one, and a file system without holes answers the end.
  const off_t hole = ::lseek(handle_, static_cast<off_t>(position), SEEK_HOLE);
  if (hole < 0) {
    // EINVAL means that SEEK_HOLE is not supported here, so the size check above decides.
    if (errno == EINVAL) return true;
    return fail(os_error_text(errno));
  }
  // From position 4096 with the next hole at 12288, 8192 bytes are held: a length of 8192 passes
  // and 8193 does not.
  return static_cast<std::uint64_t>(hole) - position >= length;
}

// pread may return less than asked, so the loop moves on by what arrived: after 6 of 10 bytes it
// asks for 4 more at position + 6. An empty span succeeds without touching the file.
Status ArchiveFile::read_at(std::uint64_t position, std::span<char> out) const {
  while (!out.empty()) {
    // A larger position would not fit off_t in the cast below, and no file reaches that far.
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail("unexpected end of file");
    ssize_t n = ::pread(handle_, out.data(), out.size(), static_cast<off_t>(position));
    if (n < 0) {
      // A signal interrupted the call before any byte was read, so the same read is repeated.
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return fail("unexpected end of file");
    out = out.subspan(static_cast<std::size_t>(n));
    position += static_cast<std::uint64_t>(n);
  }
  return {};
}

// The whole length is allocated before reading, and a failed read returns the error without the
// partly filled buffer.
Result<std::string> ArchiveFile::read_bytes(std::uint64_t position, std::size_t length) const {
  std::string bytes(length, '\0');
  TRY(read_at(position, bytes));
  return bytes;
}

}  // namespace orvane
