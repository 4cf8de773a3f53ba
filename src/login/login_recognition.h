#pragma once
// Finding the game's login form in a captured frame. A screen profile's three
// label masks are looked for within ±16 pixels of their places, after the
// frame is scaled to the profile's size when the sizes differ. Without a
// profile (or when it no longer matches) the built-in recognisers read the
// standard English or Russian form's labels with text recognition and keep
// the frame's own gold pixels as the masks; that profile is then matched on
// later frames without recognition.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "login/screen_profile.h"
#include "platform/ocr.h"

namespace orvane {

// A frame: 4 bytes a pixel (blue, green, red, ignored), rows top-down, no gaps.
struct FrameView {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::span<const std::uint8_t> pixels;
};

// The label text colour every mask means.
constexpr bool is_gold_text_pixel(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  return blue <= 90 && red >= 180 && green >= 120 && green <= 235 && green < red;
}

// A point of the source size in the target size, scaled by the height ratio
// and kept centred (or glued to the right edge with `right_anchor`); none when
// it falls outside the target.
std::optional<Point> map_point(Point point, std::uint64_t target_width, std::uint64_t target_height,
                               std::uint64_t source_width, std::uint64_t source_height, bool right_anchor);

// Nearest-pixel resampling by map_point; with `right_quarter` the target's
// right quarter is glued to the right edge. Both sizes must be 640..4096 ×
// 400..2160 and the buffer must fit the source; unmapped pixels stay zero.
std::optional<std::vector<std::uint8_t>> resample_frame(const FrameView& frame, std::uint64_t target_width,
                                                        std::uint64_t target_height, bool right_quarter);

// Where the profile's click point lies in the frame, when its masks are found
// at exactly one offset within ±16 pixels; none otherwise (also when two
// offsets pass: the place is ambiguous).
std::optional<Point> match_login_profile(const Profile& profile, const FrameView& frame);

// The held profile when it matches the frame; else the built-in English, else
// the built-in Russian profile when it can be built and matches; else the
// held profile (or none) unchanged.
std::optional<Profile> recognise_login_profile(const FrameView& frame, std::optional<Profile> held,
                                               platform::Ocr& ocr);

// The standard forms' profiles built from the frame itself (exact_size on).
// A label the fixed black-and-white images do not read gets one more try
// from a smooth grey crop of the frame, which small windows need.
std::optional<Profile> builtin_english_profile(const FrameView& frame, platform::Ocr& ocr);
std::optional<Profile> builtin_russian_profile(const FrameView& frame, platform::Ocr& ocr);

void push_region(std::vector<Region>& regions, Region region);

// ---- The standard layouts.
struct LabelRect {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const LabelRect&) const = default;
};
struct Label {
  LabelRect rect;
  // The lower-cased words read there, each joined with one blank: the first
  // is the label itself, the others what the recogniser may read instead.
  std::array<std::string_view, 3> accepted;
};
struct FormLayout {
  std::uint64_t width = 0, height = 0;  // the reference frame
  Point click;
  std::string_view language;  // BCP-47 tag for the recogniser
  std::array<Label, 3> labels;
};

// The English form at 1276 × 717.
extern const FormLayout kEnglishForm;
// The Russian form at 1028 × 768. Its labels are kept as 1276 × 717
// rectangles and turned with russian_label_rect when used.
extern const FormLayout kRussianForm;
// A 1276 × 717 rectangle in the 1028 × 768 frame (scaled by 768/717 around the
// centre column); none when a corner falls outside or the result is empty.
std::optional<LabelRect> russian_label_rect(const LabelRect& rect);

}  // namespace orvane
