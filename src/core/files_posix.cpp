// POSIX implementation of core/files.h (the build picks the per-OS sibling).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "core/fd.h"
#include "core/files.h"
#include "core/open_posix.h"
#include "core/text.h"

namespace orvane {
namespace {

// Reads errno, so it must run before any other call that could change it.
std::string last_error() { return os_error_text(errno); }

// A fresh temporary name beside the target (is_atomic_write_temporary_name),
// created exclusively.
Result<std::pair<Fd, fs::path>> create_temp_beside(const fs::path& folder) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator for each thread, so concurrent writers share no state and need no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  // The alphabet has 62 characters; the bounds are inclusive, so the terminating zero is never
  // picked.
  std::uniform_int_distribution<int> pick(0, 61);
  for (int attempt = 0; attempt < 65'536; ++attempt) {
    std::string name(kAtomicTemporaryPrefix);
    for (std::size_t i = 0; i < kAtomicTemporaryRandomLength; ++i) name.push_back(alphabet[pick(random)]);
    fs::path path = folder / name;
    // O_EXCL makes the test for the name and its creation one step: an existing file or link is
    // never opened.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{Fd(fd), path};
    // Only a name already taken is worth another try; other errors would not change with a new
    // name.
    if (errno != EEXIST) return fail(last_error());
  }
  return fail(os_error_text(EEXIST));
}

}  // namespace

// Opens first and then checks the type on the descriptor, so the file checked is the file used
// even if the path changes meanwhile. O_NONBLOCK keeps the open from waiting on a FIFO. On failure
// the result is empty and errno tells why.
Fd open_regular(const char* path, int flags, mode_t mode) {
  Fd fd(::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) return fd;
  // Closing may change errno, so the reason is passed in and set again afterwards.
  auto refuse = [&](int error) {
    (void)fd.close();
    errno = error;
    return Fd();
  };
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refuse(errno);
  if (S_ISDIR(st.st_mode)) return refuse(EISDIR);
  if (!S_ISREG(st.st_mode)) return refuse(EINVAL);
  int status = ::fcntl(fd.get(), F_GETFL);
  // Non-blocking mode was needed only for the open; callers get a descriptor with ordinary
  // blocking reads and writes.
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return refuse(errno);
  return fd;
}

// The lock lives as long as the returned descriptor. When another open of the file holds it, the
// result is empty with errno EWOULDBLOCK, which ClientFilesLock::try_take tells apart from other
// failures.
Fd open_locked(const char* path, mode_t mode) {
  Fd fd = open_regular(path, O_RDWR | O_CREAT | O_NOFOLLOW, mode);
  if (!fd) return fd;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    (void)fd.close();
    errno = error;
    return Fd();
  }
  return fd;
}

