/*
 * Turns a captured frame into the point to click on the login form. recognise_login_profile tries
 * the held profile first and otherwise builds one by text recognition; whichever it tries has to
 * pass match_login_profile on the same frame. Building and scaled matching both work on a copy
 * made by resample_frame, and map_point carries the found click back into frame coordinates. Masks
 * use the strict gold test, whereas the images for the recogniser also use looser or grey
 * shadings. Nothing is kept between calls: the caller stores the returned profile and passes it in
 * again.
 */
#include "login/login_recognition.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

namespace orvane {

using platform::OcrError;
using platform::OcrResult;

// The click row 377 lies between the first label, which ends at row 363 (346 + 17), and the
// second, which starts at 412. Unused places in the accepted lists stay empty, and accepted()
// skips them.
const FormLayout kEnglishForm = {
    1276, 717, {637, 377}, "en-US",
    {{
        {{544, 346, 184, 17}, {"battle.net account name", "battle,net account name", "account name"}},
        {{598, 412, 78, 18}, {"password", "", ""}},
        {{598, 521, 80, 33}, {"login", "", ""}},
    }},
};

// Unlike the label rectangles, the click point is already in 1028 × 768 coordinates and is not
// turned. After russian_label_rect the first label covers rows 371 to 388 and the second starts at
// 441, so click row 404 lies between them.
const FormLayout kRussianForm = {
    1028, 768, {513, 404}, "ru-RU",
    {{
        {{600, 346, 80, 17}, {"логин", "", ""}},
        {{598, 412, 78, 18}, {"пароль", "", ""}},
        {{598, 521, 80, 33}, {"вход", "", ""}},
    }},
};

namespace {

constexpr std::int64_t kMaxOffset = 16;

// Rounded half away from zero and saturated to signed 32-bit; not-a-number is 0.
std::int32_t round_saturated(double value) {
  if (std::isnan(value)) return 0;
  double r = std::round(value);
  // The range is tested before the cast, because converting a double outside the target type's
  // range is undefined behaviour.
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

bool inside(std::int32_t v, std::uint64_t size) { return v >= 0 && static_cast<std::uint64_t>(v) < size; }

// map_point one axis at a time: x depends only on x, y only on y.
std::optional<std::int32_t> map_x(std::int32_t x, std::uint64_t target_width, std::uint64_t target_height,
                                  std::uint64_t source_width, std::uint64_t source_height, bool right_anchor) {
  // The height ratio scales x too, so the form keeps its proportions and another aspect ratio only
  // adds or cuts columns at the sides. From 1276 × 717 to 1920 × 1080 the ratio is about 1.506,
  // and x = 637 becomes 960 - 1.506, rounded to 958.
  double g = static_cast<double>(target_height) / static_cast<double>(source_height);
  double tw = static_cast<double>(target_width);
  double sw = static_cast<double>(source_width);
  double mapped = right_anchor ? tw + (x - sw) * g : tw / 2 + (x - sw / 2) * g;
  std::int32_t out = round_saturated(mapped);
  if (!inside(out, target_width)) return std::nullopt;
  return out;
}

std::optional<std::int32_t> map_y(std::int32_t y, std::uint64_t target_height, std::uint64_t source_height) {
  double g = static_cast<double>(target_height) / static_cast<double>(source_height);
  std::int32_t out = round_saturated(y * g);
  if (!inside(out, target_height)) return std::nullopt;
  return out;
}

// The buffer holds exactly width × height × 4 bytes (no overflow on the way).
bool frame_fits(const FrameView& frame) {
  if (frame.width == 0 || frame.height == 0) return false;
  // Dividing the limit instead of multiplying the sizes keeps the test itself from overflowing;
  // the zero test above also keeps this division defined.
  if (frame.width > std::numeric_limits<std::size_t>::max() / 4 / frame.height) return false;
  return frame.pixels.size() == frame.width * frame.height * 4;
}

bool resample_size_ok(std::uint64_t width, std::uint64_t height) {
  return width >= 640 && width <= 4096 && height >= 400 && height <= 2160;
}

const std::uint8_t* pixel_at(const FrameView& frame, std::uint64_t x, std::uint64_t y) {
  return frame.pixels.data() + (y * frame.width + x) * 4;
}

bool gold_at(const FrameView& frame, std::uint64_t x, std::uint64_t y) {
  const std::uint8_t* p = pixel_at(frame, x, y);
  return is_gold_text_pixel(p[0], p[1], p[2]);
}

// One region at one offset: inside the frame, and the mask's text pixels and
// the frame's gold pixels agree on at least 90 % of their union.
bool region_passes(const Region& r, std::int64_t dx, std::int64_t dy, const FrameView& frame) {
  // The region was validated: its coordinates and sizes are at most 4096.
  std::int64_t left = static_cast<std::int64_t>(r.x) + dx;
  std::int64_t top = static_cast<std::int64_t>(r.y) + dy;
  if (left < 0 || top < 0) return false;
  if (static_cast<std::uint64_t>(left) + r.width > frame.width) return false;
  if (static_cast<std::uint64_t>(top) + r.height > frame.height) return false;
  std::uint64_t both = 0, either = 0;
  const std::uint8_t* m = r.mask.data();
  for (std::uint64_t row = 0; row < r.height; ++row) {
    for (std::uint64_t col = 0; col < r.width; ++col, ++m) {
      bool text = gold_at(frame, static_cast<std::uint64_t>(left) + col, static_cast<std::uint64_t>(top) + row);
      bool marked = *m == 1;
      both += marked && text;
      either += marked || text;
    }
  }
  // Whole numbers avoid rounding: with a union of 200 pixels, 180 shared ones pass (18000 >=
  // 18000) and 179 fail. Gold pixels missing from the mask enlarge the union, so extra gold in the
  // frame counts against a match just as missing strokes do. An empty union passes.
  return both * 100 >= either * 90;
}

std::optional<Point> match_direct(const Profile& profile, const FrameView& frame) {
  if (!validate_login_profile(profile) || !frame_fits(frame)) return std::nullopt;
  std::optional<Point> found;
  for (std::int64_t dy = -kMaxOffset; dy <= kMaxOffset; ++dy) {
    for (std::int64_t dx = -kMaxOffset; dx <= kMaxOffset; ++dx) {
      bool passes = true;
      for (const Region& r : profile.regions)
        if (!(passes = region_passes(r, dx, dy, frame))) break;
      if (!passes) continue;
      if (found) return std::nullopt;  // a second place: ambiguous
      found = Point{profile.click.x + static_cast<std::int32_t>(dx), profile.click.y + static_cast<std::int32_t>(dy)};
    }
  }
  if (!found || found->x <= 0 || found->y <= 0) return std::nullopt;
  if (static_cast<std::uint64_t>(found->x) >= frame.width || static_cast<std::uint64_t>(found->y) >= frame.height)
    return std::nullopt;
  return found;
}

std::uint64_t size_difference(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The rectangle's gold pixels, row by row, as a mask region.
Region gold_mask(const FrameView& frame, const LabelRect& rect) {
  // The rectangle has to lie inside the frame, since gold_at reads without a bounds check. The
  // region keeps these coordinates, which match_direct later shifts by its offsets.
  Region r{static_cast<std::uint64_t>(rect.x), static_cast<std::uint64_t>(rect.y),
           static_cast<std::uint64_t>(rect.width), static_cast<std::uint64_t>(rect.height), {}};
  r.mask.reserve(r.width * r.height);
  for (std::uint64_t row = 0; row < r.height; ++row)
    for (std::uint64_t col = 0; col < r.width; ++col) r.mask.push_back(gold_at(frame, r.x + col, r.y + row) ? 1 : 0);
  return r;
}

// Dark text on white for the recogniser: each rectangle pixel becomes a
// scale × scale block of grey `shade(pixel)` inside a white border.
struct LabelImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
};

template <class Shade>
LabelImage label_image(const FrameView& frame, const LabelRect& rect, std::uint32_t scale, std::uint32_t border,
                       Shade shade) {
  LabelImage image;
  image.width = static_cast<std::uint32_t>(rect.width) * scale + 2 * border;
  image.height = static_cast<std::uint32_t>(rect.height) * scale + 2 * border;
  // Filling with 255 draws the white border and sets the fourth byte of each pixel; the loops
  // below write only the first three.
  image.bgra.assign(std::size_t{image.width} * image.height * 4, 255);
  for (std::int64_t r = 0; r < rect.height; ++r) {
    for (std::int64_t c = 0; c < rect.width; ++c) {
      const std::uint8_t* p = pixel_at(frame, static_cast<std::uint64_t>(rect.x + c), static_cast<std::uint64_t>(rect.y + r));
      std::uint8_t v = shade(p[0], p[1], p[2]);
      for (std::uint32_t by = 0; by < scale; ++by) {
        std::size_t row = border + static_cast<std::size_t>(r) * scale + by;
        for (std::uint32_t bx = 0; bx < scale; ++bx) {
          std::size_t col = border + static_cast<std::size_t>(c) * scale + bx;
          std::uint8_t* out = image.bgra.data() + (row * image.width + col) * 4;
          out[0] = out[1] = out[2] = v;
        }
      }
    }
  }
  return image;
}

// Each pixel of the image to a factor × factor block.
LabelImage enlarged(const LabelImage& image, std::uint32_t factor) {
  LabelImage out{image.width * factor, image.height * factor, {}};
  out.bgra.resize(std::size_t{out.width} * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x)
      std::copy_n(image.bgra.data() + (std::size_t{y / factor} * image.width + x / factor) * 4, 4,
                  out.bgra.data() + (std::size_t{y} * out.width + x) * 4);
  return out;
}

// Warm (red and green, little blue) pixels, the label's glyphs with their
// anti-aliased edges.
std::uint8_t warm_dark(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  // Wider than is_gold_text_pixel: blue 60, green 100, red 140 counts as text here but is too dim
  // for a mask, which needs red of at least 180.
  return r >= 100 && g >= 81 && b <= 99 ? 0 : 255;
}

// The red channel turned over: gold glyphs dark, the dark backdrop light.
std::uint8_t inverse_red(std::uint8_t, std::uint8_t, std::uint8_t r) { return static_cast<std::uint8_t>(255 - r); }

// The label's place in the captured frame itself (the form's rectangle mapped
// by the height ratio around the centre column), shaded by inverse_red and
// scaled bilinearly to 1.25 times the rectangle's size in the form; the
// engine binarises it. The fixed label images are made from the frame scaled
// by nearest pixel and then cut to black and white: in a small window that
// leaves a label a few pixels high without the strokes that tell its letters
// apart, and the grey edges kept here are what the engine reads them by.
LabelImage smooth_label_image(const FrameView& frame, const FormLayout& form, const LabelRect& rect) {
  constexpr double kScale = 1.25;
  constexpr std::uint32_t kBorder = 16;
  const double g = static_cast<double>(frame.height) / static_cast<double>(form.height);
  const double left =
      static_cast<double>(frame.width) / 2 + (static_cast<double>(rect.x) - static_cast<double>(form.width) / 2) * g;
  const double top = static_cast<double>(rect.y) * g;
  // In a frame 600 pixels high the ratio is 600/717, so one image pixel steps about 0.67 frame
  // pixels, and the 80-pixel login rectangle becomes 100 image columns read from about 67 frame
  // columns.
  const double step = g / kScale;  // frame pixels per image pixel

  LabelImage image;
  const auto inner_width = static_cast<std::uint32_t>(std::lround(static_cast<double>(rect.width) * kScale));
  const auto inner_height = static_cast<std::uint32_t>(std::lround(static_cast<double>(rect.height) * kScale));
  image.width = inner_width + 2 * kBorder;
  image.height = inner_height + 2 * kBorder;
  image.bgra.assign(std::size_t{image.width} * image.height * 4, 255);

  auto shade_at = [&](double x, double y) {
    // Samples at the rim may fall outside the frame; they take the nearest edge pixel. The clamp
    // works on the double because a negative one cannot be cast to unsigned. The size is not 0
    // here, as the profile builders have already had the frame accepted by resample_frame.
    auto clamped = [](double v, std::uint64_t size) {
      return static_cast<std::uint64_t>(std::clamp(v, 0.0, static_cast<double>(size - 1)));
    };
    const std::uint8_t* p = pixel_at(frame, clamped(x, frame.width), clamped(y, frame.height));
    return static_cast<double>(inverse_red(p[0], p[1], p[2]));
  };
  for (std::uint32_t j = 0; j < inner_height; ++j) {
    // Pixel centres sit at half coordinates: adding 0.5 before scaling and taking it off
    // afterwards lines up the centres of both grids. Without it the crop would shift by a fraction
    // of a pixel.
    const double fy = top + (j + 0.5) * step - 0.5;
    const double y0 = std::floor(fy), ay = fy - y0;
    for (std::uint32_t i = 0; i < inner_width; ++i) {
      const double fx = left + (i + 0.5) * step - 0.5;
      const double x0 = std::floor(fx), ax = fx - x0;
      const double v = (1 - ay) * ((1 - ax) * shade_at(x0, y0) + ax * shade_at(x0 + 1, y0)) +
                       ay * ((1 - ax) * shade_at(x0, y0 + 1) + ax * shade_at(x0 + 1, y0 + 1));
      std::uint8_t* out = image.bgra.data() + ((std::size_t{j} + kBorder) * image.width + i + kBorder) * 4;
      out[0] = out[1] = out[2] = static_cast<std::uint8_t>(std::lround(v));
    }
  }
  return image;
}

OcrResult recognise(platform::Ocr& ocr, std::string_view language, const LabelImage& image) {
  return ocr.recognise_image(language, image.width, image.height, image.bgra);
}

std::string joined_lower(const std::vector<platform::OcrWord>& words) {
  std::string text;
  for (const std::string& word : platform::lowercase_ocr_words(words)) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// The whole text has to be equal, so a label read with an extra word fails. Empty entries are
// skipped because otherwise a label with no words read would match an unused place in the list.
bool accepted(const Label& label, const std::string& text) {
  for (std::string_view a : label.accepted)
    if (!a.empty() && text == a) return true;
  return false;
}

// The last try for a label the fixed images did not read: its smooth image.
// Any error, like other words, leaves it unread.
bool reads_smoothly(platform::Ocr& ocr, const FrameView& frame, const FormLayout& form, const Label& label,
                    const LabelRect& rect) {
  OcrResult words = recognise(ocr, form.language, smooth_label_image(frame, form, rect));
  return words && accepted(label, joined_lower(*words));
}

// The masks come from a frame resampled to the form's size, so exact_size makes the matcher
// resample a later frame of another size in the same way, even one within 16 pixels. The caller
// still has to add the regions.
Profile built_profile(const FormLayout& form) {
  Profile p;
  p.width = form.width;
  p.height = form.height;
  p.click = form.click;
  p.exact_size = true;
  return p;
}

}  // namespace

std::optional<Point> map_point(Point point, std::uint64_t target_width, std::uint64_t target_height,
                               std::uint64_t source_width, std::uint64_t source_height, bool right_anchor) {
  auto x = map_x(point.x, target_width, target_height, source_width, source_height, right_anchor);
  auto y = map_y(point.y, target_height, source_height);
  if (!x || !y) return std::nullopt;
  return Point{*x, *y};
}

// Works backwards: for every target pixel it asks map_x and map_y which frame pixel belongs there,
// so the frame is passed to them as the target. Enlarging therefore leaves no holes between
// pixels.
std::optional<std::vector<std::uint8_t>> resample_frame(const FrameView& frame, std::uint64_t target_width,
                                                        std::uint64_t target_height, bool right_quarter) {
  if (!resample_size_ok(frame.width, frame.height) || !resample_size_ok(target_width, target_height) ||
      !frame_fits(frame))
    return std::nullopt;
  // Each target column and row has its source column and row; see map_point.
  std::vector<std::optional<std::int32_t>> columns(target_width), rows(target_height);
  for (std::uint64_t i = 0; i < target_width; ++i) {
    bool right = right_quarter && i >= target_width * 3 / 4;
    columns[i] = map_x(static_cast<std::int32_t>(i), frame.width, frame.height, target_width, target_height, right);
  }
  for (std::uint64_t j = 0; j < target_height; ++j) rows[j] = map_y(static_cast<std::int32_t>(j), frame.height, target_height);

  std::vector<std::uint8_t> out(target_width * target_height * 4, 0);
  for (std::uint64_t j = 0; j < target_height; ++j) {
    if (!rows[j]) continue;
    for (std::uint64_t i = 0; i < target_width; ++i) {
      // Columns beyond a narrow frame stay zero, which is black and so not gold. An 800 × 600
      // frame made 1276 × 717 fills column 160 from frame column 0 and leaves columns 0 to 159
      // empty.
      if (!columns[i]) continue;
      std::copy_n(pixel_at(frame, static_cast<std::uint64_t>(*columns[i]), static_cast<std::uint64_t>(*rows[j])), 4,
                  out.data() + (j * target_width + i) * 4);
    }
  }
  return out;
}

std::optional<Point> match_login_profile(const Profile& profile, const FrameView& frame) {
  // A profile of 1276 × 717 without exact_size meets a 1280 × 720 frame directly, as the
  // differences 4 and 3 are within the offsets searched; with exact_size the same frame is
  // resampled.
  bool scaled = (profile.exact_size && (frame.width != profile.width || frame.height != profile.height)) ||
                size_difference(profile.width, frame.width) > kMaxOffset ||
                size_difference(profile.height, frame.height) > kMaxOffset;
  if (!scaled) return match_direct(profile, frame);

  auto resampled = resample_frame(frame, profile.width, profile.height, false);
  if (!resampled) return std::nullopt;
  auto found = match_direct(profile, FrameView{profile.width, profile.height, *resampled});
  if (!found) return std::nullopt;
  return map_point(*found, frame.width, frame.height, profile.width, profile.height, false);
}

void push_region(std::vector<Region>& regions, Region region) { regions.push_back(std::move(region)); }

std::optional<Profile> builtin_english_profile(const FrameView& frame, platform::Ocr& ocr) {
  const FormLayout& form = kEnglishForm;
  auto resampled = resample_frame(frame, form.width, form.height, false);
  if (!resampled) return std::nullopt;
  const FrameView reference{form.width, form.height, *resampled};

  Profile profile = built_profile(form);
  for (const Label& label : form.labels) {
    LabelImage image = label_image(reference, label.rect, 2, 16, warm_dark);
    OcrResult words = recognise(ocr, form.language, image);
    // A recogniser error ends the English attempt here, and recognise_login_profile goes on to the
    // Russian form.
    if (!words) return std::nullopt;
    // The button's short word may be missed at this size: once more, three times larger.
    if (label.accepted[0] == "login" && words->empty()) {
      // Only an empty answer is retried; wrong words go straight to the smooth image. The 80 × 33
      // button gives 192 × 98 and, enlarged, 576 × 294.
      words = recognise(ocr, form.language, enlarged(image, 3));
      if (!words) return std::nullopt;
    }
    if (!accepted(label, joined_lower(*words)) && !reads_smoothly(ocr, frame, form, label, label.rect))
      return std::nullopt;
    push_region(profile.regions, gold_mask(reference, label.rect));
  }
  return profile;
}

// Both corners are rounded on their own and the size is their difference. The rectangle 600, 346,
// 80 × 17 gives left 473.3, right 559.0, top 370.6 and bottom 388.8, thus 473, 371, 86 × 18.
std::optional<LabelRect> russian_label_rect(const LabelRect& rect) {
  const double k = 768.0 / 717.0;
  auto x_of = [&](std::int64_t x) { return static_cast<std::int64_t>(round_saturated(static_cast<double>(x - 638) * k + 514)); };
  auto y_of = [&](std::int64_t y) { return static_cast<std::int64_t>(round_saturated(static_cast<double>(y) * k)); };
  std::int64_t x1 = x_of(rect.x), y1 = y_of(rect.y);
  std::int64_t x2 = x_of(rect.x + rect.width), y2 = y_of(rect.y + rect.height);
  // x2 and y2 are the first column and row past the rectangle, and they too must lie inside the
  // frame, so gold_mask does not read beyond it.
  auto corner_inside = [](std::int64_t x, std::int64_t y) { return x >= 0 && x <= 1027 && y >= 0 && y <= 767; };
  if (!corner_inside(x1, y1) || !corner_inside(x2, y2)) return std::nullopt;
  LabelRect out{x1, y1, x2 - x1, y2 - y1};
  if (out.width <= 0 || out.height <= 0 || x2 > 1028 || y2 > 768) return std::nullopt;
  return out;
}

std::optional<Profile> builtin_russian_profile(const FrameView& frame, platform::Ocr& ocr) {
  const FormLayout& form = kRussianForm;
  auto resampled = resample_frame(frame, form.width, form.height, false);
  if (!resampled) return std::nullopt;
  const FrameView reference{form.width, form.height, *resampled};

  using Shade = std::uint8_t (*)(std::uint8_t, std::uint8_t, std::uint8_t);
  // Tried in this order, each at scales 2 and 3, until one reading is accepted: at most six images
  // for a label before the smooth one.
  const std::array<Shade, 3> variants = {
      warm_dark,
      inverse_red,
      [](std::uint8_t b, std::uint8_t g, std::uint8_t r) -> std::uint8_t { return is_gold_text_pixel(b, g, r) ? 0 : 255; },
  };

  Profile profile = built_profile(form);
  for (const Label& label : form.labels) {
    auto rect = russian_label_rect(label.rect);
    if (!rect) return std::nullopt;
    bool found = false;
    for (std::size_t v = 0; v < variants.size() && !found; ++v) {
      for (std::uint32_t n = 2; n <= 3 && !found; ++n) {
        OcrResult words = recognise(ocr, form.language, label_image(reference, *rect, n, 8 * n, variants[v]));
        // Only a recogniser that is unavailable ends the attempt; other errors count as an unread
        // image, and the next one is tried. The English builder gives up on either.
        if (!words && words.error() == OcrError::Unavailable) return std::nullopt;
        found = words && accepted(label, joined_lower(*words));
      }
    }
    if (!found && !reads_smoothly(ocr, frame, form, label, *rect)) return std::nullopt;
    push_region(profile.regions, gold_mask(reference, *rect));
  }
  return profile;
}

std::optional<Profile> recognise_login_profile(const FrameView& frame, std::optional<Profile> held, platform::Ocr& ocr) {
  if (held && match_login_profile(*held, frame)) return held;
  // Reading the labels is not enough: the fresh masks must also be found at exactly one place in
  // this frame, otherwise the Russian form is tried.
  if (auto english = builtin_english_profile(frame, ocr); english && match_login_profile(*english, frame)) return english;
  if (auto russian = builtin_russian_profile(frame, ocr); russian && match_login_profile(*russian, frame)) return russian;
  // A held profile that failed on this frame is handed back, since the login loop moves its own
  // copy in and stores whatever is returned; returning none would lose it.
  return held;
}

}  // namespace orvane
