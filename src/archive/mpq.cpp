/*
 * Finds, decrypts and unpacks files stored in MPQ archives. Opening runs mpq_read_header, which
 * searches for the header and checks its claims, and then mpq_load_tables, which decrypts the hash
 * and block tables into an MpqArchive. A read turns a name into a block index with mpq_find_block,
 * fetches the stored bytes with mpq_read_stored and decodes them with mpq_unpack_stored. An absent
 * file is an empty optional, whereas a damaged or unsupported one is a failure; a search over
 * several archives moves past either.
 */
#include "archive/mpq.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "archive/bytes.h"

namespace orvane {
namespace {

constexpr std::string_view kUserDataMagic = "MPQ\x1B";
constexpr std::string_view kArchiveMagic = "MPQ\x1A";
constexpr std::uint64_t kHeaderScanStep = 512;
constexpr std::uint64_t kHeaderBytes = 32;
// The header search reads the file in windows and looks at the positions
// inside from memory: a small first one (an archive's header is at its start),
// then windows of 128 scan steps each.
constexpr std::uint64_t kFirstSearchWindow = 4 * 1024;
constexpr std::uint64_t kSearchWindow = 64 * 1024;

// Fills five groups of 256 words; the hash types pick among them, and mpq_decrypt_block uses the
// fifth. The order of the loops matters because one seed runs through all entries, two steps per
// entry: the first entry takes 0x55C6 and then 0x36E2 and becomes 0x55C636E2. The remainder keeps
// the seed below 0x2AAAAB, so the multiplication fits in 32 bits.
std::array<std::uint32_t, 1280> build_mpq_crypt_table() {
  std::array<std::uint32_t, 1280> table{};
  std::uint32_t seed = 0x00100001;
  for (std::size_t i = 0; i < 256; ++i) {
    for (std::size_t type = 0; type < 5; ++type) {
      seed = (seed * 125 + 3) % 0x2AAAAB;
      const std::uint32_t high = (seed & 0xFFFF) << 16;
      seed = (seed * 125 + 3) % 0x2AAAAB;
      table[type * 256 + i] = high | (seed & 0xFFFF);
    }
  }
  return table;
}

const std::array<std::uint32_t, 1280>& crypt_table() {
  static const std::array<std::uint32_t, 1280> table = build_mpq_crypt_table();  // built once, thread-safe
  return table;
}

// The file-name part of an internal name: after the last '\' or '/'.
std::string_view base_name(std::string_view name) {
  const std::size_t slash = name.find_last_of("\\/");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string named(std::string_view name, std::string_view what) { return std::string(name) + ": " + std::string(what); }

// The bytes at `position`, once the file is known to hold them all: a size
// read from a damaged archive allocates nothing for bytes that are not there.
Result<std::string> read_held_bytes(const ArchiveFile& file, std::uint64_t position, std::uint64_t length) {
  const std::uint64_t size = TRY(file.size());
  if (position > size || size - position < length) return fail("unexpected end of file");
  return file.read_bytes(position, static_cast<std::size_t>(length));
}

}  // namespace

std::uint32_t mpq_crypt_table_entry(std::size_t index) { return crypt_table().at(index); }

// `hash_type` picks the group of 256 table words and must be 0 to 4. In this code 0 gives the
// first slot to probe, 1 and 2 the two name checks and 3 a decryption key. ASCII case and the kind
// of slash make no difference: "a/b" and "A\B" give the same hash. The sums wrap modulo 2^32 as
// part of the hash.
std::uint32_t mpq_hash_string(std::string_view text, std::uint32_t hash_type) {
  const auto& table = crypt_table();
  std::uint32_t s1 = 0x7FED7FED;
  std::uint32_t s2 = 0xEEEEEEEE;
  for (char ch : text) {
    auto c = static_cast<std::uint8_t>(ch);
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
    if (c == '/') c = '\\';
    s1 = table[hash_type * 256 + c] ^ (s1 + s2);
    s2 = c + s1 + s2 + (s2 << 5) + 3;
  }
  return s1;
}

// Works in place on whole 32-bit words; with 10 bytes the last two stay as they are. Each
// decrypted word feeds `s2` for the next, so the words must be taken in order and from the start
// of the encrypted block.
void mpq_decrypt_block(std::span<char> bytes, std::uint32_t key) {
  const auto& table = crypt_table();
  std::uint32_t s2 = 0xEEEEEEEE;
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    s2 += table[0x400 + (key & 0xFF)];
    const std::uint32_t word = load_u32(bytes.data() + at) ^ (key + s2);
    store_u32(bytes.data() + at, word);
    key = ((~key << 21) + 0x11111111) | (key >> 11);
    s2 = word + s2 + (s2 << 5) + 3;
  }
}

std::vector<std::uint32_t> bytes_to_u32_le(std::string_view bytes) {
  std::vector<std::uint32_t> words;
  words.reserve(bytes.size() / 4);
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) words.push_back(load_u32(bytes.data() + at));
  return words;
}

