// Reading and rewriting a realm file: the rewrite always sets the new
// address, keeps every other line byte for byte, and reads back as it wrote.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/realm_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orvane::parse_realmlist(text);
  for (bool is_config : {false, true}) {
    std::string rewritten = orvane::rewrite_realm_text(text, "new.host", is_config);
    FUZZ_CHECK(orvane::parse_realmlist(rewritten) == std::optional<std::string>("new.host"));
    std::vector<std::string_view> kept;
    for (std::string_view line : orvane::split_lines_at_any_end(text))
      if (!orvane::parse_realmlist(line)) kept.push_back(line);
    std::vector<std::string_view> after;
    const std::string new_line = orvane::realmlist_line("new.host", is_config);
    for (std::string_view line : orvane::split_lines_at_any_end(rewritten))
      if (line != new_line) after.push_back(line);
    FUZZ_CHECK(after == kept);
    FUZZ_CHECK(orvane::rewrite_realm_text(rewritten, "new.host", is_config) == rewritten);
  }
  return 0;
}
