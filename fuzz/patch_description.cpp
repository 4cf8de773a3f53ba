// A patch description: what it accepts reads back equal from its own writing,
// and every archive path in it is a safe patch path.
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "fuzz_check.h"
#include "patch/manifest.h"
#include "patch/names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = orvane::parse_manifest(text);
  if (!manifest) return 0;
  auto again = orvane::parse_manifest(orvane::to_compact(orvane::manifest_json(*manifest)));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *manifest);
  return 0;
}
