/*
 * Turns one captured frame into a CharacterMatch: it places the selection screen, finds the wanted
 * name's row in the list and reads from the edge highlight whether that row is selected. Both
 * search paths go through on_character_screen, which checks the profile, brings the frame to the
 * profile's scale if needed and hands a lambda the offset between profile and frame. The paths add
 * that offset to profile coordinates before pixels are read. Pixel access has no bounds check of
 * its own, so ranges are tested beforehand. Nothing is kept between calls, and a failed or
 * ambiguous step ends in not_found.
 */
#include "login/character_match.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/text.h"

namespace orvane {

using platform::OcrWord;

namespace {

// A difference of exactly 16 is still matched directly; 17 in width or height alone leads to
// resampling.
constexpr std::int64_t kMaxOffset = 16;      // frames this close to the profile's size are matched directly
constexpr std::int64_t kHighlightSpan = 32;  // rows y + 4 .. y + 35 of a list entry
// Up to four of the 32 rows may miss the edge colour.
constexpr std::int64_t kHighlightNeeded = 28;
// Both ends are allowed; with a smaller or larger row distance the recognition path gives up.
constexpr std::int64_t kMinPitch = 36, kMaxPitch = 100;
constexpr std::int32_t kNameClickX = 40, kNameClickY = 8;  // from the entry's name column and row
// The selected character's name above the Enter World button, and how much
// it is enlarged for recognition.
constexpr std::int32_t kConfirmWidth = 220, kConfirmHeight = 42, kConfirmLeft = 110, kConfirmUp = 65;
constexpr std::uint32_t kConfirmScale = 4;

// pixel_at relies on this layout: four bytes per pixel and no padding between rows.
bool frame_fits(const FrameView& frame) {
  return frame.width <= 4096 && frame.height <= 2160 && frame.pixels.size() == frame.width * frame.height * 4;
}

// Does no bounds check, so callers must have proved that x and y lie in the frame. The bytes start
// with blue, green, red. In a frame 100 pixels wide, (3, 2) starts at byte (2 * 100 + 3) * 4 =
// 812.
const std::uint8_t* pixel_at(const FrameView& frame, std::int64_t x, std::int64_t y) {
  return frame.pixels.data() + (static_cast<std::uint64_t>(y) * frame.width + static_cast<std::uint64_t>(x)) * 4;
}

// The sign is tested before the cast, since a negative value would become a huge unsigned one.
bool inside(std::int64_t v, std::uint64_t size) { return v >= 0 && static_cast<std::uint64_t>(v) < size; }

std::int32_t to_i32(std::int64_t v) { return static_cast<std::int32_t>(v); }
std::int64_t as_i64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::uint64_t size_difference(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// How many of the 32 highlight rows of column x pass the edge colour.
std::int64_t highlight_count(const FrameView& frame, std::int64_t x, std::int64_t y,
                             bool (*edge)(std::uint8_t, std::uint8_t, std::uint8_t)) {
  std::int64_t count = 0;
  for (std::int64_t row = y + 4; row < y + 4 + kHighlightSpan; ++row) {
    const std::uint8_t* p = pixel_at(frame, x, row);
    count += edge(p[0], p[1], p[2]);
  }
  return count;
}

// Where the screen lies in a frame close to the profile's size.
struct ScreenPlace {
  Point enter_world;  // M
  std::int32_t dx = 0, dy = 0;
};

// The steps both ways share: the profile is valid, the frame is resampled to
// the profile's size when it differs by more than 16 pixels (the found points
// are mapped back), the screen is found and the realm name confirmed there.
template <class Way>
CharacterMatch on_character_screen(const CharacterProfile& profile, const FrameView& frame, Way way) {
  if (!validate_character_profile(profile)) return {};
  const Profile& screen = profile.screen;
  if (size_difference(frame.width, screen.width) > kMaxOffset || size_difference(frame.height, screen.height) > kMaxOffset) {
    auto resampled = resample_frame(frame, screen.width, screen.height, true);
    if (!resampled) return {};
    // The resampled frame has exactly the profile's size, so both differences are 0 and the nested
    // call matches directly; the recursion is at most one level deep.
    CharacterMatch found = on_character_screen(profile, FrameView{screen.width, screen.height, *resampled}, way);
    if (found.state == CharacterState::not_found) return found;
    // The nested result is in resampled coordinates. If either point cannot be mapped back, the
    // whole match is dropped, even though the character was found.
    auto name = map_point(found.name, frame.width, frame.height, screen.width, screen.height, true);
    auto enter_world = map_point(found.enter_world, frame.width, frame.height, screen.width, screen.height, false);
    if (!name || !enter_world) return {};
    return {*name, *enter_world, found.state};
  }
  auto m = match_login_profile(screen, frame);
  if (!m) return {};
  // If the profile's click point has x = 500 and was found at 507, dx is 7, and the realm, the
  // names and the highlight columns are looked for 7 pixels further right.
  ScreenPlace place{*m, m->x - screen.click.x, m->y - screen.click.y};
  const Region& realm = profile.realm;
  if (!region_matches_at(realm, frame, to_i32(as_i64(realm.x) + place.dx), to_i32(as_i64(realm.y) + place.dy),
                         TextColour::neutral_light))
    return {};
  return way(frame, place);
}

// Black text on white, 4 × 4 blocks: the gold name above the Enter World button.
std::vector<std::uint8_t> confirmation_image(const FrameView& frame, std::int64_t left, std::int64_t top) {
  const std::uint32_t width = kConfirmWidth * kConfirmScale;
  // 880 × 168 pixels of four bytes. Filling with 255 settles the fourth byte, as the loops below
  // write only the first three.
  std::vector<std::uint8_t> image(std::size_t{width} * kConfirmHeight * kConfirmScale * 4, 255);
  for (std::int64_t r = 0; r < kConfirmHeight; ++r) {
    for (std::int64_t c = 0; c < kConfirmWidth; ++c) {
      // The caller must have checked that the whole 220 × 42 box lies in the frame.
      const std::uint8_t* p = pixel_at(frame, left + c, top + r);
      std::uint8_t v = is_gold_text_pixel(p[0], p[1], p[2]) ? 0 : 255;
      for (std::uint32_t by = 0; by < kConfirmScale; ++by) {
        for (std::uint32_t bx = 0; bx < kConfirmScale; ++bx) {
          // Source pixel r = 1, c = 2 fills rows 4 to 7 and columns 8 to 11 of the enlarged image.
          std::size_t row = static_cast<std::size_t>(r) * kConfirmScale + by;
          std::size_t col = static_cast<std::size_t>(c) * kConfirmScale + bx;
          std::uint8_t* out = image.data() + (row * width + col) * 4;
          out[0] = out[1] = out[2] = v;
        }
      }
    }
  }
  return image;
}

// The recognised word is the name itself: same length, same letters.
bool word_is_name(const OcrWord& word, std::string_view name) {
  return word.single_word_line && word.text.size() == name.size() && equals_ignoring_ascii_case(word.text, name);
}

}  // namespace

bool is_text_pixel(TextColour colour, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  int b = blue, g = green, r = red;
  switch (colour) {
    case TextColour::neutral_light:
      // Only neighbouring channels are compared, so red and blue may differ by up to 30: R 130, G
      // 115, B 100 passes.
      return r >= 100 && std::abs(r - g) <= 15 && std::abs(g - b) <= 15;
    case TextColour::yellow:
      return r >= 200 && g >= 150 && g <= 210 && b <= 12;
  }
  return false;
}

bool is_left_highlight_pixel(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  return red >= 235 && green >= 220 && blue >= 80;
}

// The green and blue floors are lower than on the left, so a pixel that passes the left test
// passes this one too.
bool is_right_highlight_pixel(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  return red >= 235 && green >= 170 && blue >= 40;
}

bool is_character_name(std::string_view name) {
  return name.size() >= 2 && name.size() <= 12 && std::all_of(name.begin(), name.end(), is_ascii_letter);
}

bool region_matches_at(const Region& region, const FrameView& frame, std::int32_t x, std::int32_t y,
                       TextColour colour) {
  if (x < 0 || y < 0 || !frame_fits(frame)) return false;
  // Must come before the two position tests: their unsigned subtractions would wrap if the region
  // were larger than the frame. With a frame 1000 wide and a region 40 wide, x may be at most 960.
  if (region.width > frame.width || region.height > frame.height) return false;
  if (static_cast<std::uint64_t>(x) > frame.width - region.width) return false;
  if (static_cast<std::uint64_t>(y) > frame.height - region.height) return false;
  // The mask holds one byte per pixel, row by row; the loop walks it with a single pointer and
  // depends on this size.
  if (region.mask.size() != region.width * region.height) return false;
  std::uint64_t both = 0, either = 0;
  const std::uint8_t* m = region.mask.data();
  for (std::uint64_t j = 0; j < region.height; ++j) {
    for (std::uint64_t i = 0; i < region.width; ++i, ++m) {
      const std::uint8_t* p = pixel_at(frame, x + as_i64(i), y + as_i64(j));
      bool text = is_text_pixel(colour, p[0], p[1], p[2]);
      bool marked = *m == 1;
      both += marked && text;
      either += marked || text;
    }
  }
  // Integer form of both / either >= 0.9. With 100 pixels in the union, 90 shared ones pass (9000
  // >= 9000) and 89 fail. Stray text outside the mask enlarges the union and so counts against the
  // match.
  return both * 100 >= either * 90;
}

// The columns are in profile coordinates and get dx added here, whereas y must already be a frame
// row; callers add dy themselves.
bool is_row_selected(std::uint64_t left, std::uint64_t right, std::int32_t dx, std::int32_t y,
                     const FrameView& frame) {
  if (!frame_fits(frame) || left > 4096 || right > 4096) return false;
  std::int64_t x1 = as_i64(left) + dx;
  // Keeps the rows highlight_count reads, down to y + 35, inside the frame. In a frame 600 high
  // the last accepted y is 563.
  if (!inside(x1, frame.width) || y < 0 || static_cast<std::uint64_t>(y) + 36 >= frame.height) return false;
  if (highlight_count(frame, x1, y, is_left_highlight_pixel) < kHighlightNeeded) return false;
  std::int64_t x2 = as_i64(right) + dx;
  if (!inside(x2, frame.width)) return false;
  return highlight_count(frame, x2, y, is_right_highlight_pixel) >= kHighlightNeeded;
}

bool is_known_character(const std::vector<CharacterName>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const CharacterName& entry) {
    return entry.name.size() == name.size() && equals_ignoring_ascii_case(entry.name, name);
  });
}

