#pragma once
// A character-selection screen for the tests: a profile at 1280 × 720 with
// three listed characters on a 60-pixel row pitch, and frames that show the
// screen (gold masks), the realm (light grey), the names (yellow) and the
// selection highlight of one row.
#include <cstdint>
#include <string>

#include "login/character_match.h"
#include "profile_fixtures.h"

namespace orvane::test {

inline constexpr std::uint8_t kRealmGrey[4] = {200, 205, 210, 255};
inline constexpr std::uint8_t kNameYellow[4] = {0, 180, 230, 255};
inline constexpr std::uint8_t kHighlight[4] = {100, 230, 240, 255};

inline constexpr std::int64_t kRowPitch = 60;

inline CharacterProfile sample_character_profile() {
  CharacterProfile p;
  p.screen = sample_profile(1280, 720);  // Enter World at (640, 360)
  p.realm = text_region(1000, 20, 120, 14, 7);
  const char* names[] = {"Arthas", "Jaina", "Thrall"};
  for (std::uint64_t i = 0; i < 3; ++i)
    p.names.push_back({names[i], text_region(1000, 100 + i * kRowPitch, 100, 14, 20 + static_cast<std::uint32_t>(i))});
  p.scan_top = 90;
  p.scan_bottom = 400;
  p.left = 970;
  p.right = 1250;
  return p;
}

// The screen at (dx, dy) from its place; the listed names in their rows;
// `selected_row` (an index into names, or -1) highlighted.
inline TestFrame character_frame(const CharacterProfile& p, int selected_row = -1, std::int64_t dx = 0,
                                 std::int64_t dy = 0, std::uint64_t width = 1280, std::uint64_t height = 720) {
  TestFrame frame(width, height);
  frame.paint(p.screen, dx, dy);
  frame.paint_in(kRealmGrey, p.realm, dx, dy);
  for (const CharacterName& n : p.names) frame.paint_in(kNameYellow, n.glyph, dx, dy);
  if (selected_row >= 0) {
    std::int64_t row = static_cast<std::int64_t>(p.names[static_cast<std::size_t>(selected_row)].glyph.y) + dy;
    for (std::int64_t y = row + 4; y < row + 36; ++y) {
      frame.set(static_cast<std::uint64_t>(static_cast<std::int64_t>(p.left) + dx), static_cast<std::uint64_t>(y), kHighlight);
      frame.set(static_cast<std::uint64_t>(static_cast<std::int64_t>(p.right) + dx), static_cast<std::uint64_t>(y), kHighlight);
    }
  }
  return frame;
}

}  // namespace orvane::test
