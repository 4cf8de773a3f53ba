// Finding the wanted character on a frame: the pixel rules at their
// thresholds, the mask comparison and highlight test at the frame's edges,
// the glyph path (moved, resampled, ambiguous) and the recognition path with
// a scripted recogniser.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "character_fixtures.h"
#include "login/character_match.h"
#include "support/scripted_ocr.h"

namespace orvane {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CharacterMatch. Inside the unnamed namespace below it would not be found. The state is cast
// because a scoped enumeration has no stream output of its own.
void PrintTo(const CharacterMatch& m, std::ostream* out) {
  *out << "name (" << m.name.x << ", " << m.name.y << ") enter (" << m.enter_world.x << ", " << m.enter_world.y
       << ") state " << static_cast<int>(m.state);
}

namespace {

using platform::OcrError;
using platform::OcrWord;
using test::character_frame;
using test::sample_character_profile;
using test::ScriptedOcr;
using test::TestFrame;

TEST(CharacterPixelRules, ThresholdsAreInclusive) {
  struct Case {
    const char* rule;
    // A plain function pointer takes both the named rules and the two lambdas below, which convert
    // because they capture nothing. Adding a capture to them would break that.
    bool (*test)(std::uint8_t, std::uint8_t, std::uint8_t);
    std::uint8_t b, g, r;
    bool expected;
  };
  auto neutral = [](std::uint8_t b, std::uint8_t g, std::uint8_t r) { return is_text_pixel(TextColour::neutral_light, b, g, r); };
  auto yellow = [](std::uint8_t b, std::uint8_t g, std::uint8_t r) { return is_text_pixel(TextColour::yellow, b, g, r); };
  // Values are in the order blue, green, red. Most failing rows step one value past a passing row,
  // so they pin the exact limit. The row 70, 85, 100 shows two things about the neutral rule: blue
  // and green may lie below 100 as long as red reaches it, and only neighbouring channels are
  // compared, since red and blue differ by 30 there.
  const std::vector<Case> cases = {
      {"neutral", neutral, 100, 100, 100, true},   {"neutral", neutral, 99, 99, 99, false},
      {"neutral", neutral, 70, 85, 100, true},     {"neutral", neutral, 69, 85, 100, false},  // |G − B| = 16
      {"neutral", neutral, 84, 84, 100, false},                                                // |R − G| = 16
      {"yellow", yellow, 12, 150, 200, true},      {"yellow", yellow, 13, 150, 200, false},
      {"yellow", yellow, 0, 149, 200, false},      {"yellow", yellow, 0, 210, 255, true},
      {"yellow", yellow, 0, 211, 255, false},      {"yellow", yellow, 0, 180, 199, false},
      {"left", is_left_highlight_pixel, 80, 220, 235, true},   {"left", is_left_highlight_pixel, 79, 220, 235, false},
      {"left", is_left_highlight_pixel, 80, 219, 235, false},  {"left", is_left_highlight_pixel, 80, 220, 234, false},
      {"right", is_right_highlight_pixel, 40, 170, 235, true}, {"right", is_right_highlight_pixel, 39, 170, 235, false},
      {"right", is_right_highlight_pixel, 40, 169, 235, false}, {"right", is_right_highlight_pixel, 40, 170, 234, false},
  };
  // The unary plus turns each byte into an int, so that a failure prints a number and not a
  // character.
  for (const Case& c : cases)
    EXPECT_EQ(c.test(c.b, c.g, c.r), c.expected) << c.rule << " b=" << +c.b << " g=" << +c.g << " r=" << +c.r;
}

TEST(RegionMatchesAt, NinetyPercentOfTheUnionInsideTheFrame) {
  TestFrame frame(1280, 720);
  Region glyph = test::text_region(0, 0, 100, 14, 3);
  // The region lies at (0, 0), so the offset passed here is also its place in the frame, and the
  // same numbers go to region_matches_at.
  frame.paint_in(test::kNameYellow, glyph, 1000, 100);
  EXPECT_TRUE(region_matches_at(glyph, frame.view(), 1000, 100, TextColour::yellow));
  EXPECT_FALSE(region_matches_at(glyph, frame.view(), 1000, 101, TextColour::yellow));
  // The painted colour has green 180 and red 230, a difference of 50, so it does not count as
  // neutral text even though the shape fits.
  EXPECT_FALSE(region_matches_at(glyph, frame.view(), 1000, 100, TextColour::neutral_light));

  // Missing text pixels: the union stays the mask's ones, the overlap shrinks.
  std::uint64_t ones = 0;
  // Mask entries are 0 or 1, so their sum is the number of text pixels.
  for (auto m : glyph.mask) ones += m;
  // Darkens the first count text pixels in row order; i % 100 and i / 100 are column and row
  // because the glyph is 100 wide. The count must not exceed the mask's ones, or the loop would
  // run past the mask.
  auto erase_first = [&](TestFrame& f, std::uint64_t count) {
    for (std::uint64_t i = 0, erased = 0; erased < count; ++i)
      if (glyph.mask[i]) f.set(1000 + i % 100, 100 + i / 100, test::kDark), ++erased;
  };
  // Rounding down gives the largest loss that still passes. With 437 text pixels, 43 may go: 394 ×
  // 100 = 39400 is at least 437 × 90 = 39330. Losing 44 leaves 39300, which is too few.
  const std::uint64_t allowed = ones / 10;  // overlap × 100 >= union × 90
  TestFrame fewer = frame;
  erase_first(fewer, allowed);
  EXPECT_TRUE(region_matches_at(glyph, fewer.view(), 1000, 100, TextColour::yellow));
  // Starts again from the first text pixel, so it darkens the earlier ones a second time and just
  // one more. The total lost is allowed + 1, not the sum of both calls.
  erase_first(fewer, allowed + 1);
  EXPECT_FALSE(region_matches_at(glyph, fewer.view(), 1000, 100, TextColour::yellow));

  // At the frame's edges: the last place inside passes, one further does not.
  TestFrame corner(1280, 720);
  // The glyph is 100 × 14, so at (1180, 706) it ends exactly at 1280 and 720.
  corner.paint_in(test::kNameYellow, glyph, 1180, 706);
  EXPECT_TRUE(region_matches_at(glyph, corner.view(), 1180, 706, TextColour::yellow));
  EXPECT_FALSE(region_matches_at(glyph, corner.view(), 1181, 706, TextColour::yellow));
  EXPECT_FALSE(region_matches_at(glyph, corner.view(), 1180, 707, TextColour::yellow));
  // Negative places must be refused before they are used as unsigned pixel positions, where they
  // would turn into huge numbers.
  EXPECT_FALSE(region_matches_at(glyph, frame.view(), -1, 100, TextColour::yellow));
  EXPECT_FALSE(region_matches_at(glyph, frame.view(), 1000, -1, TextColour::yellow));
}

// A highlight of `left_count` pixels in the left column and `right_count` in
// the right one, from row y + 4 down.
TestFrame highlighted(std::int64_t y, int left_count, int right_count, const std::uint8_t (&colour)[4] = test::kHighlight) {
  TestFrame frame(1280, 720);
  // Columns 970 and 1250 are the left and right edges of the sample profile. The first pixel sits
  // at y + 4, where the examined part of a row begins.
  for (int i = 0; i < left_count; ++i) frame.set(970, static_cast<std::uint64_t>(y + 4 + i), colour);
  for (int i = 0; i < right_count; ++i) frame.set(1250, static_cast<std::uint64_t>(y + 4 + i), colour);
  return frame;
}

// The 32 rows examined are y + 4 to y + 35. Each column needs its own 28, so a full column does
// not make up for 27 in the other.
TEST(IsRowSelected, TwentyEightOfThirtyTwoInBothColumns) {
  struct Case {
    const char* what;
    TestFrame frame;
    std::int32_t dx, y;
    bool expected;
  };
  const std::uint8_t right_only[4] = {40, 170, 235, 255};  // passes the right edge's rule, not the left's
  std::vector<Case> cases;
  cases.push_back({"both full", highlighted(100, 32, 32), 0, 100, true});
  cases.push_back({"28 each", highlighted(100, 28, 28), 0, 100, true});
  cases.push_back({"27 left", highlighted(100, 27, 32), 0, 100, false});
  cases.push_back({"27 right", highlighted(100, 32, 27), 0, 100, false});
  cases.push_back({"right colour in the left column", highlighted(100, 32, 32, right_only), 0, 100, false});
  // The offset moves both examined columns, to 971 and 1251, where nothing is painted.
  cases.push_back({"wrong dx", highlighted(100, 32, 32), 1, 100, false});
  cases.push_back({"last row inside", highlighted(683, 32, 32), 0, 683, true});  // 683 + 36 = 719 < 720
  // Rows 688 to 719 are still inside the frame and 31 of them are highlighted, which would be
  // enough by count. The refusal comes from the bound alone: 684 + 36 = 720 is not below 720.
  cases.push_back({"one row lower", highlighted(683, 32, 32), 0, 684, false});
  // Here too 31 of the 32 rows would match, 3 to 34 against the painted 4 to 35, so it is the
  // negative y itself that is refused.
  cases.push_back({"negative y", highlighted(0, 32, 32), 0, -1, false});
  for (const Case& c : cases) EXPECT_EQ(is_row_selected(970, 1250, c.dx, c.y, c.frame.view()), c.expected) << c.what;
  // The last column is 1279. The temporary frame lives until the end of the statement, so its view
  // stays valid during the call.
  EXPECT_FALSE(is_row_selected(970, 1280, 0, 100, highlighted(100, 32, 32).view()));  // right edge past the frame
}

TEST(FindCharacterByGlyph, FindsTheRowAndItsSelection) {
  const CharacterProfile profile = sample_character_profile();
  ScriptedOcr ocr;  // the glyph path never reads text
  // Makes both languages unavailable, so a search that turned to the recogniser would get no help
  // from it. The check that tags is empty at the end shows that it was not asked at all.
  ocr.unavailable = {"en-US", "ru-RU"};

  struct Case {
    const char* what;
    TestFrame frame;
    const char* name;
    CharacterMatch expected;
  };
  // The expected name point lies 40 right of and 8 below the glyph's corner: Jaina at (1000, 160)
  // gives (1040, 168). An offset of the screen is added to both points, so with (5, -3) Thrall at
  // (1000, 220) gives (1045, 225) and Enter World (645, 357). The names are written in different
  // cases because the comparison ignores case.
  std::vector<Case> cases;
  cases.push_back({"not selected", character_frame(profile), "Jaina", {{1040, 168}, {640, 360}, CharacterState::found}});
  cases.push_back({"selected", character_frame(profile, 1), "jaina", {{1040, 168}, {640, 360}, CharacterState::selected}});
  cases.push_back({"another row selected", character_frame(profile, 0), "JAINA", {{1040, 168}, {640, 360}, CharacterState::found}});
  cases.push_back({"screen moved", character_frame(profile, 2, 5, -3), "Thrall",
                   {{1045, 217 + 8}, {645, 357}, CharacterState::selected}});
  cases.push_back({"16 wider, matched directly", character_frame(profile, -1, 16, 0, 1296, 720), "Arthas",
                   {{1056, 108}, {656, 360}, CharacterState::found}});
  for (const Case& c : cases) EXPECT_EQ(find_character(profile, c.name, c.frame.view(), ocr), c.expected) << c.what;
  EXPECT_TRUE(ocr.tags.empty());
}

TEST(FindCharacterByGlyph, NotFoundCases) {
  const CharacterProfile profile = sample_character_profile();
  // No answers are scripted, so the recogniser cannot find a name that the glyph path has missed.
  ScriptedOcr ocr;
  auto not_found = [&](const TestFrame& frame, const char* name, const CharacterProfile& p) {
    return find_character(p, name, frame.view(), ocr).state == CharacterState::not_found;
  };
  EXPECT_TRUE(not_found(TestFrame(1280, 720), "Jaina", profile)) << "no screen";

  // Everything but the realm is painted, so the refusal shows that a matching screen and name are
  // not enough without it.
  TestFrame no_realm(1280, 720);
  no_realm.paint(profile.screen);
  for (const CharacterName& n : profile.names) no_realm.paint_in(test::kNameYellow, n.glyph);
  EXPECT_TRUE(not_found(no_realm, "Jaina", profile)) << "realm missing";

  // A second row that looks like the name within the scan band.
  TestFrame twice = character_frame(profile);
  // The copy lands at y = 160 + 120 = 280, inside the band from 90 to 400. With two equal rows
  // there is no telling which one is meant, so neither is chosen.
  twice.paint_in(test::kNameYellow, profile.names[1].glyph, 0, 2 * test::kRowPitch);
  EXPECT_TRUE(not_found(twice, "Jaina", profile)) << "two rows";

  // The row below scan_bottom is not searched.
  CharacterProfile short_band = profile;
  // Thrall's row at 220 is still drawn on the frame but now lies below the band.
  short_band.scan_bottom = 150;
  EXPECT_TRUE(not_found(character_frame(profile), "Thrall", short_band)) << "outside the band";

  CharacterProfile invalid = profile;
  // Leaves no width between the two highlight edges; such a profile is refused as a whole,
  // although the frame itself would match.
  invalid.left = invalid.right;
  EXPECT_TRUE(not_found(character_frame(profile), "Jaina", invalid)) << "invalid profile";
  EXPECT_TRUE(not_found(character_frame(profile), "J", profile)) << "one letter";
  EXPECT_TRUE(not_found(character_frame(profile), "Jaina1", profile)) << "digit";
}

TEST(FindCharacterByGlyph, AWiderFrameIsResampledAndThePointsMappedBack) {
  // 20 pixels wider at the same height: resampled to the profile's width, the
  // centre keeps its place 10 pixels in and the right quarter is glued to the
  // right edge, 20 pixels in.
  const CharacterProfile profile = sample_character_profile();
  TestFrame frame(1300, 720);
  // The screen part moves by 10, half of the extra width, while the realm and the names move by
  // the full 20 because they hang on the right edge.
  frame.paint(profile.screen, 10, 0);
  frame.paint_in(test::kRealmGrey, profile.realm, 20, 0);
  for (const CharacterName& n : profile.names) frame.paint_in(test::kNameYellow, n.glyph, 20, 0);
  // Highlights Arthas's row, whose glyph is at y = 100: rows 104 to 135, with both edges moved by
  // 20 from 970 and 1250.
  for (std::uint64_t y = 104; y < 136; ++y) frame.set(990, y, test::kHighlight), frame.set(1270, y, test::kHighlight);

  ScriptedOcr ocr;
  // The points are in the pixels of the wide frame, not of the resampled one: 1000 + 20 + 40 =
  // 1060 for the name and 640 + 10 = 650 for Enter World.
  EXPECT_EQ(find_character(profile, "Arthas", frame.view(), ocr),
            (CharacterMatch{{1060, 108}, {650, 360}, CharacterState::selected}));
  EXPECT_EQ(find_character(profile, "Thrall", frame.view(), ocr),
            (CharacterMatch{{1060, 228}, {650, 360}, CharacterState::found}));
}

TEST(GlyphRows, PitchAndGrid) {
  // A pitch needs two rows, so no rows or a single one give no value.
  EXPECT_EQ(min_row_pitch({}), std::nullopt);
  EXPECT_EQ(min_row_pitch({100}), std::nullopt);
  // The gaps are 60, 40 and 100, and the smallest one counts.
  EXPECT_EQ(min_row_pitch({100, 160, 200, 300}), 40);
  // Equal rows give a pitch of 0 and not an empty result, so callers have to handle zero;
  // rows_on_pitch refuses it below.
  EXPECT_EQ(min_row_pitch({100, 100}), 0);

  CharacterProfile p = sample_character_profile();
  EXPECT_EQ(collect_glyph_rows(p.names), (std::vector<std::int64_t>{100, 160, 220}));
  EXPECT_TRUE(rows_on_pitch(p.names, 100, 60));
  // Half the true pitch passes as well, since 60 and 120 are multiples of 30. The function tests
  // that the rows lie on the grid, not that each grid row is taken.
  EXPECT_TRUE(rows_on_pitch(p.names, 100, 30));
  EXPECT_FALSE(rows_on_pitch(p.names, 100, 50));
  // Zero needs its own answer, as a remainder by zero is undefined.
  EXPECT_FALSE(rows_on_pitch(p.names, 100, 0));
  p.names[2].glyph.y = 221;  // off the grid
  EXPECT_FALSE(rows_on_pitch(p.names, 100, 60));
}

// The defaults describe a word that fits a row of 14 and stands alone on its line, so a case
// spells out only what it changes.
OcrWord word(const char* text, float x, float y, float w = 60, float h = 12, bool alone = true) {
  return {text, x, y, w, h, alone};
}

TEST(LocateNameRow, ExactlyOneWordInExactlyOneRow) {
  // Name column 1000..1250; rows 100, 160, 220 (last 220); glyphs 14 high.
  struct Case {
    const char* what;
    std::vector<OcrWord> words;
    std::optional<std::int32_t> expected;
    // The defaults let most rows leave these out; only the cases about pitch, height or the name
    // itself set them.
    std::int64_t glyph_height = 14, pitch = 60;
    const char* name = "Garrosh";
  };
  const float inf = std::numeric_limits<float>::infinity();
  // A word must lie wholly inside one row and the column. Starting at y = 160 with height 14 it
  // ends at 174, just on the edge, while 14.5 goes past it. Across, 1190 + 60 = 1250 still fits
  // and 1191 + 60 does not. A word at 281 would fit the next grid row at 280, but the last row
  // allowed is 220. A pitch of 13 is refused because rows 14 high would overlap.
  const std::vector<Case> cases = {
      {"in the second row", {word("Jaina", 1000, 101), word("garrosh", 1000, 161)}, 160},
      {"top and bottom on the row's edges", {word("GARROSH", 1000, 160, 60, 14)}, 160},
      {"one pixel too tall", {word("Garrosh", 1000, 160, 60, 14.5f)}, std::nullopt},
      {"above the first row", {word("Garrosh", 1000, 99)}, std::nullopt},
      {"in the last row", {word("Garrosh", 1000, 221)}, 220},
      {"below the last row", {word("Garrosh", 1000, 281)}, std::nullopt},
      {"twice", {word("Garrosh", 1000, 101), word("Garrosh", 1000, 161)}, std::nullopt},
      {"not alone on its line", {word("Garrosh", 1000, 161, 60, 12, false)}, std::nullopt},
      {"longer word", {word("Garroshx", 1000, 161)}, std::nullopt},
      {"left of the column", {word("Garrosh", 999, 161)}, std::nullopt},
      {"right edge on the column's edge", {word("Garrosh", 1190, 161, 60)}, 160},
      {"past the column", {word("Garrosh", 1191, 161, 60)}, std::nullopt},
      {"empty box", {word("Garrosh", 1000, 161, 0)}, std::nullopt},
      {"infinite box", {word("Garrosh", 1000, 161, inf)}, std::nullopt},
      {"no words", {}, std::nullopt},
      {"pitch below the glyph height", {word("Garrosh", 1000, 161)}, std::nullopt, 14, 13},
      {"pitch zero", {word("Garrosh", 1000, 161)}, std::nullopt, 0, 0},
      {"name with a digit", {word("Garr0sh", 1000, 161)}, std::nullopt, 14, 60, "Garr0sh"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(locate_name_row(c.name, c.words, 1000, 250, 100, 220, c.glyph_height, c.pitch), c.expected) << c.what;
}

// Position plays no part here, unlike in locate_name_row. Two words that both equal the name are
// refused too, since exactly one is expected.
TEST(OcrShowsName, OneWordAloneEqualToTheName) {
  EXPECT_TRUE(ocr_shows_name("Garrosh", {word("GARROSH", 0, 0)}));
  EXPECT_FALSE(ocr_shows_name("Garrosh", {word("Garrosh", 0, 0, 60, 12, false)}));
  EXPECT_FALSE(ocr_shows_name("Garrosh", {word("Garrosh", 0, 0), word("Garrosh", 0, 20)}));
  EXPECT_FALSE(ocr_shows_name("Garrosh", {}));
  EXPECT_FALSE(ocr_shows_name("Garrosh", {word("Garros", 0, 0)}));
}

// The list crop starts at (left, scan_top) = (970, 90); a word at crop
// position (x, y) lies at (970 + x, 90 + y) in the frame.
TEST(FindCharacterByOcr, ReadsTheListOnTheGlyphGridAndConfirmsASelection) {
  const CharacterProfile profile = sample_character_profile();

  ScriptedOcr ocr;
  // Garrosh is not among the profile's names, so the search has to read the list. The word at (31,
  // 191) in the crop lies at (1001, 281) in the frame, inside the grid row at 100 + 3 × 60 = 280.
  ocr.answers = {std::vector<OcrWord>{word("Jaina", 31, 71), word("Garrosh", 31, 191)}};
  TestFrame frame = character_frame(profile);
  // The row found by reading gets the same name point as a glyph would: 1000 + 40 and 280 + 8.
  EXPECT_EQ(find_character(profile, "Garrosh", frame.view(), ocr),
            (CharacterMatch{{1040, 288}, {640, 360}, CharacterState::found}));
  ASSERT_EQ(ocr.sizes.size(), 1u);
  EXPECT_EQ(ocr.tags[0], "en-US");
  // Here 1250 − 970 = 280, and the band 400 − 90 = 310 plus 50 gives 360. The single entry in
  // sizes also shows that an unselected row needs no second reading.
  EXPECT_EQ(ocr.sizes[0], (std::pair<std::uint32_t, std::uint32_t>{280, 360}));  // right − left × band + 50

  // Selected (a highlight on the fourth grid row): confirmed by the name
  // above Enter World, read from an 880 × 168 black-on-white image.
  TestFrame selected = character_frame(profile);
  // Rows 284 to 315 are the 32 examined for the grid row at 280.
  for (std::uint64_t y = 284; y < 316; ++y) selected.set(970, y, test::kHighlight), selected.set(1250, y, test::kHighlight);
  // The image of 880 × 168 is enlarged four times from a source of 220 × 42. Starting at column
  // 530, that source is centred on Enter World at 640.
  selected.set(530, 295, test::kGold);  // the first source pixel of the confirmation image
  ScriptedOcr confirm;
  // Answers are listed in the order of the readings: first the list, then the name above Enter
  // World.
  confirm.answers = {std::vector<OcrWord>{word("Garrosh", 31, 191)}, std::vector<OcrWord>{word("garrosh", 300, 40)}};
  EXPECT_EQ(find_character(profile, "Garrosh", selected.view(), confirm),
            (CharacterMatch{{1040, 288}, {640, 360}, CharacterState::selected}));
  ASSERT_EQ(confirm.sizes.size(), 2u);
  EXPECT_EQ(confirm.sizes[1], (std::pair<std::uint32_t, std::uint32_t>{880, 168}));
  const auto& image = confirm.images[1];
  EXPECT_EQ(image[0], 0);                               // the gold pixel, black
  // Each pixel takes 4 bytes, so the index is (row × width + column) × 4. Column 3 is the last one
  // of the enlarged block and column 4 belongs to the next source pixel.
  EXPECT_EQ(image[(3 * 880 + 3) * 4], 0);               // ... as a 4 × 4 block
  EXPECT_EQ(image[(3 * 880 + 4) * 4], 255);             // its neighbour, white
  EXPECT_EQ(image[3], 255);                             // alpha

  // The confirmation reads something else, or fails: not found.
  for (auto second : {platform::OcrResult(std::vector<OcrWord>{word("Jaina", 0, 0)}),
                      platform::OcrResult(std::unexpected(OcrError::TimedOut))}) {
    ScriptedOcr wrong;
    wrong.answers = {std::vector<OcrWord>{word("Garrosh", 31, 191)}, second};
    // A highlighted row whose name cannot be confirmed counts as not found and does not fall back
    // to found.
    EXPECT_EQ(find_character(profile, "Garrosh", selected.view(), wrong).state, CharacterState::not_found);
  }
}

TEST(FindCharacterByOcr, TheGlyphRulerMustBeUsable) {
  // The scripted answer is the same on each call and the frame is drawn from the profile passed
  // in, so the cases differ only in their glyphs and scan band.
  auto found_with = [](const CharacterProfile& p) {
    ScriptedOcr ocr;
    ocr.answers = {std::vector<OcrWord>{word("Garrosh", 31, 191)}};
    TestFrame frame = character_frame(p);
    return find_character(p, "Garrosh", frame.view(), ocr).state != CharacterState::not_found;
  };
  const CharacterProfile good = sample_character_profile();
  // The unchanged profile must succeed, or the refusals below could have some other cause.
  EXPECT_TRUE(found_with(good));

  CharacterProfile one = good;
  one.names.resize(1);
  EXPECT_FALSE(found_with(one)) << "a single glyph gives no pitch";

  CharacterProfile moved_x = good;
  // One pixel is enough to refuse, as the glyphs must share one x to define the name column.
  moved_x.names[1].glyph.x = 1001;
  EXPECT_FALSE(found_with(moved_x)) << "glyphs in different columns";

  CharacterProfile taller = good;
  taller.names[1].glyph = test::text_region(1000, 160, 100, 15, 21);
  EXPECT_FALSE(found_with(taller)) << "glyphs of different heights";

  for (std::uint64_t pitch : {35u, 101u}) {
    CharacterProfile p = good;
    // Two names leave one gap, so the pitch is exactly the value under test: rows at 100 and 135,
    // or at 100 and 201.
    p.names.resize(2);
    p.names[1].glyph.y = 100 + pitch;
    p.scan_bottom = 300;
    EXPECT_FALSE(found_with(p)) << "pitch " << pitch;
  }
  CharacterProfile off_grid = good;
  // The gaps are 60 and 90, so the pitch is 60, and the third glyph lies 150 below the first,
  // halfway between two grid rows.
  off_grid.names[2].glyph.y = 250;  // pitch 60, 150 is no multiple
  EXPECT_FALSE(found_with(off_grid)) << "a glyph off the grid";

  ScriptedOcr failing;  // no answers: the recogniser fails
  // A recogniser error ends as not found, so the caller sees the same state as for a name that is
  // not on the screen.
  EXPECT_EQ(find_character(good, "Garrosh", character_frame(good).view(), failing).state, CharacterState::not_found);
}

}  // namespace
}  // namespace orvane
