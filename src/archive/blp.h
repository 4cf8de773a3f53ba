#pragma once
// BLP2 textures of the game client: mip level 0 decoded to RGBA (palette with
// 0/1/4/8-bit alpha, DXT1/3/5, plain BGRA). Every loop stays inside the
// checked mip area, so damaged data gives an error text, never a read outside it.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane {

inline constexpr std::uint32_t kBlpMaxSide = 1024;

// Pixels R, G, B, A, row after row from the top: width × height × 4 bytes.
struct BlpImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;
};

enum class DxtFormat { dxt1, dxt3, dxt5 };

// Errors: "not a BLP2 file", "BLP size out of range", "BLP mip 0 out of range",
// "BLP palette truncated", "BLP indices truncated", "BLP alpha depth N unsupported",
// "BLP DXT alpha D/T unsupported", "BLP DXT data truncated", "BLP BGRA truncated",
// "BLP compression N unsupported".
Result<BlpImage> decode_blp_mip0(std::string_view bytes);

// 4×4 blocks (8 bytes in DXT1, 16 in DXT3/5), rows of blocks from the top;
// pixels of edge blocks beyond the image are dropped.
Result<std::string> blp_decode_dxt(std::string_view mip0, std::uint32_t width, std::uint32_t height, DxtFormat format);

// B, G, R, A groups to R, G, B, A, in place.
void blp_bgra_to_rgba(std::string& bytes);

}  // namespace orvane
