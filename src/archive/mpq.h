#pragma once
// Read-only reader of the game client's MPQ archives: the two first header
// layouts, the hash-table lookup, encrypted files, single-unit and sectored
// files, stored or zlib-compressed. Any other storage is refused, and a
// refused or damaged entry lets a lower-priority archive answer instead.
//
// Every position and size read from an archive is checked before it is used:
// a damaged archive gives an error text or "absent", never a read outside a
// buffer, and no buffer is allocated for bytes the file does not hold. Tables
// are read whole when an archive opens (at most 4,194,304 entries each); a
// stored file is read whole (at most 64 MiB each way, less where the caller
// knows what the file may be).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive_file.h"
#include "archive/bounded_memo.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kMpqMaxTableEntries = 0x400000;
inline constexpr std::uint32_t kMpqMaxFileSize = 0x4000000;  // 64 MiB, stored and once read
inline constexpr std::uint16_t kMpqMaxSectorShift = 20;
// The archive header must start in the first 16 MiB of the file, whether the
// 512-byte scan finds it or a user-data header points at it. Game archives
// start at 0; an installer stub or user data before an archive takes a few
// MiB at most. Without the bound, a large file that is no archive would be
// read through to its end, 4 bytes every 512.
inline constexpr std::uint64_t kMpqHeaderSearchLimit = 16 * 1024 * 1024;

// Refusals of a header that claims more than the reader takes or the file holds.
inline constexpr std::string_view kMpqTablesTooLarge = "MPQ tables too large";
inline constexpr std::string_view kMpqTablesNotHeld = "MPQ tables not held on disk";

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

// The archive header's fields as the reader uses them.
struct MpqHeader {
  std::uint64_t archive_offset = 0;  // position of the archive header
  std::uint16_t sector_shift = 0;
  std::uint64_t hash_position = 0;   // relative to the archive header
  std::uint64_t block_position = 0;
  std::uint32_t hash_entries = 0;
  std::uint32_t block_entries = 0;

  // What opening the archive loads: hash slots and blocks together.
  std::uint64_t table_entries() const { return std::uint64_t{hash_entries} + block_entries; }
};

// One opened archive. It keeps its file open until it is destroyed.
struct MpqArchive {
  ArchiveFile archive_file;
  ArchiveStamp stamp;  // the file as it was when its tables were read
  std::uint64_t archive_offset = 0;  // position of the archive header; every position is relative to it
  std::uint64_t sector_size = 0;     // 512 << sector-size shift
  std::vector<MpqHashSlot> hash_table;
  std::vector<MpqBlockEntry> block_table;
};

// An opened archive that several pieces of work may read at once.
using SharedMpqArchive = std::shared_ptr<const MpqArchive>;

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

// Finds the header (user-data header, or a scan in 512-byte steps, below
// kMpqHeaderSearchLimit), then loads and decrypts both tables. A table that
// runs past the end of the file, or lies over a hole of a sparse file, is
// refused from the header, before anything is allocated for it. Failures:
// "<path>: <system error>", a read error's text ("unexpected end of file" for
// a table past the end), "not an MPQ archive", "MPQ offset overflow", "invalid
// MPQ user-data offset", "MPQ tables too large", "MPQ tables not held on disk".
Result<MpqArchive> mpq_open_archive(const fs::path& path);

// The two steps of mpq_open_archive after the file is open: finding and
// checking the header (the tables it claims included), then loading both tables.
Result<MpqHeader> mpq_read_header(const ArchiveFile& file);
Result<MpqArchive> mpq_load_tables(ArchiveFile file, ArchiveStamp stamp, const MpqHeader& header);

// Whether an error of mpq_open_archive is the file's own form ("not an MPQ
// archive", a table past its end...), which stays as long as the file does,
// rather than a failure of the system to read it.
bool mpq_refuses_form(std::string_view error);

// A table's bytes read at archive_offset + position and decrypted with the
// key of `key_name`; "unexpected end of file" when the file is too short for it.
Result<std::string> mpq_read_table(const ArchiveFile& file, std::uint64_t archive_offset, std::uint64_t position,
                                   std::uint32_t entries, std::string_view key_name);
