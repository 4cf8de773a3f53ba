// A realm description (after its signature): what it accepts is a valid,
// lower-case realm address with a valid name, never a line break or quote.
#include <cstdint>
#include <string_view>

#include "client/realm_manifest.h"
#include "core/text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto target = orvane::realm_target_of_description(text);
  if (!target) return 0;
  FUZZ_CHECK(orvane::is_valid_realm_address(target->realmlist));
  FUZZ_CHECK(target->realmlist == orvane::ascii_lower(target->realmlist));
  FUZZ_CHECK(target->realmlist.find_first_of("\r\n\" \t") == std::string::npos);
  FUZZ_CHECK(!target->name || orvane::is_valid_realm_name(*target->name));
  return 0;
}
