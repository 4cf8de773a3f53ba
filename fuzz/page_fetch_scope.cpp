// The page's fetch scope: a URL accepted for the origin stays on that origin
// under /api/v1/ (no backslash left in its path, no blank or control
// character anywhere), and its normalised form is accepted again unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/page_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view url(reinterpret_cast<const char*>(data), size);
  const std::string origin = "https://orvane-kell.invalid";
  auto scoped = orvane::fetch_url_in_scope(url, origin);
  if (!scoped) return 0;
  FUZZ_CHECK(scoped->starts_with(origin + "/api/v1/"));
  const std::string_view path = std::string_view(*scoped).substr(0, scoped->find('?'));
  FUZZ_CHECK(path.find('\\') == std::string_view::npos);
  for (char c : *scoped) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
  auto again = orvane::fetch_url_in_scope(*scoped, origin);
  FUZZ_CHECK(again.has_value() && *again == *scoped);
  return 0;
}