// The result is not sorted; it has to be sorted before min_row_pitch can use it.
std::vector<std::int64_t> collect_glyph_rows(const std::vector<CharacterName>& names) {
  std::vector<std::int64_t> rows;
  rows.reserve(names.size());
  for (const CharacterName& entry : names) rows.push_back(as_i64(entry.glyph.y));
  return rows;
}

std::optional<std::int64_t> min_row_pitch(const std::vector<std::int64_t>& sorted_rows) {
  if (sorted_rows.size() < 2) return std::nullopt;
  // Rows 100, 140, 220 have gaps 40 and 80 and give 40. Two equal rows give 0, which the caller's
  // lower pitch limit rejects.
  std::int64_t pitch = sorted_rows[1] - sorted_rows[0];
  for (std::size_t i = 2; i < sorted_rows.size(); ++i) pitch = std::min(pitch, sorted_rows[i] - sorted_rows[i - 1]);
  return pitch;
}

bool rows_on_pitch(const std::vector<CharacterName>& names, std::int64_t first_row, std::int64_t pitch) {
  // Also guards the remainder below against division by zero. With first_row 100 and pitch 40, a
  // glyph at 220 fits (120 % 40 = 0) and one at 230 does not.
  if (pitch <= 0) return false;
  return std::all_of(names.begin(), names.end(),
                     [&](const CharacterName& entry) { return (as_i64(entry.glyph.y) - first_row) % pitch == 0; });
}