Result<std::string> mpq_read_table(const ArchiveFile& file, std::uint64_t archive_offset, std::uint64_t position,
                                   std::uint32_t entries, std::string_view key_name) {
  if (position > std::numeric_limits<std::uint64_t>::max() - archive_offset) return fail("MPQ offset overflow");
  // The count is widened first: 0x10000000 entries times 16 would be 0 in 32 bits.
  std::string bytes = TRY(read_held_bytes(file, archive_offset + position, std::uint64_t{entries} * 16));
  mpq_decrypt_block(bytes, mpq_hash_string(key_name, 3));
  return bytes;
}

std::vector<MpqHashSlot> parse_mpq_hash_table(std::string_view bytes) {
  std::vector<MpqHashSlot> slots;
  slots.reserve(bytes.size() / 16);
  for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
    const char* entry = bytes.data() + at;
    // The locale is at bytes 8 and 9 and the block index at 12 to 15, so the load order differs
    // from the layout; bytes 10 and 11 are not kept.
    slots.push_back({load_u32(entry), load_u32(entry + 4), load_u32(entry + 12), load_u16(entry + 8)});
  }
  return slots;
}

std::vector<MpqBlockEntry> parse_mpq_block_table(std::string_view bytes) {
  std::vector<MpqBlockEntry> entries;
  entries.reserve(bytes.size() / 16);
  for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
    const char* entry = bytes.data() + at;
    entries.push_back({load_u32(entry), load_u32(entry + 4), load_u32(entry + 8), load_u32(entry + 12)});
  }
  return entries;
}

namespace {

// The start of the file as the header search sees it: a window of it read
// at a time, the positions inside answered from memory.
class SearchWindow {
 public:
  SearchWindow(const ArchiveFile& file, std::uint64_t file_size) : file_(file), file_size_(file_size) {}

  // The `length` bytes at `position`, which the caller has checked to lie in the file.
  Result<std::string_view> at(std::uint64_t position, std::size_t length) {
    // A refill starts at `position` itself, so what is asked for lies at the front. The returned
    // view points into `bytes_` and holds only until the next refill.
    if (position < start_ || position - start_ + length > bytes_.size()) {
      // The first window serves the scan positions 0 to 3584; a scan that reaches 4096 then reads
      // up to 64 KiB, enough for the next 128 steps.
      const std::uint64_t window = bytes_.empty() ? kFirstSearchWindow : kSearchWindow;
      start_ = position;
      bytes_.resize(static_cast<std::size_t>(std::min(window, file_size_ - position)));
      if (bytes_.size() < length) return fail("unexpected end of file");
      TRY(file_.read_at(start_, bytes_));
    }
    return std::string_view(bytes_).substr(static_cast<std::size_t>(position - start_), length);
  }

