#pragma once
// SHA-256 as lower-case hexadecimal, of a buffer or streamed from a file.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane {

std::string sha256_hex(std::string_view bytes);

// Streams the file in blocks of `piece` bytes (1 MiB unless told); memory
// does not grow with the file. Failures: the system error text.
Result<std::string> sha256_file_hex(const std::filesystem::path& path, std::size_t piece = std::size_t{1} << 20);

// Incremental digest for callers that already hold the data in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  std::string finish_hex();

 private:
  struct State;
  State* state_;
};

}  // namespace orvane