std::optional<std::int32_t> locate_name_row(std::string_view name, const std::vector<OcrWord>& words, std::int32_t x,
                                            std::int32_t width, std::int32_t first, std::int32_t last,
                                            std::int64_t glyph_height, std::int64_t pitch) {
  // A pitch of at least the glyph height keeps the bands of neighbouring rows from overlapping, so
  // one word cannot fit two rows.
  if (!is_character_name(name) || pitch <= 0 || pitch < glyph_height || words.empty()) return std::nullopt;
  const float left = static_cast<float>(x), right = static_cast<float>(x) + static_cast<float>(width);
  const float height = static_cast<float>(glyph_height);
  std::optional<std::int32_t> found;
  for (const OcrWord& word : words) {
    if (!word_is_name(word, name)) continue;
    if (!std::isfinite(word.x) || !std::isfinite(word.y) || !std::isfinite(word.width) || !std::isfinite(word.height) ||
        word.width <= 0 || word.height <= 0)
      continue;
    if (!(left <= word.x && word.x + word.width <= right)) continue;
    for (std::int64_t r = first; r <= last; r += pitch) {
      const float row = static_cast<float>(r);
      // The word must lie in the band from top to bottom. With first 100, pitch 40 and glyph
      // height 20, a word at y 142 with height 12 ends at 154 and fits the band 140 to 160, so the
      // row is 140.
      if (!(row <= word.y && word.y + word.height <= row + height)) continue;
      if (found) return std::nullopt;  // a second fitting place
      found = to_i32(r);
    }
  }
  return found;
}

