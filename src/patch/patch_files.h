#pragma once
// The file layer every change to a client goes through during a patch
// installation, repair or removal. Reads (metadata, digests) go straight to
// the file system, except the digests a rollback decides by; each write, rename, removal and flush is one call here, so
// tests can fail or stop the process at any single step and watch the order.
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

#include "core/client_refusals.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

class PatchFiles {
 public:
  virtual ~PatchFiles() = default;
  // Creates the folder and its missing parents.
  virtual Status create_folders(const fs::path& folder) = 0;
  // Copies a regular file in 1 MiB blocks to `to` (created or truncated) with
  // the source's permission bits; links and special files refused on both sides.
  virtual Status copy_file(const fs::path& from, const fs::path& to) = 0;
  // Creates or truncates the file and writes all bytes.
  virtual Status write_file(const fs::path& path, std::string_view bytes) = 0;
  // Flushes the file's content to disk.
  virtual Status sync_file(const fs::path& path) = 0;
  // Flushes the folder's entries (after a create, rename or removal inside it).
  virtual Status sync_folder(const fs::path& folder) = 0;
  // Renames, replacing an existing target.
  virtual Status rename(const fs::path& from, const fs::path& to) = 0;
  virtual Status remove_file(const fs::path& path) = 0;
  // Removes a folder only when it is empty.
  virtual Status remove_empty_folder(const fs::path& folder) = 0;
  // Lower-case hexadecimal SHA-256 of a regular file (a special file refused
  // without blocking), or the read error.
  virtual Result<std::string> digest(const fs::path& path) = 0;
};

// The real file system.
PatchFiles& system_patch_files();

// The causes of core/client_refusals.h that a text of a failed step begins with, most pressing
// first: the rights before the room, since space freed on a folder that
// refuses the launcher mends nothing.
inline constexpr std::string_view kClientFailureCauses[] = {kClientWriteRefusedText, kClientReadRefusedText,
                                                           kClientDiskFullText};

// Gathers the texts of the failed steps of a walk that goes on past them (a
// rollback) and names the most pressing of their causes.
class ClientFailureCause {
 public:
  void note(std::string_view failure_text);
  // Empty when no noted text began with one of the causes.
  std::string_view text() const;

 private:
  std::size_t rank_ = std::size(kClientFailureCauses);
};

}  // namespace orvane
