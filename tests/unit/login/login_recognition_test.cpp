// Login-screen recognition without a real recogniser: point mapping,
// resampling, the ±16 matching with its path choice, and the built-in forms
// driven by a scripted recogniser.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "login/login_recognition.h"
#include "profile_fixtures.h"
#include "support/scripted_ocr.h"

namespace orvane {

void PrintTo(const Point& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }

namespace {

using platform::OcrError;
using platform::OcrResult;
using platform::OcrWord;
using test::sample_profile;
using test::ScriptedOcr;
using test::TestFrame;

TEST(MapPoint, ScalesByTheHeightRatioAroundTheCentreOrRightEdge) {
  struct Case {
    Point point;
    std::uint64_t tw, th, sw, sh;
    bool right;
    std::optional<Point> expected;
  };
  const std::vector<Case> cases = {
      {{637, 377}, 1276, 717, 1276, 717, false, Point{637, 377}},        // same size
      {{638, 358}, 1920, 1080, 1276, 717, false, Point{960, 539}},       // the centre stays the centre
      {{1, 0}, 1920, 1080, 1276, 717, false, Point{1, 0}},               // 960 - 637 × 1080/717 = 0.502
      {{0, 0}, 1920, 1080, 1276, 717, false, std::nullopt},              // 960 - 638 × 1080/717 = -1.004
      {{637, 377}, 1920, 1080, 1276, 717, false, Point{958, 568}},       // 958.49..., 567.87...
      {{1275, 716}, 1276, 717, 1276, 717, true, Point{1275, 716}},       // right anchor, same size
      {{1275, 0}, 1920, 1080, 1276, 717, true, Point{1918, 0}},          // 1920 - 1 × 1.506
      {{0, 0}, 640, 400, 1276, 717, false, std::nullopt},                // 320 - 638 × 0.558 < 0
      {{1276, 10}, 1276, 717, 1276, 717, false, std::nullopt},           // x = width falls outside
      {{10, 717}, 1276, 717, 1276, 717, false, std::nullopt},            // y = height falls outside
      {{-1, 10}, 1276, 717, 1276, 717, false, std::nullopt},
      {{5, 5}, 1276, 717, 1276, 0, false, std::nullopt},                 // no source height: no point
      {{0, 0}, 4, 1, 1, 1, false, Point{2, 0}},                          // 2 - 0.5 = 1.5 rounds away from zero
      {{1, 1}, 2, 3, 2, 2, false, Point{1, 2}},                          // y = 1.5 → 2
  };
  for (const auto& c : cases) {
    auto got = map_point(c.point, c.tw, c.th, c.sw, c.sh, c.right);
    EXPECT_EQ(got, c.expected) << c.point.x << "," << c.point.y << " " << c.sw << "x" << c.sh << " -> " << c.tw << "x"
                               << c.th << (c.right ? " right" : "");
  }
}

TEST(ResampleFrame, NearestPixelWithinTheSizeLimits) {
  TestFrame frame(1280, 720);
  frame.set(640, 360, test::kGold);
  auto same = resample_frame(frame.view(), 1280, 720, false);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, frame.pixels);

  // Twice the size: each source pixel becomes a 2 × 2 block around its doubled place.
  auto doubled = resample_frame(frame.view(), 2560, 1440, false);
  ASSERT_TRUE(doubled);
  auto gold_at = [&](std::uint64_t x, std::uint64_t y) { return (*doubled)[(y * 2560 + x) * 4 + 2] == test::kGold[2]; };
  EXPECT_TRUE(gold_at(1280, 720));
  EXPECT_FALSE(gold_at(1275, 715));

  // A wider target than the source's aspect leaves its side margins zero.
  auto wide = resample_frame(frame.view(), 2000, 720, false);
  ASSERT_TRUE(wide);
  EXPECT_EQ((*wide)[0], 0);
  EXPECT_EQ((*wide)[(360 * 2000 + 1000) * 4 + 2], test::kGold[2]);

