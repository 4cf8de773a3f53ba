#pragma once
// Finding the wanted character on the game's character-selection screen. The
// character profile's `screen` masks place the screen in the frame (its click
// is the Enter World button), the realm mask confirms the realm, and then the
// name's own glyph is searched down the list (glyph path) or, for a name the
// profile does not list, the list is read with text recognition on the grid of
// rows the profile's glyphs define (recognition path). The selection highlight
// at the list's two edges tells whether the entry is already selected.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "login/login_recognition.h"
#include "login/screen_profile.h"
#include "platform/ocr.h"

namespace orvane {

enum class CharacterState : std::uint8_t { found = 0, selected = 1, not_found = 2 };

// Frame coordinates; the points mean nothing when the state is not_found.
struct CharacterMatch {
  Point name;         // where to click the character's list entry
  Point enter_world;  // the screen profile's click point as found in the frame
  CharacterState state = CharacterState::not_found;
  bool operator==(const CharacterMatch&) const = default;
};

// Which pixels count as text when a mask is compared with a frame.
enum class TextColour {
  neutral_light,  // the realm name: R >= 100, |R − G| <= 15, |G − B| <= 15
  yellow,         // character names: R >= 200, 150 <= G <= 210, B <= 12
};

bool is_text_pixel(TextColour colour, std::uint8_t blue, std::uint8_t green, std::uint8_t red);

// The selection highlight's edge colours, left and right column.
bool is_left_highlight_pixel(std::uint8_t blue, std::uint8_t green, std::uint8_t red);
bool is_right_highlight_pixel(std::uint8_t blue, std::uint8_t green, std::uint8_t red);

// The region's mask placed with its top-left corner at (x, y): inside the
// frame, and mask and text pixels agree on at least 90 % of their union.
bool region_matches_at(const Region& region, const FrameView& frame, std::int32_t x, std::int32_t y,
                       TextColour colour);

// Whether the list row starting at y shows the selection highlight: at least
// 28 of the 32 pixels from y + 4 to y + 35 in column left + dx, then in column
// right + dx, have the edge colour.
bool is_row_selected(std::uint64_t left, std::uint64_t right, std::int32_t dx, std::int32_t y,
                     const FrameView& frame);

// The name is listed in the profile (same letters, ASCII case ignored).
bool is_known_character(const std::vector<CharacterName>& names, std::string_view name);

// The glyphs' y values, in list order.
std::vector<std::int64_t> collect_glyph_rows(const std::vector<CharacterName>& names);
// The smallest gap between neighbours of a sorted list; none with fewer than two.
std::optional<std::int64_t> min_row_pitch(const std::vector<std::int64_t>& sorted_rows);
// Every glyph's y lies a whole number of pitches below the first row.
bool rows_on_pitch(const std::vector<CharacterName>& names, std::int64_t first_row, std::int64_t pitch);

// The one grid row (first, first + pitch, ... up to last) that holds exactly
// one recognised word equal to the name inside the name column [x, x + width];
// none when no word or more than one (word, row) pair fits.
std::optional<std::int32_t> locate_name_row(std::string_view name, const std::vector<platform::OcrWord>& words,
                                            std::int32_t x, std::int32_t width, std::int32_t first,
                                            std::int32_t last, std::int64_t glyph_height, std::int64_t pitch);

// Recognition read exactly one word, alone on its line, equal to the name.
bool ocr_shows_name(std::string_view name, const std::vector<platform::OcrWord>& words);

// The character on the frame, by the glyph path when the profile lists the
// name and by the recognition path otherwise.
CharacterMatch find_character(const CharacterProfile& profile, std::string_view name, const FrameView& frame,
                              platform::Ocr& ocr);
CharacterMatch find_character_by_glyph(const CharacterProfile& profile, std::string_view name,
                                       const FrameView& frame);
CharacterMatch find_character_by_ocr(const CharacterProfile& profile, std::string_view name, const FrameView& frame,
                                     platform::Ocr& ocr);

// 2 to 12 ASCII letters.
bool is_character_name(std::string_view name);

}  // namespace orvane