std::string os_error_text(int error_number) {
  // Error 13 gives "Permission denied (os error 13)". os_error_number parses this form, so the two
  // must change together.
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

bool is_write_refusal(int error_number) {
  return error_number == EACCES || error_number == EPERM || error_number == EROFS;
}

bool is_read_refusal(int error_number) { return error_number == EACCES || error_number == EPERM; }

bool is_disk_full(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

Result<std::string> read_capped(const fs::path& path, std::size_t cap) {
  Fd fd(open_regular(path.c_str(), O_RDONLY));
  // This text carries no error number, so os_error_number finds none in it.
  if (!fd) return fail(errno == EINVAL ? "not a regular file" : last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_error());
  if (static_cast<std::uint64_t>(st.st_size) > cap) return fail("file too large");

  // Room for the size the file claims and one byte more, grown while it
  // keeps giving bytes: a buffer of the whole cap would be allocated and
  // cleared for every small file.
  const std::size_t limit = cap + 1;
  std::string bytes;
  // The spare byte lets a 100-byte file finish without growing the buffer: one read takes 100
  // bytes, the next finds the end.
  bytes.resize(std::min<std::size_t>(static_cast<std::uint64_t>(st.st_size) + 1, limit));
  std::size_t got = 0;
  while (got < limit) {
    // A file that claims size 0 but has content, as under /proc, starts with 1 byte, grows to 4096
    // and then doubles up to the limit.
    if (got == bytes.size()) bytes.resize(std::min(limit, std::max<std::size_t>(bytes.size() * 2, 4096)));
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Catches a file that held more than its metadata claimed; the one byte above the cap is the
  // proof.
  if (got > cap) return fail("file too large");
  bytes.resize(got);
  return bytes;
}

Status read_in_pieces(const fs::path& path, std::size_t piece, const std::function<void(std::string_view)>& take) {
  Fd fd(open_regular(path.c_str(), O_RDONLY));
  if (!fd) return fail(last_error());
  // `piece` must be above zero: a read of zero bytes returns 0, which the loop takes for the end
  // of the file.
  std::string block(piece, '\0');
  while (true) {
    ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_error());
    if (n == 0) return {};
    // The view points into the reused block, so `take` must copy whatever it wants to keep past
    // the call.
    take(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
}

Result<FileTail> read_file_tail(const fs::path& path, std::size_t max) {
  Fd fd(open_regular(path.c_str(), O_RDONLY | O_NOFOLLOW));
  if (!fd) return fail(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_error());
  FileTail tail{static_cast<std::uint64_t>(st.st_size), {}};
  // With 1000 bytes and a `max` of 300 reading starts at 700; a file no larger than `max` is read
  // from its beginning.
  off_t start = tail.size > max ? static_cast<off_t>(tail.size - max) : 0;
  tail.bytes.resize(max);
  std::size_t got = 0;
  while (got < max) {
    ssize_t n = ::pread(fd.get(), tail.bytes.data() + got, max - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_error());
    // The file is shorter than `max` or shrank after its size was taken; the buffer is then cut to
    // what was read.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  tail.bytes.resize(got);
  return tail;
}

Status append_to_file(const fs::path& path, std::string_view bytes) {
  // O_APPEND places each write at the file's current end, even when another process has appended
  // since the open.
  Fd fd(open_regular(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW));
  if (!fd) return fail(last_error());
  if (!write_all(fd, bytes)) return fail(last_error());
  // The explicit close lets a delayed write error reach the caller; the destructor would drop it.
  if (fd.close() != 0) return fail(last_error());
  return {};
}

Result<std::string> read_small_text_file(const fs::path& path) {
  return utf8_lossy(TRY(read_capped(path, kSmallFileCap)));
}

Result<bool> is_link(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail("file not found");
  return S_ISLNK(st.st_mode);
}

Status write_file_all(const fs::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(last_error());
  if (!write_all(fd, bytes)) return fail(last_error());
  if (fd.close() != 0) return fail(last_error());
  return {};
}

Status write_new_file(const fs::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return fail(last_error());
  if (!write_all(fd, bytes)) return fail(last_error());
  if (fd.close() != 0) return fail(last_error());
  return {};
}

Status remove_file_path(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(last_error());
  return {};
}

Status sync_folder(const fs::path& folder) {
  // A folder is flushed through a read-only descriptor; O_DIRECTORY refuses any other kind of
  // file.
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(last_error());
  if (::fsync(fd.get()) != 0) return fail(last_error());
  return {};
}

Status check_readable(const fs::path& path) {
  Fd fd(open_regular(path.c_str(), O_RDONLY));
  if (!fd) return fail(last_error());
  return {};
}

Status check_writable_folder(const fs::path& folder) {
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return fail(last_error());
  return {};
}

Status replace_file_atomic(const fs::path& target, std::string_view bytes) {
  fs::path folder = target.parent_path();
  // The target needs an explicit folder part: a bare "client.json" is refused, and so is a path
  // ending in a slash.
  if (folder.empty() || !target.has_filename()) return fail(os_error_text(EINVAL));
  // A rename ignores the target's own mode: a file the player made read-only is refused here.
  struct stat existing {};
  // lstat does not follow a link, so a target that is a link counts as not existing here, and the
  // rename replaces the link itself, not the file it points to.
  bool exists = ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (exists && (existing.st_mode & S_IWUSR) == 0) return fail(os_error_text(EACCES));
  // Being in the same folder keeps the temporary file on the target's file system, which the
  // rename requires.
  auto [fd, temp] = TRY(create_temp_beside(folder));

  // The reason is built before the call, so the unlink cannot disturb the errno it came from.
  auto abandon = [&, &temp = temp](std::string why) -> Status {
    ::unlink(temp.c_str());
    return fail(std::move(why));
  };
  // The temporary file has default permissions; without this a target with mode 0600 could become
  // readable to others.
  if (exists && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) return abandon(last_error());
  if (!write_all(fd, bytes)) return abandon(last_error());
  // The content must be on disk before the rename; otherwise a power loss could leave the target's
  // name on an empty or partial file.
  if (::fsync(fd.get()) != 0) return abandon(last_error());
  if (fd.close() != 0) return abandon(last_error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(last_error());
  (void)sync_folder(folder);  // the new content is in place; a failed folder flush only weakens power-loss safety
  return {};
}

Status copy_file_synced(const fs::path& from, const fs::path& to, std::size_t cap) {
  std::string bytes = TRY(read_capped(from, cap));
  struct stat source {};
  if (::stat(from.c_str(), &source) != 0) return fail(last_error());
  // Only the owner has access until the content is written and the source's bits are set below.
  // O_EXCL leaves an existing `to` untouched.
  Fd fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(last_error());
  auto abandon = [&](std::string why) -> Status {
    ::unlink(to.c_str());
    return fail(std::move(why));
  };
  // The chain stops at the first failing step, so errno belongs to that step. The mode is set
  // through the open descriptor, so a read-only source can be copied too.
  if (!write_all(fd, bytes) || ::fchmod(fd.get(), source.st_mode & 07777) != 0 || ::fsync(fd.get()) != 0 ||
      fd.close() != 0)
    return abandon(last_error());
  // Unlike in replace_file_atomic, a failed folder flush fails the whole copy, as callers rely on
  // the copy surviving a power loss.
  if (!sync_folder(to.parent_path())) return abandon(last_error());
  return {};
}

std::optional<fs::path> current_executable_path() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

std::optional<fs::path> current_executable_image() {
  // Returns the /proc link itself, not the path it names: opening the link reaches the running
  // image even when that path now holds another file.
  static const fs::path kImage = "/proc/self/exe";
  if (::access(kImage.c_str(), R_OK) != 0) return std::nullopt;
  return kImage;
}

Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  // The cause is dropped on purpose of the fixed text, so os_error_number finds no number in this
  // error.
  if (!replace_file_atomic(target, bytes)) return fail("config write failed");
  return {};
}

}  // namespace orvane