  EXPECT_FALSE(resample_frame(frame.view(), 639, 720, false));
  EXPECT_FALSE(resample_frame(frame.view(), 1280, 2161, false));
  EXPECT_FALSE(resample_frame(FrameView{1280, 720, std::span(frame.pixels).first(frame.pixels.size() - 1)}, 1280, 720, false));
  EXPECT_FALSE(resample_frame(FrameView{639, 720, std::span(frame.pixels).first(639 * 720 * 4)}, 1280, 720, false));
}

TEST(ResampleFrame, RightQuarterStaysAtTheRightEdge) {
  TestFrame frame(1600, 720);  // wider than 1280 × 720: the right edge moves by 320
  frame.set(1599, 100, test::kGold);
  frame.set(800, 100, test::kGold);
  auto glued = resample_frame(frame.view(), 1280, 720, true);
  ASSERT_TRUE(glued);
  EXPECT_EQ((*glued)[(100 * 1280 + 1279) * 4 + 2], test::kGold[2]);  // right quarter: from the right edge
  EXPECT_EQ((*glued)[(100 * 1280 + 640) * 4 + 2], test::kGold[2]);   // elsewhere: around the centre
}

TEST(MatchLoginProfile, FindsTheMasksWithinSixteenPixelsOnly) {
  const Profile p = sample_profile();
  for (auto [dx, dy] : {std::pair{0, 0}, {16, 0}, {-16, 0}, {0, 16}, {0, -16}, {16, -16}, {-7, 11}}) {
    TestFrame frame(1280, 720);
    frame.paint(p, dx, dy);
    EXPECT_EQ(match_login_profile(p, frame.view()), (Point{640 + dx, 360 + dy})) << dx << "," << dy;
  }
  for (auto [dx, dy] : {std::pair{17, 0}, {-17, 0}, {0, 17}, {0, -17}}) {
    TestFrame frame(1280, 720);
    frame.paint(p, dx, dy);
    EXPECT_FALSE(match_login_profile(p, frame.view())) << dx << "," << dy;
  }
}

TEST(MatchLoginProfile, NeedsEveryRegionAndNinetyPercentAgreement) {
  const Profile p = sample_profile();
  TestFrame partial(1280, 720);
  partial.paint(p.regions[0]);
  partial.paint(p.regions[1]);
  EXPECT_FALSE(match_login_profile(p, partial.view()));

  // Extra gold pixels next to the text count against the match.
  TestFrame noisy(1280, 720);
  noisy.paint(p);
  const Region& r = p.regions[2];
  for (std::uint64_t row = 0; row < r.height; ++row)
    for (std::uint64_t col = 0; col < r.width / 3; ++col) noisy.set(r.x + col, r.y + row, test::kGold);
  EXPECT_FALSE(match_login_profile(p, noisy.view()));

  // An invalid profile matches nothing, and neither does a frame of the wrong byte count.
  Profile two = p;
  two.regions.pop_back();
  TestFrame frame(1280, 720);
  frame.paint(p);
  EXPECT_FALSE(match_login_profile(two, frame.view()));
  EXPECT_FALSE(match_login_profile(p, FrameView{1280, 720, std::span(frame.pixels).first(100)}));
}

TEST(MatchLoginProfile, AUniformBarIsAmbiguous) {
  Profile p = sample_profile();
  for (Region& r : p.regions) r.mask.assign(r.mask.size(), 1);
  TestFrame frame(1280, 720);
  for (const Region& r : p.regions)
    for (std::uint64_t row = 0; row < r.height; ++row)
      for (std::uint64_t col = 0; col < r.width + 10; ++col) frame.set(r.x + col - 5, r.y + row, test::kGold);
  EXPECT_FALSE(match_login_profile(p, frame.view()));
}

TEST(MatchLoginProfile, AClickPointOnTheFrameEdgeIsNoMatch) {
  Profile p = sample_profile();
  p.click = {1, 100};
  TestFrame frame(1280, 720);
  frame.paint(p, -1, 0);  // found at dx = -1: the click lands on x = 0
  EXPECT_FALSE(match_login_profile(p, frame.view()));
  TestFrame moved(1280, 720);
  moved.paint(p, 1, 0);
  EXPECT_EQ(match_login_profile(p, moved.view()), (Point{2, 100}));
}

TEST(MatchLoginProfile, PathChoiceBySizeDifference) {
  const Profile p = sample_profile(1280, 720);
  // At most 16 pixels off on each axis: matched directly, so the masks must
  // lie within 16 pixels of their places in the frame itself.
  TestFrame close(1284, 716);
  close.paint(p, 12, -3);
  EXPECT_EQ(match_login_profile(p, close.view()), (Point{652, 357}));
  TestFrame close_far(1284, 716);
  close_far.paint(p, 20, 0);
  EXPECT_FALSE(match_login_profile(p, close_far.view()));

  // 17 wider: scaled. With equal heights the resampling is a shift by 8.5 →
  // 9 columns, so masks 20 columns off the frame's centre are found at 11.
  TestFrame wide(1297, 720);
  wide.paint(p, 20, 0);
  EXPECT_EQ(match_login_profile(p, wide.view()), (Point{660, 360}));

  // A built-in profile (exact size) is resampled even one pixel off.
  Profile exact = p;
  exact.exact_size = true;
  TestFrame one_off(1281, 720);
  one_off.paint(p, 17, 0);
  EXPECT_FALSE(match_login_profile(p, one_off.view()));           // direct: 17 is out of reach
  EXPECT_EQ(match_login_profile(exact, one_off.view()), (Point{657, 360}));  // scaled: 17 - 1 = 16
  TestFrame exact_frame(1280, 720);
  exact_frame.paint(p);
  EXPECT_EQ(match_login_profile(exact, exact_frame.view()), (Point{640, 360}));
}

TEST(MatchLoginProfile, ScaledFrameMapsBackAroundTheCentre) {
  // The form drawn at 1920 × 1080 as nearest-pixel scaling of a 1280 × 720 form.
  const Profile p = sample_profile(1280, 720);
  TestFrame small(1280, 720);
  small.paint(p);
  auto big = resample_frame(small.view(), 1920, 1080, false);
  ASSERT_TRUE(big);
  auto found = match_login_profile(p, FrameView{1920, 1080, *big});
  ASSERT_TRUE(found);
  EXPECT_NEAR(found->x, 960, 2);
  EXPECT_NEAR(found->y, 540, 2);
}

TEST(RussianForm, RectanglesComeFromTheEnglishPlaces) {
  const std::array<LabelRect, 3> expected = {LabelRect{473, 371, 86, 18}, {471, 441, 84, 20}, {471, 558, 86, 35}};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(russian_label_rect(kRussianForm.labels[i].rect), expected[i]) << i;
  EXPECT_FALSE(russian_label_rect({0, 10, 80, 17}));      // a corner left of the frame
  EXPECT_FALSE(russian_label_rect({600, 710, 80, 17}));   // below the frame
  EXPECT_FALSE(russian_label_rect({600, 346, 0, 17}));    // empty
}

OcrResult words(std::initializer_list<const char*> texts) {
  std::vector<OcrWord> out;
  for (const char* t : texts) out.push_back({t, 0, 0, 1, 1, texts.size() == 1});
  return out;
}

// The standard form's labels painted as text-like gold masks.
TestFrame form_frame(const FormLayout& form, bool russian) {
  TestFrame frame(form.width, form.height);
  std::uint32_t seed = 40;
  for (const Label& label : form.labels) {
    LabelRect rect = russian ? *russian_label_rect(label.rect) : label.rect;
    frame.paint(test::text_region(static_cast<std::uint64_t>(rect.x), static_cast<std::uint64_t>(rect.y),
                                  static_cast<std::uint64_t>(rect.width), static_cast<std::uint64_t>(rect.height), seed++));
  }
  return frame;
}

TEST(BuiltinEnglish, ReadsTheThreeLabelsAndMatchesAtTheClickPoint) {
  const TestFrame frame = form_frame(kEnglishForm, false);
  for (auto first : {words({"Battle.net", "Account", "Name"}), words({"BATTLE,NET", "ACCOUNT", "NAME"}),
                     words({"Account", "Name"})}) {
    ScriptedOcr ocr;
    ocr.answers = {first, words({"Password"}), words({"Login"})};
    auto profile = builtin_english_profile(frame.view(), ocr);
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->exact_size);
    EXPECT_EQ(profile->click, (Point{637, 377}));
    ASSERT_EQ(profile->regions.size(), 3u);
    EXPECT_EQ(profile->regions[0].x, 544u);
    EXPECT_EQ(profile->regions[0].width, 184u);
    EXPECT_EQ(ocr.tags, (std::vector<std::string>{"en-US", "en-US", "en-US"}));
    EXPECT_EQ(ocr.sizes[0], (std::pair<std::uint32_t, std::uint32_t>{2 * 184 + 32, 2 * 17 + 32}));
    EXPECT_EQ(match_login_profile(*profile, frame.view()), (Point{637, 377}));
  }

