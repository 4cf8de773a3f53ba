/*
 * Carries out each file step with POSIX or standard library calls and returns a failure as a
 * Status holding the system's error text. Copies, writes and file flushes open their paths through
 * open_regular with O_NOFOLLOW. Writing and flushing are separate steps: copy_file and write_file
 * return without an fsync, so a caller that needs the bytes on disk calls sync_file afterwards.
 * The class has no fields, and one instance serves the whole process.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/digest.h"
#include "core/fd.h"
#include "core/files.h"
#include "core/open_posix.h"
#include "patch/patch_files.h"

namespace orvane {
namespace {

constexpr std::size_t kCopyBlock = 1 << 20;

// Call it directly after the failed call, before anything else can overwrite errno. In a return
// statement the text is built before the local Fd objects are destroyed.
Status errno_status() { return fail(os_error_text(errno)); }

// Kernel-side copy where the file systems allow it, plain blocks otherwise.
bool copy_content(const Fd& in, const Fd& out) {
  while (true) {
    ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, kCopyBlock * 16, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean the call cannot serve this pair of files, such as EXDEV across file
    // systems; others, such as ENOSPC, end the copy with errno kept for the caller.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;
  }
  // The null offsets above advance both descriptors' own positions, so this loop continues after
  // the bytes already copied.
  std::string block(kCopyBlock, '\0');
  while (true) {
    ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_all(out, std::string_view(block.data(), static_cast<std::size_t>(n)))) return false;
  }
}

class SystemPatchFiles final : public PatchFiles {
 public:
  Status create_folders(const fs::path& folder) override {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(os_error_text(ec.value()));
    return {};
  }

  Status copy_file(const fs::path& from, const fs::path& to) override {
    Fd in(open_regular(from.c_str(), O_RDONLY | O_NOFOLLOW));
    if (!in) return errno_status();
    Fd out(open_regular(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW));
    if (!out) return errno_status();
    // The copy keeps the source's mode, so a backup and the original it puts back keep theirs.
    struct stat source {};
    // Set explicitly because the umask can narrow a new file's mode and O_CREAT leaves an existing
    // file's mode alone.
    if (::fstat(in.get(), &source) != 0 || ::fchmod(out.get(), source.st_mode & 07777) != 0) return errno_status();
    if (!copy_content(in, out)) return errno_status();
    // Closed by hand because some file systems report a write error only here.
    if (out.close() != 0) return errno_status();
    return {};
  }

  Status write_file(const fs::path& path, std::string_view bytes) override {
    Fd out(open_regular(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW));
    if (!out) return errno_status();
    if (!write_all(out, bytes)) return errno_status();
    if (out.close() != 0) return errno_status();
    return {};
  }

  Status sync_file(const fs::path& path) override {
    Fd fd(open_regular(path.c_str(), O_RDONLY | O_NOFOLLOW));
    if (!fd) return errno_status();
    if (::fsync(fd.get()) != 0) return errno_status();
    return {};
  }

  Result<std::string> digest(const fs::path& path) override { return sha256_file_hex(path); }

  // The qualifier reaches the free function; the bare name would call this method again without
  // end.
  Status sync_folder(const fs::path& folder) override { return orvane::sync_folder(folder); }

  Status rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno_status();
    return {};
  }

  Status remove_file(const fs::path& path) override { return remove_file_path(path); }

  Status remove_empty_folder(const fs::path& folder) override {
    if (::rmdir(folder.c_str()) != 0) return errno_status();
    return {};
  }
};

}  // namespace

PatchFiles& system_patch_files() {
  static SystemPatchFiles files;
  return files;
}

}  // namespace orvane
