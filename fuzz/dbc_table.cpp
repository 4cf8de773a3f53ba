// DBC lookups on arbitrary table bytes: no read outside the table, and a
// string found is valid UTF-8 without a NUL or white space at either end.
#include <cstdint>
#include <string_view>

#include "archive/dbc.h"
#include "core/text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view table(reinterpret_cast<const char*>(data), size);
  // Ids and columns that the seeds' records use, and a few beyond them.
  for (std::uint32_t id : {0u, 1u, 7u, 42u, 1000u, 0xFFFFFFFFu}) {
    for (std::uint32_t column : {0u, 1u, 5u, 200u}) {
      auto text = orvane::dbc_lookup_string(table, id, column);
      if (!text || !*text) continue;
      const std::string& found = **text;
      FUZZ_CHECK(!found.empty());
      FUZZ_CHECK(orvane::is_valid_utf8(found));
      FUZZ_CHECK(found.find('\0') == std::string::npos);
      FUZZ_CHECK(orvane::trim_unicode_ws(found).size() == found.size());
    }
    (void)orvane::spell_icon_id(table, id);
  }
  return 0;
}