  ScriptedOcr wrong;
  wrong.answers = {words({"Battle.net", "Account"}), words({"Password"}), words({"Login"})};
  EXPECT_FALSE(builtin_english_profile(frame.view(), wrong));

  ScriptedOcr unavailable;
  unavailable.answers = {std::unexpected(OcrError::TimedOut)};
  EXPECT_FALSE(builtin_english_profile(frame.view(), unavailable));
}

// The size of a label's smooth image: the form's rectangle 1.25 times, in a
// white border of 16 pixels.
std::pair<std::uint32_t, std::uint32_t> smooth_size(std::uint32_t width, std::uint32_t height) {
  auto scaled = [](std::uint32_t v) { return static_cast<std::uint32_t>(std::lround(v * 1.25)); };
  return {scaled(width) + 32, scaled(height) + 32};
}

TEST(BuiltinEnglish, RetriesTheLoginLabelEnlargedOnlyWhenNothingWasRead) {
  const TestFrame frame = form_frame(kEnglishForm, false);
  ScriptedOcr empty_first;
  empty_first.answers = {words({"Account", "Name"}), words({"Password"}), words({}), words({"LOGIN"})};
  EXPECT_TRUE(builtin_english_profile(frame.view(), empty_first));
  ASSERT_EQ(empty_first.sizes.size(), 4u);
  EXPECT_EQ(empty_first.sizes[3], (std::pair<std::uint32_t, std::uint32_t>{3 * (2 * 80 + 32), 3 * (2 * 33 + 32)}));

  // Wrong words go to the smooth image instead, the last try.
  ScriptedOcr wrong_first;
  wrong_first.answers = {words({"Account", "Name"}), words({"Password"}), words({"Logn"}), words({"Logn"}),
                         words({"Login"})};
  EXPECT_FALSE(builtin_english_profile(frame.view(), wrong_first));
  ASSERT_EQ(wrong_first.sizes.size(), 4u);
  EXPECT_EQ(wrong_first.sizes[3], smooth_size(80, 33));
}

