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
#include <utility>

#include "core/result.h"

namespace orvane {

// An archive file as it was seen: its path, its size and its last write. A
// file that is written again gets another stamp, so nothing learnt of it
// before applies to it.
struct ArchiveStamp {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch
  auto operator<=>(const ArchiveStamp&) const = default;
};

class ArchiveFile {
 public:
  // Failure: "<path>: <system error>".
  static Result<ArchiveFile> open(const std::filesystem::path& path);

  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&& other) noexcept;
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // The file's size now; failure: the system error text.
  Result<std::uint64_t> size() const;

  // The open file's path, size and last write now; failure: the system error text.
  Result<ArchiveStamp> stamp() const;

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
