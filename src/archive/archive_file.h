#pragma once
// A game archive opened for positional reads. The file is opened read-only and
// shared with every other reader and writer (a running game client keeps its
// archives open), and read at explicit positions, so two readers of one
// archive never disturb each other's position.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/result.h"

namespace orvane {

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

  // Fills `out` from `position`. Running into the end of the file is
  // "unexpected end of file"; other failures: the system error text.
  Status read_at(std::uint64_t position, std::span<char> out) const;

  // read_at into a new buffer of `length` bytes.
  Result<std::string> read_bytes(std::uint64_t position, std::size_t length) const;

 private:
  explicit ArchiveFile(int handle) : handle_(handle) {}
  int handle_ = -1;
};

}  // namespace orvane