 private:
  const ArchiveFile& file_;
  std::uint64_t file_size_;
  std::uint64_t start_ = 0;
  std::string bytes_;
};

// The position of the archive header: a user-data header points at it, or a
// scan finds it on a 512-byte boundary. Either way it lies below
// kMpqHeaderSearchLimit: the search goes no further.
Result<std::uint64_t> find_archive_header(const ArchiveFile& file, std::uint64_t file_size) {
  SearchWindow window(file, file_size);
  std::uint64_t position = 0;
  for (;;) {
    if (position > file_size || file_size - position < kHeaderBytes) return fail("not an MPQ archive");
    if (position >= kMpqHeaderSearchLimit) return fail("not an MPQ archive");
    const std::string_view found = TRY(window.at(position, 4));
    if (found == kArchiveMagic) return position;
    if (found == kUserDataMagic) {
      const std::string_view user_data = TRY(window.at(position + 4, 12));
      // The view starts at offset 4, so this is the word at offset 8 of the user-data header. With
      // that header at 0 and a value of 1024, the search goes on at 1024.
      const std::uint64_t header_offset = load_u32(user_data.data() + 4);
      if (header_offset > std::numeric_limits<std::uint64_t>::max() - position) return fail("MPQ offset overflow");
      const std::uint64_t next = position + header_offset;
      // A jump of at least 16 bytes moves forward each time, so user-data headers cannot send the
      // loop in a circle.
      if (header_offset <= 15 || next > file_size || file_size - next < kHeaderBytes)
        return fail("invalid MPQ user-data offset");
      position = next;
      continue;
    }
    if (position > std::numeric_limits<std::uint64_t>::max() - kHeaderScanStep) return fail("not an MPQ archive");
    position += kHeaderScanStep;
  }
}

// A table the header claims must lie in the file and on its disk: a claim
// past the end, or over a hole of a sparse file (which reads as zeros without
// costing its maker any disk), is refused before anything is allocated for it.
Status check_table_held(const ArchiveFile& file, std::uint64_t archive_offset, std::uint64_t position,
                        std::uint32_t entries) {
  if (position > std::numeric_limits<std::uint64_t>::max() - archive_offset) return fail("MPQ offset overflow");
  const std::uint64_t at = archive_offset + position;
  const std::uint64_t length = std::uint64_t{entries} * 16;
  const std::uint64_t size = TRY(file.size());
  if (at > size || size - at < length) return fail("unexpected end of file");
  const bool held = TRY(file.holds(at, length));
  if (!held) return fail(std::string(kMpqTablesNotHeld));
  return {};
}

}  // namespace

Result<MpqHeader> mpq_read_header(const ArchiveFile& file) {
  const std::uint64_t file_size = TRY(file.size());
  MpqHeader header;
  header.archive_offset = TRY(find_archive_header(file, file_size));

  // The magic is already checked, so these 28 bytes are the rest of the 32-byte header: `fields` +
  // 8 is header offset 12.
  std::array<char, 28> fields{};
  TRY(file.read_at(header.archive_offset + 4, fields));
  const std::uint16_t format_version = load_u16(fields.data() + 8);
  header.sector_shift = load_u16(fields.data() + 10);
  header.hash_position = load_u32(fields.data() + 12);
  header.block_position = load_u32(fields.data() + 16);
  header.hash_entries = load_u32(fields.data() + 20);
  header.block_entries = load_u32(fields.data() + 24);
  if (format_version != 0) {
    std::array<char, 12> extension{};
    TRY(file.read_at(header.archive_offset + 32, extension));
    // A format version other than 0 carries the upper 16 bits of both positions. An upper part of
    // 1 and a lower part of 0x200 give 0x100000200.
    header.hash_position |= std::uint64_t{load_u16(extension.data() + 8)} << 32;
    header.block_position |= std::uint64_t{load_u16(extension.data() + 10)} << 32;
  }
  if (header.sector_shift > kMpqMaxSectorShift || header.hash_entries > kMpqMaxTableEntries ||
      header.block_entries > kMpqMaxTableEntries)
    return fail(std::string(kMpqTablesTooLarge));
  TRY(check_table_held(file, header.archive_offset, header.hash_position, header.hash_entries));
  TRY(check_table_held(file, header.archive_offset, header.block_position, header.block_entries));
  // Where the file system tells no holes (it answers the file's end, as FUSE
  // folders do), and where both tables claim the same bytes, the checks above
  // pass a claim the disk does not hold: the tables must also fit in the
  // blocks the file takes. A file system that tells no blocks (0) is not weighed.
  const std::uint64_t occupied = TRY(file.occupied_bytes());
  if (occupied != 0 && occupied < header.table_entries() * 16) return fail(std::string(kMpqTablesNotHeld));
  return header;
}

Result<MpqArchive> mpq_load_tables(ArchiveFile file, ArchiveStamp stamp, const MpqHeader& header) {
  const std::uint64_t at = header.archive_offset;
  const std::string hash_bytes = TRY(mpq_read_table(file, at, header.hash_position, header.hash_entries, "(hash table)"));
  const std::string block_bytes =
      TRY(mpq_read_table(file, at, header.block_position, header.block_entries, "(block table)"));
  MpqArchive archive{std::move(file),        std::move(stamp),
                     at,                     std::uint64_t{512} << header.sector_shift,
                     parse_mpq_hash_table(hash_bytes), parse_mpq_block_table(block_bytes)};
  return archive;
}

