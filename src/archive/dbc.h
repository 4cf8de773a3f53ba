#pragma once
// WDBC tables of the game client, looked up by record id. Every position in a
// table is checked against its length first, so a damaged table gives an
// error text, never a read outside it.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "archive/mpq.h"
#include "core/result.h"

namespace orvane {

// One table for the length of one command call: not asked for yet, absent
// (not retried), or loaded.
struct DbcSlot {
  struct NotLoaded {};
  struct Absent {};
  std::variant<NotLoaded, Absent, std::string> state;
};

// The table's bytes from the slot, reading it with `read_file` (none:
// absent) on first use: mpq_read_file of the archives, or reads that wait.
const std::string* load_dbc_cached(DbcSlot& slot,
                                   const std::function<std::optional<std::string>(std::string_view)>& read_file,
                                   std::string_view name);

// The string in column `column` of the first record whose field 0 is `id`,
// trimmed of white space; none for no record or an empty string. Errors:
// "not a WDBC file", "DBC layout mismatch", "DBC string offset out of range".
Result<std::optional<std::string>> dbc_lookup_string(std::string_view table, std::uint32_t id, std::uint32_t column);

// Field 133 (the icon id) of the spell's record in Spell.dbc, or none.
// Errors: "not a WDBC file", "DBC layout mismatch" (the string block is not looked at).
Result<std::optional<std::uint32_t>> spell_icon_id(std::string_view table, std::uint32_t spell_id);

}  // namespace orvane