bool ocr_shows_name(std::string_view name, const std::vector<OcrWord>& words) {
  return words.size() == 1 && word_is_name(words[0], name);
}

CharacterMatch find_character(const CharacterProfile& profile, std::string_view name, const FrameView& frame,
                              platform::Ocr& ocr) {
  // The profile is validated before its names are used to choose the path, although
  // on_character_screen validates it again for direct calls of either path.
  if (!validate_character_profile(profile) || !is_character_name(name)) return {};
  if (is_known_character(profile.names, name)) return find_character_by_glyph(profile, name, frame);
  return find_character_by_ocr(profile, name, frame, ocr);
}

CharacterMatch find_character_by_glyph(const CharacterProfile& profile, std::string_view name, const FrameView& frame) {
  return on_character_screen(profile, frame, [&](const FrameView& f, const ScreenPlace& at) -> CharacterMatch {
    auto entry = std::find_if(profile.names.begin(), profile.names.end(), [&](const CharacterName& n) {
      return n.name.size() == name.size() && equals_ignoring_ascii_case(n.name, name);
    });
    if (entry == profile.names.end()) return {};
    const Region& glyph = entry->glyph;
    const std::int64_t gx = as_i64(glyph.x) + at.dx;
    std::optional<std::int64_t> row;
    // The scan goes on after a hit so that a second one is noticed. Even two adjacent y values
    // that both pass the 90 % test make the result not_found.
    for (std::int64_t y = as_i64(profile.scan_top); y <= as_i64(profile.scan_bottom); ++y) {
      if (!region_matches_at(glyph, f, to_i32(gx), to_i32(y + at.dy), TextColour::yellow)) continue;
      if (row) return {};  // two rows look like the name
      // Stored as a frame row, with dy already added, as is_row_selected and the click point need
      // it.
      row = y + at.dy;
    }
    if (!row) return {};
    bool selected = is_row_selected(profile.left, profile.right, at.dx, to_i32(*row), f);
    return {{to_i32(gx + kNameClickX), to_i32(*row + kNameClickY)},
            at.enter_world,
            selected ? CharacterState::selected : CharacterState::found};
  });
}

