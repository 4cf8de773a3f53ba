#pragma once
// Little-endian loads and stores for the archive formats, bounds checked by the caller.
#include <cstdint>
#include <cstring>

namespace orvane {

inline std::uint32_t load_u32(const char* at) {
  unsigned char b[4];
  std::memcpy(b, at, 4);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

inline std::uint16_t load_u16(const char* at) {
  unsigned char b[2];
  std::memcpy(b, at, 2);
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

inline void store_u32(char* at, std::uint32_t value) {
  const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  std::memcpy(at, b, 4);
}

}  // namespace orvane