Result<MpqArchive> mpq_open_archive(const fs::path& path) {
  ArchiveFile file = TRY(ArchiveFile::open(path));
  ArchiveStamp stamp = TRY(file.stamp());
  const MpqHeader header = TRY(mpq_read_header(file));
  return mpq_load_tables(std::move(file), std::move(stamp), header);
}

// Recognises the failures of mpq_read_header about the archive's form by their exact text. The
// literals repeat texts passed to fail() above, so a change of one has to be made in both places.
bool mpq_refuses_form(std::string_view error) {
  return error == "not an MPQ archive" || error == "MPQ offset overflow" || error == "invalid MPQ user-data offset" ||
         error == kMpqTablesTooLarge || error == "unexpected end of file" || error == kMpqTablesNotHeld;
}

namespace {

// A compressed sector inflated into `out`, which has room for one byte beyond
// the expected size: that byte tells a longer stream apart without inflating
// it to its end. The whole output fits at once, so zlib keeps no window.
Status decompress_sector_into(std::string_view sector, std::span<char> out, std::size_t expected) {
  if (sector.empty()) return fail("empty sector");
  // The first byte names the compression; 0x02 is zlib, the one kind read here.
  const auto mask = static_cast<std::uint8_t>(sector.front());
  if (mask != 0x02) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", mask);
    return fail("unsupported MPQ compression 0x" + std::string(hex));
  }
  sector.remove_prefix(1);

  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return fail("zlib: " + std::string(stream.msg ? stream.msg : "init failed"));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(sector.data()));
  stream.avail_in = static_cast<uInt>(sector.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  // With 4096 bytes expected, zlib gets room for 4097: a proper sector ends with 4096 produced, a
  // longer one fills the extra byte.
  stream.avail_out = static_cast<uInt>(expected + 1);
  const int status = inflate(&stream, Z_FINISH);
  const std::string message = stream.msg ? stream.msg : "";
  const std::size_t produced = expected + 1 - stream.avail_out;
  inflateEnd(&stream);
  // Z_BUF_ERROR has two meanings here: with room left in `out` the input ran out, while with none
  // left the stream is too long and falls to the size test below.
  if (status == Z_BUF_ERROR && stream.avail_out > 0) return fail("zlib: unexpected end of stream");
  if (status != Z_STREAM_END && status != Z_BUF_ERROR)
    return fail("zlib: " + (message.empty() ? std::string("corrupt deflate stream") : message));
  if (status != Z_STREAM_END || produced != expected) return fail("decompressed sector size mismatch");
  return {};
}

}  // namespace

std::optional<std::uint32_t> mpq_find_block(const MpqArchive& archive, std::string_view name) {
  const std::size_t slots = archive.hash_table.size();
  // The masks below need a power of two; any other size is treated as holding no files.
  if (slots == 0 || (slots & (slots - 1)) != 0) return std::nullopt;
  const std::uint32_t name1 = mpq_hash_string(name, 1);
  const std::uint32_t name2 = mpq_hash_string(name, 2);
  const std::size_t start = mpq_hash_string(name, 0) & (slots - 1);
  std::optional<std::uint32_t> found;
  for (std::size_t probe = 0; probe < slots; ++probe) {
    // Probing wraps round the end: in a table of 8 slots a start of 6 looks at 6, 7, 0, 1 and so
    // on, each slot at most once.
    const MpqHashSlot& slot = archive.hash_table[(start + probe) & (slots - 1)];
    // An empty slot ends the chain of collisions, whereas a deleted one is stepped over because a
    // matching entry may still lie behind it.
    if (slot.block_index == kMpqEmptySlot) break;
    if (slot.block_index == kMpqDeletedSlot) continue;
    if (slot.name1 != name1 || slot.name2 != name2 || slot.block_index >= archive.block_table.size()) continue;
    if (slot.locale == 0) {
      found = slot.block_index;
      break;
    }
    // A match in another locale is only held in reserve: the first one is returned if no neutral
    // entry (locale 0) turns up.
    if (!found) found = slot.block_index;
  }
  return found;
}

