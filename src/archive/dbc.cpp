/*
 * Looks up single values in a WDBC table held in memory, scanning its records from the first for a
 * matching id. Both lookups read the header, check its claimed sizes against the table, and only
 * then let find_record touch the records. The slot loader stands apart: it supplies the bytes and
 * keeps them between lookups.
 */
#include "archive/dbc.h"

#include "archive/bytes.h"
#include "core/text.h"

namespace orvane {
namespace {

constexpr std::size_t kDbcHeaderBytes = 20;
constexpr std::uint32_t kSpellIconField = 133;

struct DbcHeader {
  std::uint32_t record_count;
  std::uint32_t field_count;
  std::uint32_t record_size;
  std::uint32_t string_block_size;
  // Widened to 64 bits so that large header counts cannot wrap. Two records of 12 bytes end at 20
  // + 2 * 12 = 44, where the string block starts.
  std::uint64_t records_end() const { return kDbcHeaderBytes + std::uint64_t{record_count} * record_size; }
};

Result<DbcHeader> read_header(std::string_view table) {
  if (table.size() < kDbcHeaderBytes || !table.starts_with("WDBC")) return fail("not a WDBC file");
  const char* at = table.data();
  return DbcHeader{load_u32(at + 4), load_u32(at + 8), load_u32(at + 12), load_u32(at + 16)};
}

// The first record whose field 0 is `id`, as its position in the table.
std::optional<std::size_t> find_record(std::string_view table, const DbcHeader& header, std::uint32_t id) {
  // Nothing is bounds-checked here: callers must have shown that records_end() fits the table and
  // a record holds at least 4 bytes.
  for (std::uint32_t i = 0; i < header.record_count; ++i) {
    const std::size_t record = kDbcHeaderBytes + std::size_t{i} * header.record_size;
    if (load_u32(table.data() + record) == id) return record;
  }
  return std::nullopt;
}

}  // namespace

const std::string* load_dbc_cached(DbcSlot& slot,
                                   const std::function<std::optional<std::string>(std::string_view)>& read_file,
                                   std::string_view name) {
  // The slot does not remember `name`, so each table needs its own slot. The returned pointer
  // refers into the slot.
  if (std::holds_alternative<DbcSlot::NotLoaded>(slot.state)) {
    if (auto bytes = read_file(name)) {
      slot.state = std::move(*bytes);
    } else {
      slot.state = DbcSlot::Absent{};
    }
  }
  return std::get_if<std::string>(&slot.state);
}

Result<std::optional<std::string>> dbc_lookup_string(std::string_view table, std::uint32_t id, std::uint32_t column) {
  const DbcHeader header = TRY(read_header(table));
  if (column >= header.field_count || std::uint64_t{header.field_count} * 4 > header.record_size ||
      header.records_end() + header.string_block_size > table.size())
    return fail("DBC layout mismatch");
  const std::optional<std::size_t> record = find_record(table, header, id);
  if (!record) return std::nullopt;
  const std::uint32_t offset = load_u32(table.data() + *record + std::size_t{column} * 4);
  // An offset equal to the block size passes and yields empty text, hence no value.
  if (offset > header.string_block_size) return fail("DBC string offset out of range");
  std::string_view text = table.substr(header.records_end() + offset, header.string_block_size - offset);
  // Without a terminator, the text runs to the end of the block.
  text = text.substr(0, text.find('\0'));
  const std::string decoded = utf8_lossy(text);
  const std::string_view trimmed = trim_unicode_ws(decoded);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<std::optional<std::uint32_t>> spell_icon_id(std::string_view table, std::uint32_t spell_id) {
  const DbcHeader header = TRY(read_header(table));
  if (header.records_end() > table.size() || header.field_count <= kSpellIconField ||
      std::uint64_t{header.field_count} * 4 > header.record_size)
    return fail("DBC layout mismatch");
  const std::optional<std::size_t> record = find_record(table, header, spell_id);
  if (!record) return std::nullopt;
  // Field 133 starts at byte 532 of the record, within the size checked above.
  return load_u32(table.data() + *record + kSpellIconField * 4);
}

}  // namespace orvane
