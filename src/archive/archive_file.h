#pragma once
// A game archive opened for positional reads. The file is opened read-only and
// shared with every other reader and writer (a running game client keeps its
// archives open), and read at explicit positions, so two readers of one
// archive never disturb each other's position.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace orvane {

// An archive file as it was seen: its path, the file behind it (device and
// inode), its size, its last write and its last change. A file that is
// written again, or another file moved to its name, gets another stamp, so
// nothing learnt of it before applies to it: the change time moves with every
// write even when the write time is put back.
struct ArchiveStamp {
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch
  std::int64_t changed_ns = 0;
  auto operator<=>(const ArchiveStamp&) const = default;
};

// The stamp of the file at `path` now (links followed), without opening it.
// Failure: kNoRegularFile when no regular file is there (nothing, a dangling
// link, a folder, a FIFO), else the system error text.
inline constexpr std::string_view kNoRegularFile = "no regular file";
Result<ArchiveStamp> archive_stamp(const std::filesystem::path& path);

// An entry's type as the folder's listing tells it, without a look at the
// entry itself: many file systems (FUSE ones, some network shares) tell none.
enum class ListedType { file, link, folder, other, unknown };

struct FolderEntry {
  std::string name;
  ListedType type = ListedType::unknown;
};

// The entries of a folder in name order, each with the type its listing
// gives; no entry is looked at (a look at one that does not answer would
// hold up the whole listing). Unreadable: none.
std::vector<FolderEntry> folder_entries(const std::filesystem::path& folder);

// The refusal of a path that is no regular file when it is opened.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

class ArchiveFile {
 public:
  // Opens without waiting: a FIFO, device or folder at the path is refused at
  // once. Failure: "<path>: <system error>" or "<path>: not a regular file".
  static Result<ArchiveFile> open(const std::filesystem::path& path);

  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&& other) noexcept;
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // The file's size now; failure: the system error text.
  Result<std::uint64_t> size() const;

  // The open file's stamp now; failure: the system error text.
  Result<ArchiveStamp> stamp() const;

  // Whether the file holds `length` bytes from `position` on disk: within
  // its size and with no hole among them (a sparse file reads zeros there for
  // free). Where the file system cannot tell holes, bytes within the size count.
  Result<bool> holds(std::uint64_t position, std::uint64_t length) const;

  // The bytes the file takes on its disk (its allocated blocks); 0 where the
  // file system does not tell. Failure: the system error text.
  Result<std::uint64_t> occupied_bytes() const;

  // Fills `out` from `position`. Running into the end of the file is
  // "unexpected end of file"; other failures: the system error text.
  Status read_at(std::uint64_t position, std::span<char> out) const;

  // read_at into a new buffer of `length` bytes.
  Result<std::string> read_bytes(std::uint64_t position, std::size_t length) const;

 private:
  ArchiveFile(int handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  int handle_ = -1;
  std::string path_;
};

}  // namespace orvane