namespace {

Result<std::string> read_single_unit(std::string stored, const MpqBlockEntry& block, std::uint32_t key,
                                     std::string_view name) {
  // A single unit is decrypted as one run with the plain key, since it has no sectors to number.
  if (block.flags & mpq_flag::encrypted) mpq_decrypt_block(stored, key);
  // Equal sizes mean that packing saved nothing, so the bytes are taken as raw even when the flag
  // is set.
  if ((block.flags & mpq_flag::compressed) && block.compressed_size < block.file_size)
    return mpq_decompress_sector(stored, block.file_size);
  // Stored as is. Fewer stored bytes than the file holds is a damaged entry,
  // not a shorter file: another archive may hold the whole copy.
  if (stored.size() < block.file_size) return fail(named(name, "stored data truncated"));
  stored.resize(block.file_size);
  return stored;
}

Result<std::string> read_compressed_sectors(const std::string& stored, const MpqBlockEntry& block, std::uint32_t key,
                                            std::uint64_t sector_size, std::string_view name) {
  const bool encrypted = block.flags & mpq_flag::encrypted;
  // Rounds up: 10000 bytes in sectors of 4096 make 3 sectors. The table then has 4 offsets, the
  // fourth marking the end of the third sector, or 5 when checksums are present, and takes 16 or
  // 20 bytes.
  const std::uint64_t sectors = (std::uint64_t{block.file_size} + sector_size - 1) / sector_size;
  const std::uint64_t entries = sectors + 1 + ((block.flags & mpq_flag::sector_checksums) ? 1 : 0);
  if (stored.size() < entries * 4) return fail(named(name, "truncated sector table"));
  std::string table_bytes = stored.substr(0, entries * 4);
  // The offset table uses the key just before that of sector 0, which has `key` itself.
  if (encrypted) mpq_decrypt_block(table_bytes, key - 1);
  const std::vector<std::uint32_t> offsets = bytes_to_u32_le(table_bytes);

  // Each sector lands in its place; the byte after the file is the last
  // sector's room to show a longer stream.
  std::string out(std::size_t{block.file_size} + 1, '\0');
  std::string decrypted;
  for (std::uint64_t i = 0; i < sectors; ++i) {
    const std::uint32_t start = offsets[i];
    const std::uint32_t end = offsets[i + 1];
    // Offsets count from the start of `stored`. Both tests are needed before the view is made,
    // since a reversed pair would give a huge length.
    if (start > end || end > stored.size()) return fail(named(name, "bad sector offsets"));
    std::string_view sector(stored.data() + start, end - start);
    if (encrypted) {
      decrypted.assign(sector);
      mpq_decrypt_block(decrypted, key + static_cast<std::uint32_t>(i));
      sector = decrypted;
    }
    const std::uint64_t expected = std::min<std::uint64_t>(block.file_size - i * sector_size, sector_size);
    char* at = out.data() + i * sector_size;
    // Only a sector shorter than its content is compressed; one of full size is copied raw and has
    // no compression byte.
    if (sector.size() < expected) {
      // The spare byte of a sector is the first byte of the next one, so the sectors must be
      // unpacked in ascending order; a later sector then overwrites it.
      TRY(decompress_sector_into(sector, {at, expected + 1}, expected));
    } else {
      std::memcpy(at, sector.data(), expected);
    }
  }
  out.resize(block.file_size);
  return out;
}

Result<std::string> read_plain_sectors(const std::string& stored, const MpqBlockEntry& block, std::uint32_t key,
                                       std::uint64_t sector_size, std::string_view name) {
  if (stored.size() < block.file_size) return fail(named(name, "stored data truncated"));
  std::string out;
  out.reserve(block.file_size);
  std::uint32_t index = 0;
  // There is no offset table here. Sector borders follow from the size alone and matter for the
  // key, which goes up by one per sector.
  for (std::size_t at = 0; at < block.file_size; at += sector_size, ++index) {
    std::string sector = stored.substr(at, std::min<std::uint64_t>(sector_size, block.file_size - at));
    if (block.flags & mpq_flag::encrypted) mpq_decrypt_block(sector, key + index);
    out += sector;
  }
  return out;
}

}  // namespace

Result<std::optional<std::string>> mpq_read_stored(const MpqArchive& archive, std::uint32_t index, std::string_view name,
                                                   std::uint32_t max_size) {
  if (index >= archive.block_table.size()) return std::nullopt;
  const MpqBlockEntry& block = archive.block_table[index];
  // The entry must have the exists flag and not the delete marker; anything else counts as absent,
  // which lets a search go on to the next archive.
  if ((block.flags & (mpq_flag::exists | mpq_flag::delete_marker)) != mpq_flag::exists) return std::nullopt;
  if (block.flags & (mpq_flag::imploded | mpq_flag::patch_file)) return fail(named(name, "unsupported MPQ storage"));
  const std::uint32_t limit = std::min(max_size, kMpqMaxFileSize);
  if (block.compressed_size > limit || block.file_size > limit) return fail(named(name, "file too large"));
  return read_held_bytes(archive.archive_file, archive.archive_offset + block.offset, block.compressed_size);
}

