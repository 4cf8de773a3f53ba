// The MPQ reader on arbitrary archive bytes: opening and reading never touch
// memory outside their buffers, and a file read without error has exactly
// the size its block entry states (a file cut short is an error, not data).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "archive/mpq.h"
#include "fuzz_check.h"

namespace {

// The names the seed archives hold; mutations keep their hash slots.
constexpr std::string_view kNames[] = {"DBFilesClient\\Spell.dbc", "Interface\\Icons\\Seed.blp", "a", "(listfile)"};

const std::filesystem::path& archive_path() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / ("orvane-fuzz-mpq-" + std::to_string(::getpid()) + ".MPQ");
    std::atexit([] { std::filesystem::remove(archive_path()); });
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(archive_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto archive = orvane::mpq_open_archive(archive_path());
  if (!archive) return 0;
  FUZZ_CHECK(archive->archive_offset < orvane::kMpqHeaderSearchLimit);
  FUZZ_CHECK(archive->hash_table.size() <= orvane::kMpqMaxTableEntries);
  FUZZ_CHECK(archive->block_table.size() <= orvane::kMpqMaxTableEntries);
  for (std::string_view name : kNames) {
    auto read = orvane::read_archive_file(*archive, name);
    if (!read || !*read) continue;
    FUZZ_CHECK((*read)->size() <= orvane::kMpqMaxFileSize);
    if (archive->block_table.size() == 1) FUZZ_CHECK((*read)->size() == archive->block_table[0].file_size);
  }
  return 0;
}