TEST(BuiltinEnglish, ReadsAMisreadLabelFromItsSmoothImage) {
  // The form in the smallest window: the labels lie where the form's
  // rectangles fall when scaled by the height ratio around the centre.
  const TestFrame reference = form_frame(kEnglishForm, false);
  TestFrame small(640, 400);
  small.pixels = *resample_frame(reference.view(), 640, 400, false);

  ScriptedOcr ocr;
  ocr.answers = {words({"Batt", ".net", "account", "hane"}), words({"Battle.net", "Account", "Name"}),
                 words({"Passwerd"}), words({"Password"}), words({"Login"})};
  auto profile = builtin_english_profile(small.view(), ocr);
  ASSERT_TRUE(profile);
  EXPECT_EQ(match_login_profile(*profile, small.view()), map_point({637, 377}, 640, 400, 1276, 717, false));
  ASSERT_EQ(ocr.sizes.size(), 5u);
  EXPECT_EQ(ocr.sizes[0], (std::pair<std::uint32_t, std::uint32_t>{2 * 184 + 32, 2 * 17 + 32}));
  EXPECT_EQ(ocr.sizes[1], smooth_size(184, 17));
  EXPECT_EQ(ocr.sizes[3], smooth_size(78, 18));

  // Cut from the frame itself: the gold glyphs come out dark and in greys
  // between, the backdrop light, the border white.
  const auto [width, height] = ocr.sizes[1];
  const std::vector<std::uint8_t>& image = ocr.images[1];
  auto grey = [&](std::uint32_t x, std::uint32_t y) { return image[(std::size_t{y} * width + x) * 4]; };
  int dark = 0, between = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      bool border = x < 16 || y < 16 || x >= width - 16 || y >= height - 16;
      if (border) {
        ASSERT_EQ(grey(x, y), 255) << x << "," << y;
      }
      dark += grey(x, y) < 64;
      between += grey(x, y) >= 64 && grey(x, y) < 192;
    }
  }
  EXPECT_GT(dark, 100);
  EXPECT_GT(between, 100);

  // Where there is no label there is nothing dark to read.
  ScriptedOcr blank;
  blank.answers = {words({"Batt"}), words({})};
  EXPECT_FALSE(builtin_english_profile(TestFrame(640, 400).view(), blank));
  ASSERT_EQ(blank.images.size(), 2u);
  for (std::size_t i = 0; i < blank.images[1].size(); i += 4) ASSERT_GE(blank.images[1][i], 200) << i;

  // An error on the smooth image ends the form like any other.
  ScriptedOcr timed_out;
  timed_out.answers = {words({"Batt"}), std::unexpected(OcrError::TimedOut), words({"Password"}), words({"Login"})};
  EXPECT_FALSE(builtin_english_profile(small.view(), timed_out));
  EXPECT_EQ(timed_out.sizes.size(), 2u);
}