std::vector<MpqHashSlot> parse_mpq_hash_table(std::string_view bytes);
std::vector<MpqBlockEntry> parse_mpq_block_table(std::string_view bytes);

// The block entry an internal name leads to in one archive (a neutral-locale
// match at once, else the first match of another locale in probe order): its
// index in the block table, or none.
std::optional<std::uint32_t> mpq_find_block(const MpqArchive& archive, std::string_view name);

// Reads block `block` as the file `name` (whose last part gives the key): the
// bytes, none when the entry holds no file, or an error text. An entry whose
// stored size or size once read is above `max_size` is "<name>: file too
// large" before anything is read or inflated.
Result<std::optional<std::string>> mpq_read_block(const MpqArchive& archive, std::uint32_t block, std::string_view name,
                                                  std::uint32_t max_size = kMpqMaxFileSize);

// The two steps of mpq_read_block: the entry's stored bytes as they lie in
// the file (the only step that reads it; the entry's checks and bounds come
// first, so nothing is read of an entry it refuses), then those bytes
// decrypted and inflated into the file.
Result<std::optional<std::string>> mpq_read_stored(const MpqArchive& archive, std::uint32_t block, std::string_view name,
                                                   std::uint32_t max_size = kMpqMaxFileSize);
Result<std::string> mpq_unpack_stored(const MpqArchive& archive, std::uint32_t block, std::string_view name,
                                      std::string stored);

// One archive's answer for an internal name ("DBFilesClient\Spell.dbc"; case
// and separator do not matter): the bytes, none when absent, or an error text.
Result<std::optional<std::string>> read_archive_file(const MpqArchive& archive, std::string_view name,
                                                     std::uint32_t max_size = kMpqMaxFileSize);

// The first archive, in the given order, that finds the file and reads it
// without error. Never fails: errors are dropped and the next archive tried.
std::optional<std::string> mpq_read_file(std::span<const MpqArchive> archives, std::string_view name);
std::optional<std::string> mpq_read_file(std::span<const SharedMpqArchive> archives, std::string_view name);

// What has been learnt about stored entries, by archive file (its stamp) and
// block, so that a second name leading to the same entry, or a later piece of
// work, costs no second read or inflation. The archive's stamp changes with
// the file, and with it the facts that apply. Bounded (the oldest facts are
// forgotten first); used from several threads at once.
class MpqEntryMemo {
 public:
  enum class Known {
    unreadable,  // reading it failed: the search passes over it to the next archive
    unusable,    // it was read, and its bytes were of no use to the caller
  };
  explicit MpqEntryMemo(std::size_t capacity = 2048) : known_(capacity) {}
  std::optional<Known> find(const MpqArchive& archive, std::uint32_t block) const {
    return known_.find({archive.stamp, block});
  }
  void remember(const MpqArchive& archive, std::uint32_t block, Known known) {
    known_.remember({archive.stamp, block}, known);
  }

 private:
  BoundedMemo<std::pair<ArchiveStamp, std::uint32_t>, Known> known_;
};

// A file as mpq_read_file finds it, with the entry it came from.
struct MpqFoundFile {
  std::string bytes;
  const MpqArchive* archive = nullptr;
  std::uint32_t block = 0;
};

// mpq_read_file with a bound on the entry's sizes (see mpq_read_block) and a
// memo: an entry that failed to read before is passed over unread, one the
// caller found unusable ends the search with none (its bytes would be the
// answer again), and an entry that fails now is remembered. The caller
// remembers an answer it cannot use. One memo serves one `max_size`.
std::optional<MpqFoundFile> mpq_read_file(std::span<const SharedMpqArchive> archives, std::string_view name,
                                          std::uint32_t max_size, MpqEntryMemo& memo);

// A compressed sector: a mask byte (only 0x02, zlib, is known) and the stream.
Result<std::string> mpq_decompress_sector(std::string_view sector, std::size_t expected);

}  // namespace orvane
