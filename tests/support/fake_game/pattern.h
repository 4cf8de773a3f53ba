#pragma once
// The fake game's test picture: every pixel differs from its neighbours and
// from pixels far away, so a capture shows any shift, clipping or channel swap.
#include <cstdint>

namespace orvane::fake_game {

struct Bgr {
  std::uint8_t blue, green, red;
};

constexpr Bgr pattern_pixel(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(((x >> 8) << 4) | ((y >> 8) & 15))};
}

}  // namespace orvane::fake_game