// `stored` has to be the bytes mpq_read_stored gave for the same `index`. Unlike there, an index
// beyond the table is a failure.
Result<std::string> mpq_unpack_stored(const MpqArchive& archive, std::uint32_t index, std::string_view name,
                                      std::string stored) {
  if (index >= archive.block_table.size()) return fail(named(name, "no such entry"));
  const MpqBlockEntry& block = archive.block_table[index];
  std::uint32_t key = 0;
  if (block.flags & mpq_flag::encrypted) {
    // The key comes from the name without its folders, so the caller must give the name the file
    // was stored under: "dir\a.txt" uses "a.txt".
    key = mpq_hash_string(base_name(name), 3);
    // With key 0x10, offset 0x200 and size 0x30 this gives 0x210 ^ 0x30 = 0x220.
    if (block.flags & mpq_flag::adjusted_key) key = (key + block.offset) ^ block.file_size;
  }
  if (block.flags & mpq_flag::single_unit) return read_single_unit(std::move(stored), block, key, name);
  if (block.flags & mpq_flag::compressed) return read_compressed_sectors(stored, block, key, archive.sector_size, name);
  return read_plain_sectors(stored, block, key, archive.sector_size, name);
}

Result<std::optional<std::string>> mpq_read_block(const MpqArchive& archive, std::uint32_t index, std::string_view name,
                                                  std::uint32_t max_size) {
  std::optional<std::string> stored = TRY(mpq_read_stored(archive, index, name, max_size));
  if (!stored) return std::nullopt;
  return std::optional<std::string>(TRY(mpq_unpack_stored(archive, index, name, std::move(*stored))));
}

Result<std::optional<std::string>> read_archive_file(const MpqArchive& archive, std::string_view name,
                                                     std::uint32_t max_size) {
  const std::optional<std::uint32_t> block = mpq_find_block(archive, name);
  if (!block) return std::nullopt;
  return mpq_read_block(archive, *block, name, max_size);
}

namespace {

const MpqArchive& archive_of(const MpqArchive& archive) { return archive; }
const MpqArchive& archive_of(const SharedMpqArchive& archive) { return *archive; }

template <class Archive>
std::optional<std::string> read_first(std::span<const Archive> archives, std::string_view name) {
  for (const Archive& archive : archives) {
    auto read = read_archive_file(archive_of(archive), name);
    // The first test is for failure, the second for absence. Either way the next archive is tried,
    // so a damaged copy does not hide a whole one further on.
    if (read && *read) return std::move(**read);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> mpq_read_file(std::span<const MpqArchive> archives, std::string_view name) {
  return read_first(archives, name);
}

std::optional<std::string> mpq_read_file(std::span<const SharedMpqArchive> archives, std::string_view name) {
  return read_first(archives, name);
}

std::optional<MpqFoundFile> mpq_read_file(std::span<const SharedMpqArchive> archives, std::string_view name,
                                          std::uint32_t max_size, MpqEntryMemo& memo) {
  for (const SharedMpqArchive& shared : archives) {
    const MpqArchive& archive = *shared;
    const std::optional<std::uint32_t> block = mpq_find_block(archive, name);
    if (!block) continue;
    const std::optional<MpqEntryMemo::Known> known = memo.find(archive, *block);
    // An unusable entry ends the whole search, whereas an unreadable one gives way to the next
    // archive.
    if (known == MpqEntryMemo::Known::unusable) return std::nullopt;
    if (known == MpqEntryMemo::Known::unreadable) continue;
    auto read = mpq_read_block(archive, *block, name, max_size);
    if (!read) {
      memo.remember(archive, *block, MpqEntryMemo::Known::unreadable);
      continue;
    }
    // An entry marked as deleted leaves `*read` empty and the loop goes on. The result carries the
    // archive's address, so the archive must outlive its use.
    if (*read) return MpqFoundFile{std::move(**read), &archive, *block};
  }
  return std::nullopt;
}

Result<std::string> mpq_decompress_sector(std::string_view sector, std::size_t expected) {
  std::string out(expected + 1, '\0');
  TRY(decompress_sector_into(sector, out, expected));
  out.resize(expected);
  return out;
}

}  // namespace orvane
