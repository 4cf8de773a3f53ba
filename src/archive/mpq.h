#pragma once
// Read-only reader of the game client's MPQ archives: the two first header
// layouts, the hash-table lookup, encrypted files, single-unit and sectored
// files, stored or zlib-compressed. Any other storage is refused, and a
// refused or damaged entry lets a lower-priority archive answer instead.
//
// Every position and size read from an archive is checked before it is used:
// a damaged archive gives an error text or "absent", never a read outside a
// buffer. Tables are read whole when an archive opens (at most 4,194,304
// entries each); a stored file is read whole (at most 64 MiB each way).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_file.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kMpqMaxTableEntries = 0x400000;
inline constexpr std::uint32_t kMpqMaxFileSize = 0x4000000;  // 64 MiB, stored and once read
inline constexpr std::uint16_t kMpqMaxSectorShift = 20;

// Block flags the reader acts on.
namespace mpq_flag {
inline constexpr std::uint32_t exists = 0x80000000;
inline constexpr std::uint32_t delete_marker = 0x02000000;
inline constexpr std::uint32_t imploded = 0x00000100;
inline constexpr std::uint32_t patch_file = 0x00100000;
inline constexpr std::uint32_t compressed = 0x00000200;
inline constexpr std::uint32_t encrypted = 0x00010000;
inline constexpr std::uint32_t adjusted_key = 0x00020000;
inline constexpr std::uint32_t single_unit = 0x01000000;
inline constexpr std::uint32_t sector_checksums = 0x04000000;
}  // namespace mpq_flag

inline constexpr std::uint32_t kMpqEmptySlot = 0xFFFFFFFF;
inline constexpr std::uint32_t kMpqDeletedSlot = 0xFFFFFFFE;

struct MpqHashSlot {
  std::uint32_t name1 = 0;
  std::uint32_t name2 = 0;
  std::uint32_t block_index = kMpqEmptySlot;
  std::uint16_t locale = 0;
};

struct MpqBlockEntry {
  std::uint32_t offset = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t file_size = 0;
  std::uint32_t flags = 0;
};

// One opened archive. It keeps its file open until it is destroyed.
struct MpqArchive {
  ArchiveFile archive_file;
  std::uint64_t archive_offset = 0;  // position of the archive header; every position is relative to it
  std::uint64_t sector_size = 0;     // 512 << sector-size shift
  std::vector<MpqHashSlot> hash_table;
  std::vector<MpqBlockEntry> block_table;
};

// ---- the published primitives

// Hash types: 0 the table start, 1 and 2 the two name hashes, 3 a key.
std::uint32_t mpq_hash_string(std::string_view text, std::uint32_t hash_type);
// In place, over whole little-endian 32-bit words; a 1-3 byte tail is left as it is.
void mpq_decrypt_block(std::span<char> bytes, std::uint32_t key);
// One value per whole 4 bytes, little-endian; a shorter tail is ignored.
std::vector<std::uint32_t> bytes_to_u32_le(std::string_view bytes);
// The crypt table's entry (5 hash types × 256), built once on first use.
std::uint32_t mpq_crypt_table_entry(std::size_t index);

// ---- opening and reading

// Finds the header (user-data header, or a scan in 512-byte steps), then loads
// and decrypts both tables. Failures: "<path>: <system error>", a read error's
// text, "not an MPQ archive", "MPQ offset overflow", "invalid MPQ user-data
// offset", "MPQ tables too large".
Result<MpqArchive> mpq_open_archive(const fs::path& path);

// A table's bytes read at archive_offset + position and decrypted with the key of `key_name`.
Result<std::string> mpq_read_table(const ArchiveFile& file, std::uint64_t archive_offset, std::uint64_t position,
                                   std::uint32_t entries, std::string_view key_name);
std::vector<MpqHashSlot> parse_mpq_hash_table(std::string_view bytes);
std::vector<MpqBlockEntry> parse_mpq_block_table(std::string_view bytes);

// One archive's answer for an internal name ("DBFilesClient\Spell.dbc"; case
// and separator do not matter): the bytes, none when absent, or an error text.
Result<std::optional<std::string>> read_archive_file(const MpqArchive& archive, std::string_view name);

// The first archive, in the given order, that finds the file and reads it
// without error. Never fails: errors are dropped and the next archive tried.
std::optional<std::string> mpq_read_file(std::span<const MpqArchive> archives, std::string_view name);

// A compressed sector: a mask byte (only 0x02, zlib, is known) and the stream.
Result<std::string> mpq_decompress_sector(std::string_view sector, std::size_t expected);

}  // namespace orvane
