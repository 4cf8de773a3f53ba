// The version search in an executable's bytes: never reads outside them, and
// a version it finds comes from a fixed-file-info signature in those bytes.
#include <cstdint>
#include <string_view>

#include "client/file_version.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto version = orvane::find_file_version(bytes);
  if (!version) return 0;
  FUZZ_CHECK(orvane::find_bytes(bytes, std::string_view("\xBD\x04\xEF\xFE", 4)).has_value());
  FUZZ_CHECK(!orvane::version_text(*version).empty());
  return 0;
}