TEST(BuiltinRussian, TriesVariantsAndScalesAndStopsOnlyWhenUnavailable) {
  const TestFrame frame = form_frame(kRussianForm, true);
  ScriptedOcr ocr;
  ocr.answers = {std::unexpected(OcrError::TimedOut), std::unexpected(OcrError::Failed), words({"Логин"}),
                 words({"ПАРОЛЬ"}), words({"Вход"})};
  auto profile = builtin_russian_profile(frame.view(), ocr);
  ASSERT_TRUE(profile);
  EXPECT_EQ(ocr.tags.front(), "ru-RU");
  // Variant 0 at scale 2 and 3, then variant 1 at scale 2.
  EXPECT_EQ(ocr.sizes[0], (std::pair<std::uint32_t, std::uint32_t>{(86 + 16) * 2, (18 + 16) * 2}));
  EXPECT_EQ(ocr.sizes[1], (std::pair<std::uint32_t, std::uint32_t>{(86 + 16) * 3, (18 + 16) * 3}));
  EXPECT_EQ(profile->click, (Point{513, 404}));
  EXPECT_EQ(match_login_profile(*profile, frame.view()), (Point{513, 404}));

  ScriptedOcr unavailable;
  unavailable.answers = {words({"что-то"}), std::unexpected(OcrError::Unavailable), words({"Логин"})};
  EXPECT_FALSE(builtin_russian_profile(frame.view(), unavailable));
  EXPECT_EQ(unavailable.sizes.size(), 2u);

  ScriptedOcr last;  // six failed images for the first label, then its smooth image
  for (int i = 0; i < 6; ++i) last.answers.push_back(words({"логи"}));
  last.answers.insert(last.answers.end(), {words({"Логин"}), words({"Пароль"}), words({"Вход"})});
  EXPECT_TRUE(builtin_russian_profile(frame.view(), last));
  ASSERT_EQ(last.sizes.size(), 9u);
  EXPECT_EQ(last.sizes[6], smooth_size(86, 18));

  ScriptedOcr never;  // seven failed images for the first label
  for (int i = 0; i < 7; ++i) never.answers.push_back(words({"логи"}));
  never.answers.push_back(words({"Логин"}));
  EXPECT_FALSE(builtin_russian_profile(frame.view(), never));
  EXPECT_EQ(never.sizes.size(), 7u);
}

TEST(RecogniseLoginProfile, KeepsAMatchingProfileAndFallsBackInOrder) {
  const TestFrame english = form_frame(kEnglishForm, false);
  const Profile held = sample_profile(1276, 717);
  TestFrame held_frame(1276, 717);
  held_frame.paint(held);

  ScriptedOcr untouched;
  EXPECT_EQ(recognise_login_profile(held_frame.view(), held, untouched), held);
  EXPECT_TRUE(untouched.tags.empty());

  ScriptedOcr reads;
  reads.answers = {words({"Account", "Name"}), words({"Password"}), words({"Login"})};
  auto built = recognise_login_profile(english.view(), held, reads);
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->exact_size);

  ScriptedOcr nothing;  // English fails on its first label twice, Russian seven times
  auto kept = recognise_login_profile(english.view(), held, nothing);
  EXPECT_EQ(kept, held);
  EXPECT_EQ(recognise_login_profile(english.view(), std::nullopt, nothing), std::nullopt);
}

}  // namespace
}  // namespace orvane
