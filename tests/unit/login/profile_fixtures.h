#pragma once
// Builders of screen profiles and frames for the login tests: masks that look
// like text (irregular, so a shifted copy does not match), and frames with
// those masks painted in the game's label gold on a dark background.
#include <cstdint>
#include <string>
#include <vector>

#include "login/login_recognition.h"
#include "login/screen_profile.h"

namespace orvane::test {

// The error text of a result, or "(ok)".
template <class T>
std::string error_text(const Result<T>& result) {
  return result ? std::string("(ok)") : result.error();
}

inline constexpr std::uint8_t kGold[4] = {20, 200, 250, 255};  // blue, green, red, fourth
inline constexpr std::uint8_t kDark[4] = {60, 40, 30, 255};

// An irregular mask with roughly a third of its entries set, the same for the same seed.
inline std::vector<std::uint8_t> text_like_mask(std::uint64_t width, std::uint64_t height, std::uint32_t seed) {
  std::vector<std::uint8_t> mask(width * height);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& m : mask) {
    state = state * 1664525u + 1013904223u;
    m = (state >> 24) % 3 == 0 ? 1 : 0;
  }
  return mask;
}

inline Region text_region(std::uint64_t x, std::uint64_t y, std::uint64_t width, std::uint64_t height,
                          std::uint32_t seed) {
  return Region{x, y, width, height, text_like_mask(width, height, seed)};
}

// A valid login profile of the given size: three text-like regions near the centre.
inline Profile sample_profile(std::uint64_t width = 1280, std::uint64_t height = 720) {
  Profile p;
  p.width = width;
  p.height = height;
  p.click = {static_cast<std::int32_t>(width / 2), static_cast<std::int32_t>(height / 2)};
  p.regions = {text_region(width / 2 - 90, height / 2 - 40, 180, 17, 1),
               text_region(width / 2 - 40, height / 2 + 40, 78, 18, 2),
               text_region(width / 2 - 40, height / 2 + 140, 80, 33, 3)};
  return p;
}

struct TestFrame {
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;

  TestFrame(std::uint64_t w, std::uint64_t h) : width(w), height(h), pixels(w * h * 4) {
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::copy_n(kDark, 4, pixels.data() + i);
  }
  FrameView view() const { return {width, height, pixels}; }
  void set(std::uint64_t x, std::uint64_t y, const std::uint8_t (&bgra)[4]) {
    std::copy_n(bgra, 4, pixels.data() + (y * width + x) * 4);
  }
  // Paints the region's mask in gold (or the given colour), moved by (dx, dy).
  void paint(const Region& r, std::int64_t dx = 0, std::int64_t dy = 0) { paint_in(kGold, r, dx, dy); }
  void paint_in(const std::uint8_t (&bgra)[4], const Region& r, std::int64_t dx = 0, std::int64_t dy = 0) {
    for (std::uint64_t row = 0; row < r.height; ++row)
      for (std::uint64_t col = 0; col < r.width; ++col)
        if (r.mask[row * r.width + col])
          set(static_cast<std::uint64_t>(static_cast<std::int64_t>(r.x + col) + dx),
              static_cast<std::uint64_t>(static_cast<std::int64_t>(r.y + row) + dy), bgra);
  }
  void paint(const Profile& p, std::int64_t dx = 0, std::int64_t dy = 0) {
    for (const Region& r : p.regions) paint(r, dx, dy);
  }
};

}  // namespace orvane::test
