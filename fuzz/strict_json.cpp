// The strict JSON reader: never crashes; what it accepts holds no NUL byte and
// reads back equal from its own compact writing (round trip).
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = orvane::parse_json_strict(text);
  if (!value) return 0;
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  auto again = orvane::parse_json_strict(orvane::to_compact(*value));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *value);
  return 0;
}
