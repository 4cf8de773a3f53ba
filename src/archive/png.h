#pragma once
// PNG through libpng: encoding decoded icons, and reading the header of a
// stored picture without decoding its pixels.
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/blp.h"
#include "core/result.h"

namespace orvane {

// An 8-bit RGBA, non-interlaced PNG of the image. Failure: libpng's message.
Result<std::string> encode_icon_png(const BlpImage& image);

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads the signature, IHDR and every chunk up to the first image data, with
// libpng's limits set: sides of at most `max_side` pixels and small ancillary
// chunks. Failure: libpng's message.
Result<PngSize> read_png_header(std::string_view file, std::uint32_t max_side);

// "data:image/png;base64," and the bytes in standard Base64 with padding.
std::string png_data_url(std::string_view bytes);

}  // namespace orvane
