// BLP2 decoding on arbitrary texture bytes: no read outside the file, and a
// decoded image is 1 to 1,024 pixels each way with exactly four bytes a pixel.
#include <cstdint>
#include <string_view>

#include "archive/blp.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = orvane::decode_blp_mip0(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!image) return 0;
  FUZZ_CHECK(image->width >= 1 && image->width <= orvane::kBlpMaxSide);
  FUZZ_CHECK(image->height >= 1 && image->height <= orvane::kBlpMaxSide);
  FUZZ_CHECK(image->rgba.size() == std::size_t{image->width} * image->height * 4);
  return 0;
}