CharacterMatch find_character_by_ocr(const CharacterProfile& profile, std::string_view name, const FrameView& frame,
                                     platform::Ocr& ocr) {
  return on_character_screen(profile, frame, [&](const FrameView& f, const ScreenPlace& at) -> CharacterMatch {
    // The glyphs are the ruler of the list: one column, one height, rows on one pitch.
    const auto& names = profile.names;
    // A single glyph gives no distance between rows, hence no grid.
    if (names.size() < 2) return {};
    const Region& ruler = names[0].glyph;
    for (const CharacterName& n : names)
      if (n.glyph.x != ruler.x || n.glyph.height != ruler.height) return {};
    std::vector<std::int64_t> rows = collect_glyph_rows(names);
    std::sort(rows.begin(), rows.end());
    auto pitch = min_row_pitch(rows);
    if (!pitch || *pitch < kMinPitch || *pitch > kMaxPitch || !rows_on_pitch(names, rows[0], *pitch)) return {};

    const std::int64_t scan_top = as_i64(profile.scan_top), scan_bottom = as_i64(profile.scan_bottom);
    const std::int64_t left = as_i64(profile.left), right = as_i64(profile.right);
    // With rows[0] = 200, pitch 40 and scan_top 110 the loop goes to 160 and 120 and stops there,
    // since 80 would lie above scan_top.
    std::int64_t first = rows[0];
    while (first - *pitch >= scan_top) first -= *pitch;  // the highest grid row not above scan_top

    const std::int64_t gx = as_i64(ruler.x) + at.dx, fy = first + at.dy;
    if (gx < 0 || fy < 0 || fy > scan_bottom + at.dy || gx >= right + at.dx) return {};

    // The list's columns from left to right, read as they are.
    const std::int64_t crop_x = left + at.dx, crop_y = scan_top + at.dy;
    // The 50 extra rows give an entry that starts at scan_bottom room for its text. The bounds
    // test that follows must stay ahead of the copy.
    const std::int64_t crop_w = right - left, crop_h = scan_bottom - scan_top + 50;
    if (crop_x < 0 || crop_y < 0 || static_cast<std::uint64_t>(crop_x + crop_w) > f.width ||
        static_cast<std::uint64_t>(crop_y + crop_h) > f.height)
      return {};
    std::vector<std::uint8_t> crop(static_cast<std::size_t>(crop_w * crop_h * 4));
    // Copied row by row because a frame row can be wider than the crop.
    for (std::int64_t r = 0; r < crop_h; ++r)
      std::copy_n(pixel_at(f, crop_x, crop_y + r), crop_w * 4, crop.data() + r * crop_w * 4);
    auto words = ocr.recognise_image("en-US", static_cast<std::uint32_t>(crop_w), static_cast<std::uint32_t>(crop_h), crop);
    if (!words) return {};
    // The words are positioned relative to the crop; the shift puts them in frame coordinates,
    // like the column and rows they are compared with.
    for (OcrWord& word : *words) {
      word.x += static_cast<float>(crop_x);
      word.y += static_cast<float>(crop_y);
    }

    // The width is chosen so that the name column ends at the list's right edge: gx + right -
    // ruler.x equals right + dx.
    auto row = locate_name_row(name, *words, to_i32(gx), to_i32(right - as_i64(ruler.x)), to_i32(fy),
                               to_i32(scan_bottom + at.dy), as_i64(ruler.height), *pitch);
    if (!row) return {};
    const Point name_point{to_i32(gx + kNameClickX), *row + kNameClickY};
    if (!is_row_selected(profile.left, profile.right, at.dx, *row, f))
      return {name_point, at.enter_world, CharacterState::found};

    // Selected: the game must also show this name above the Enter World button.
    const std::int64_t top_x = at.enter_world.x - kConfirmLeft, top_y = at.enter_world.y - kConfirmUp;
    // confirmation_image reads without checks. With Enter World at (600, 700) the box covers x 490
    // to 709 and y 635 to 676.
    if (top_x < 0 || top_y < 0 || static_cast<std::uint64_t>(top_x + kConfirmWidth) > f.width ||
        static_cast<std::uint64_t>(top_y + kConfirmHeight) > f.height)
      return {};
    std::vector<std::uint8_t> image = confirmation_image(f, top_x, top_y);
    auto confirmed = ocr.recognise_image("en-US", kConfirmWidth * kConfirmScale, kConfirmHeight * kConfirmScale, image);
    // An unconfirmed name gives not_found rather than found, because found would invite a click on
    // an entry that is already highlighted.
    if (!confirmed || !ocr_shows_name(name, *confirmed)) return {};
    return {name_point, at.enter_world, CharacterState::selected};
  });
}

}  // namespace orvane
