// Screen profiles: the strict JSON forms, the size caps, the validators'
// boundaries and the exact bytes the writer produces.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "login/screen_profile.h"
#include "profile_fixtures.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::error_text;
using test::sample_profile;
using test::TempDir;
using test::text_region;

// Damaged means the text could not be read as a profile. A profile that reads but breaks the
// validator's rules gets a different text, as the two-region file in the loader test shows.
constexpr char kDamagedLogin[] = "Повреждён образец входа.";
constexpr char kDamagedCharacter[] = "Повреждён образец персонажей.";
constexpr char kInvalidCharacter[] = "Некорректный образец или имя персонажа. Выбери персонажа вручную.";

// The comma goes before each entry but the first, so ones(3) gives 1,1,1 and ones(0) gives an
// empty text.
std::string ones(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ",1" : "1";
  return out;
}
// A 5 × 4 region of twenty ones, in object or array form.
std::string region_json(int x, int y) {
  // Twenty entries fill 5 × 4 exactly and are also the fewest ones the login validator accepts, so
  // this is the shortest mask that can pass.
  return R"({"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + R"(,"width":5,"height":4,"mask":[)" +
         ones(20) + "]}";
}
// The array form carries no keys; position alone decides, in the order x, y, width, height, mask.
std::string region_array(int x, int y) {
  return "[" + std::to_string(x) + "," + std::to_string(y) + ",5,4,[" + ones(20) + "]]";
}
const std::string kRegions = "[" + region_json(1, 2) + "," + region_json(30, 40) + "," + region_json(100, 200) + "]";
// 640 × 400 is the smallest size the validator accepts. The last region ends at x 105 and y 204,
// well inside it.
const std::string kValid = R"({"width":640,"height":400,"click":[10,20],"regions":)" + kRegions + "}";

// The name is only printed when a case fails. The loads flag selects between the field checks and
// the damaged-profile text.
struct JsonCase {
  const char* name;
  std::string text;
  bool loads;
};

// Most refused cases differ from kValid in one respect, so a failure points at one rule. Unknown
// keys are skipped and object and array forms may be mixed, but a repeated key is refused even
// when both values agree, and an array must have exactly the expected length.
TEST(ScreenProfile, LoginProfileJsonStrictness) {
  // The number cases sit one past the type's range: 2147483648 is 2^31, 18446744073709551616 is
  // 2^64, and 256 is one more than a byte holds. 640.0 and 6.4e2 equal 640 in value but are still
  // refused, because an integer must be written as one.
  const std::vector<JsonCase> cases = {
      {"object form", kValid, true},
      {"keys in another order", R"({"regions":)" + kRegions + R"(,"click":[10,20],"height":400,"width":640})", true},
      {"array form", "[640,400,[10,20],[" + region_array(1, 2) + "," + region_json(30, 40) + "," + region_array(100, 200) + "]]", true},
      {"unknown key with a nested value", R"({"note":{"a":[1,{"b":null}]},"width":640,"height":400,"click":[10,20],"regions":)" + kRegions + "}", true},
      {"blank around", " \t\r\n" + kValid + "\n\r\t ", true},
      {"escaped key", R"({"w\u0069dth":640,"height":400,"click":[10,20],"regions":)" + kRegions + "}", true},
      {"duplicate key", R"({"width":640,"width":640,"height":400,"click":[10,20],"regions":)" + kRegions + "}", false},
      {"missing key", R"({"width":640,"height":400,"regions":)" + kRegions + "}", false},
      {"key in other case", R"({"Width":640,"height":400,"click":[10,20],"regions":)" + kRegions + "}", false},
      {"click of three", R"({"width":640,"height":400,"click":[10,20,30],"regions":)" + kRegions + "}", false},
      {"click beyond i32", R"({"width":640,"height":400,"click":[2147483648,20],"regions":)" + kRegions + "}", false},
      {"width beyond u64", R"({"width":18446744073709551616,"height":400,"click":[10,20],"regions":)" + kRegions + "}", false},
      {"width with a point", R"({"width":640.0,"height":400,"click":[10,20],"regions":)" + kRegions + "}", false},
      {"width with an exponent", R"({"width":6.4e2,"height":400,"click":[10,20],"regions":)" + kRegions + "}", false},
      {"width as text", R"({"width":"640","height":400,"click":[10,20],"regions":)" + kRegions + "}", false},
      {"negative region x", R"({"width":640,"height":400,"click":[10,20],"regions":[)" + region_json(-1, 2) + "," + region_json(30, 40) + "," + region_json(100, 200) + "]}", false},
      {"mask entry 256", R"({"width":640,"height":400,"click":[10,20],"regions":[{"x":1,"y":2,"width":5,"height":4,"mask":[256,)" + ones(19) + "]}," + region_json(30, 40) + "," + region_json(100, 200) + "]}", false},
      {"profile array of three", "[640,400,[10,20]]", false},
      {"profile array of five", "[640,400,[10,20]," + kRegions + ",1]", false},
      {"region array of four", "[640,400,[10,20],[[1,2,5,4]," + region_json(30, 40) + "," + region_json(100, 200) + "]]", false},
      {"byte-order mark", "\xEF\xBB\xBF" + kValid, false},
      {"text after the value", kValid + " x", false},
      {"a second value", kValid + kValid, false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto loaded = login_profile_from_bytes(c.text);
    if (c.loads) {
      // Stops the test here when loading failed, since the lines below read through the result.
      ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
      // Width and click are enough to show that reordered keys, an escaped key and the positional
      // form all reach the right fields.
      EXPECT_EQ(loaded->width, 640u) << c.name;
      EXPECT_EQ(loaded->click, (Point{10, 20})) << c.name;
      // The JSON has no key for this flag, so a profile read from text comes back with it off.
      EXPECT_FALSE(loaded->exact_size) << c.name;
    } else {
      // error_text turns a success into "(ok)", so a case that loads by mistake shows up as a
      // plain text mismatch.
      EXPECT_EQ(error_text(loaded), kDamagedLogin) << c.name;
    }
  }
}

// A file of exactly `size` bytes: the text followed by blanks.
std::string padded(std::string text, std::size_t size) {
  // resize would cut a text longer than the requested size, so callers must pass a size no smaller
  // than the text. The added blanks do not affect parsing, as the blank-around case shows.
  text.resize(size, ' ');
  return text;
}

TEST(ScreenProfile, LoaderSizeCapsAndTexts) {
  TempDir dir;
  // The cap is 128 × 1024 = 131072 bytes, inclusive. Both files hold the same valid profile and
  // differ by a single blank, so only the size can decide between them.
  EXPECT_TRUE(load_login_profile(dir.write("login.json", padded(kValid, 131'072))));
  EXPECT_EQ(error_text(load_login_profile(dir.write("login-big.json", padded(kValid, 131'073)))),
            "Образец входа слишком большой.");
  EXPECT_EQ(error_text(load_login_profile(dir / "missing.json")), "Нет локального образца экрана входа.");
  // A directory in place of the file gives the same text as a missing file.
  EXPECT_EQ(error_text(load_login_profile(dir.path())), "Нет локального образца экрана входа.");

  // Two regions are well-formed JSON, so this gets past the parser and is stopped by the
  // validator, with its own text.
  Profile invalid = sample_profile();
  invalid.regions.pop_back();
  EXPECT_EQ(error_text(load_login_profile(dir.write("two.json", profile_to_json(invalid)))), "Некорректный образец входа.");
}

// A valid character profile on a 1276 × 717 screen: the right quarter starts at 957.
CharacterProfile sample_character_profile() {
  // Several values sit right on a limit: 957 is 1276 × 3 / 4 and the smallest left and realm x
  // allowed, 16 is the smallest scan_top, and 1260 is 1276 - 16, the largest right. The validator
  // cases step over these limits by one.
  CharacterProfile p;
  p.screen = sample_profile(1276, 717);
  p.realm = text_region(957, 40, 120, 17, 7);
  p.names = {{"Arthas", text_region(960, 120, 100, 17, 8)}, {"Jaina", text_region(960, 160, 100, 17, 9)}};
  p.scan_top = 16;
  p.scan_bottom = 600;
  p.left = 957;
  p.right = 1260;
  return p;
}

TEST(ScreenProfile, CharacterProfileSizeCapsAndForms) {
  TempDir dir;
  const std::string text = serialize_character_profile(sample_character_profile());
  // Makes sure that padded only adds blanks below. A longer text would be cut, and the cap checks
  // would then fail for the wrong reason.
  ASSERT_LT(text.size(), 262'144u);
  EXPECT_TRUE(load_character_profile(dir.write("exact.json", padded(text, 262'144)), "Arthas"));
  EXPECT_EQ(error_text(load_character_profile(dir.write("over.json", padded(text, 262'145)), "Arthas")),
            "Образец персонажей слишком большой.");
  EXPECT_EQ(error_text(load_character_profile(dir / "missing.json", "Arthas")),
            "Нет локального образца выбора персонажа. Выбери персонажа вручную.");

  // The seven values in field order, nested records as arrays or objects.
  Json object = parse_json_strict(text).value();
  // The order must match the writer's key order, because the reader has only the position to go
  // by.
  Json array = Json::array({object["screen"], object["realm"], object["names"], object["scan_top"],
                            object["scan_bottom"], object["left"], object["right"]});
  // The realm becomes an array while the screen stays an object, and the first name record becomes
  // an array around an object glyph, so both forms meet at several depths.
  array[1] = Json::array({957, 40, 120, 17, object["realm"]["mask"]});
  array[2][0] = Json::array({"Arthas", object["names"][0]["glyph"]});
  auto from_array = character_profile_from_bytes(to_compact(array), "Arthas");
  ASSERT_TRUE(from_array) << from_array.error();
  // Comparing the whole profile would reveal two swapped positions, such as left and right, which
  // a successful load alone would not.
  EXPECT_EQ(*from_array, sample_character_profile());

  Json six = array;
  // Index 6 is the last of the seven values, so this drops right; the other copy gains an eighth
  // value. Both lengths are refused.
  six.erase(6);
  Json eight = array;
  eight.push_back(1);
  for (const std::string& bad : {to_compact(six), to_compact(eight), std::string(""), "\xEF\xBB\xBF" + text, text + "}",
                                 text + " 1"})
    EXPECT_EQ(error_text(character_profile_from_bytes(bad, "Arthas")), kDamagedCharacter) << bad.substr(0, 40);

  // Wanted names: any 2 to 12 ASCII letters, listed or not.
  EXPECT_TRUE(character_profile_from_bytes(text, "Test"));
  // Twelve letters is the upper limit, and the thirteen-letter name below fails. "Test" loads
  // although the profile lists only Arthas and Jaina, so loading checks the spelling of the wanted
  // name and not its presence.
  EXPECT_TRUE(character_profile_from_bytes(text, "Abcdefghijkl"));
  for (const char* name : {"A", "Abcdefghijklm", "Ab1", "Ab-c", "Ärthas", ""})
    EXPECT_EQ(error_text(character_profile_from_bytes(text, name)), kInvalidCharacter) << name;
}

// The change is applied to a fresh sample_profile, and valid is the validator's expected answer
// afterwards.
struct Mutation {
  const char* name;
  std::function<void(Profile&)> change;
  bool valid;
};

// Rebuilds the mask to fit the new size, so that only the size limit can fail and not the mask
// length. The position is kept.
void set_region(Region& r, std::uint64_t width, std::uint64_t height) {
  r = text_region(r.x, r.y, width, height, 5);
}

TEST(ScreenProfile, LoginValidatorBoundaries) {
  // Used for positions whose end wraps round. With x = kMax - 10 and a width of 180 the sum
  // becomes 169, which would look inside a 1280-wide screen if the check simply added the two.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Limits come in pairs, the last accepted value and the first refused one. The click must lie
  // strictly inside, 1 to 1279 for a width of 1280, while a region may end exactly on the edge: x
  // 1100 plus 180 is 1280 and passes, x 1101 does not. The size cases start from a profile already
  // at the limit, so its regions still fit after the change by one.
  const std::vector<Mutation> cases = {
      {"sample", [](Profile&) {}, true},
      {"smallest size", [](Profile& p) { p = sample_profile(640, 400); }, true},
      {"largest size", [](Profile& p) { p = sample_profile(4096, 2160); }, true},
      {"width 639", [](Profile& p) { p = sample_profile(640, 400); p.width = 639; }, false},
      {"height 399", [](Profile& p) { p = sample_profile(640, 400); p.height = 399; }, false},
      {"width 4097", [](Profile& p) { p = sample_profile(4096, 2160); p.width = 4097; }, false},
      {"height 2161", [](Profile& p) { p = sample_profile(4096, 2160); p.height = 2161; }, false},
      {"click x 0", [](Profile& p) { p.click.x = 0; }, false},
      {"click x 1", [](Profile& p) { p.click.x = 1; }, true},
      {"click x width-1", [](Profile& p) { p.click.x = 1279; }, true},
      {"click x width", [](Profile& p) { p.click.x = 1280; }, false},
      {"click y 0", [](Profile& p) { p.click.y = 0; }, false},
      {"click y height-1", [](Profile& p) { p.click.y = 719; }, true},
      {"click y height", [](Profile& p) { p.click.y = 720; }, false},
      {"click negative", [](Profile& p) { p.click.x = -5; }, false},
      {"two regions", [](Profile& p) { p.regions.pop_back(); }, false},
      {"four regions", [](Profile& p) { p.regions.push_back(p.regions[0]); }, false},
      {"300 wide", [](Profile& p) { set_region(p.regions[0], 300, 17); }, true},
      {"301 wide", [](Profile& p) { set_region(p.regions[0], 301, 17); }, false},
      {"50 high", [](Profile& p) { set_region(p.regions[0], 80, 50); }, true},
      {"51 high", [](Profile& p) { set_region(p.regions[0], 80, 51); }, false},
      {"zero wide", [](Profile& p) { set_region(p.regions[0], 0, 17); }, false},
      {"20 ones", [](Profile& p) { p.regions[1].mask.assign(p.regions[1].mask.size(), 0); std::fill_n(p.regions[1].mask.begin(), 20, 1); }, true},
      {"19 ones", [](Profile& p) { p.regions[1].mask.assign(p.regions[1].mask.size(), 0); std::fill_n(p.regions[1].mask.begin(), 19, 1); }, false},
      {"mask entry 2", [](Profile& p) { p.regions[2].mask[0] = 2; }, false},
      {"mask one short", [](Profile& p) { p.regions[2].mask.pop_back(); }, false},
      {"mask one long", [](Profile& p) { p.regions[2].mask.push_back(0); }, false},
      {"region ends at the right edge", [](Profile& p) { p.regions[0].x = 1280 - 180; }, true},
      {"region one past the right edge", [](Profile& p) { p.regions[0].x = 1280 - 179; }, false},
      {"region ends at the bottom", [](Profile& p) { p.regions[2].y = 720 - 33; }, true},
      {"region one past the bottom", [](Profile& p) { p.regions[2].y = 720 - 32; }, false},
      {"x + width overflows", [](Profile& p) { p.regions[0].x = kMax - 10; }, false},
      {"y + height overflows", [](Profile& p) { p.regions[0].y = kMax - 5; }, false},
  };
  for (const auto& c : cases) {
    // A new sample for each case keeps one change from leaking into the next.
    Profile p = sample_profile();
    c.change(p);
    EXPECT_EQ(validate_login_profile(p), c.valid) << c.name;
  }
}

TEST(ScreenProfile, CharacterValidatorBoundaries) {
  struct CharacterMutation {
    const char* name;
    std::function<void(CharacterProfile&)> change;
    bool valid;
  };
  // Builds names Heroa, Herob and so on, valid and distinct, with glyphs 17 high placed 20 apart.
  // Eleven of them therefore fail on their number alone.
  auto names = [](int n) {
    std::vector<CharacterName> out;
    for (int i = 0; i < n; ++i)
      out.push_back({std::string("Hero") + static_cast<char>('a' + i), text_region(960, 100 + 20 * i, 60, 17, 20 + i)});
    return out;
  };
  // Here q is 957, where the right quarter of the 1276-wide screen begins. The realm, the glyphs
  // and left must not be below it, while the click must be. The huge values test wrapping:
  // scan_bottom at the maximum minus 10 plus a margin of 50 would come to 39, and right at the
  // maximum minus 3 plus 16 would come to 12, both small enough to pass a plain sum.
  const std::vector<CharacterMutation> cases = {
      {"sample", [](CharacterProfile&) {}, true},
      {"realm at q", [](CharacterProfile& p) { p.realm.x = 957; }, true},
      {"realm left of q", [](CharacterProfile& p) { p.realm.x = 956; }, false},
      {"Enter World just left of q", [](CharacterProfile& p) { p.screen.click.x = 956; }, true},
      {"Enter World at q", [](CharacterProfile& p) { p.screen.click.x = 957; }, false},
      {"invalid screen", [](CharacterProfile& p) { p.screen.regions.pop_back(); }, false},
      {"realm with 19 ones", [](CharacterProfile& p) { p.realm.mask.assign(p.realm.mask.size(), 0); std::fill_n(p.realm.mask.begin(), 19, 1); }, false},
      {"no names", [&](CharacterProfile& p) { p.names = names(0); }, false},
      {"ten names", [&](CharacterProfile& p) { p.names = names(10); }, true},
      {"eleven names", [&](CharacterProfile& p) { p.names = names(11); }, false},
      {"names differing in case", [](CharacterProfile& p) { p.names[1].name = "aRTHAS"; }, false},
      {"one letter", [](CharacterProfile& p) { p.names[1].name = "J"; }, false},
      {"twelve letters", [](CharacterProfile& p) { p.names[1].name = "Abcdefghijkl"; }, true},
      {"thirteen letters", [](CharacterProfile& p) { p.names[1].name = "Abcdefghijklm"; }, false},
      {"a digit", [](CharacterProfile& p) { p.names[1].name = "Jaina2"; }, false},
      {"a hyphen", [](CharacterProfile& p) { p.names[1].name = "Ja-na"; }, false},
      {"a non-ASCII letter", [](CharacterProfile& p) { p.names[1].name = "Jäina"; }, false},
      {"glyph left of q", [](CharacterProfile& p) { p.names[0].glyph.x = 956; }, false},
      {"scan_top 15", [](CharacterProfile& p) { p.scan_top = 15; }, false},
      {"scan_bottom H-51", [](CharacterProfile& p) { p.scan_bottom = 717 - 51; }, true},
      {"scan_bottom H-50", [](CharacterProfile& p) { p.scan_bottom = 717 - 50; }, false},
      {"scan_top = scan_bottom", [](CharacterProfile& p) { p.scan_top = p.scan_bottom; }, false},
      {"scan_bottom huge", [](CharacterProfile& p) { p.scan_bottom = std::numeric_limits<std::uint64_t>::max() - 10; }, false},
      {"right W-16", [](CharacterProfile& p) { p.right = 1276 - 16; }, true},
      {"right W-15", [](CharacterProfile& p) { p.right = 1276 - 15; }, false},
      {"right huge", [](CharacterProfile& p) { p.right = std::numeric_limits<std::uint64_t>::max() - 3; }, false},
      {"left equal to right", [](CharacterProfile& p) { p.left = p.right; }, false},
      {"left of q", [](CharacterProfile& p) { p.left = 956; }, false},
  };
  for (const auto& c : cases) {
    CharacterProfile p = sample_character_profile();
    c.change(p);
    EXPECT_EQ(validate_character_profile(p), c.valid) << c.name;
  }
}

TEST(ScreenProfile, WriterGivesCompactObjectBytes) {
  Profile p;
  p.width = 640;
  p.height = 400;
  p.click = {10, 20};
  p.exact_size = true;  // never written
  for (auto [x, y] : {std::pair{1, 2}, {30, 40}, {100, 200}})
    p.regions.push_back(Region{static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), 5, 4, std::vector<std::uint8_t>(20, 1)});
  // The zero makes the entry order visible in the bytes. It also leaves this region with 19 ones,
  // one too few for the validator, yet it is written all the same: the writer does not validate.
  p.regions[0].mask[3] = 0;
  const std::string mask = "[1,1,1,0," + ones(16) + "]";
  EXPECT_EQ(profile_to_json(p),
            R"({"width":640,"height":400,"click":[10,20],"regions":[{"x":1,"y":2,"width":5,"height":4,"mask":)" + mask +
                R"(},{"x":30,"y":40,"width":5,"height":4,"mask":[)" + ones(20) +
                R"(]},{"x":100,"y":200,"width":5,"height":4,"mask":[)" + ones(20) + "]}]}");

  CharacterProfile c;
  c.screen = p;
  c.realm = p.regions[1];
  c.names = {{"Arthas", p.regions[2]}};
  c.scan_top = 16;
  c.scan_bottom = 300;
  c.left = 500;
  c.right = 600;
  const std::string region1 = R"({"x":30,"y":40,"width":5,"height":4,"mask":[)" + ones(20) + "]}";
  const std::string region2 = R"({"x":100,"y":200,"width":5,"height":4,"mask":[)" + ones(20) + "]}";
  // The nested screen must have the same bytes as a login profile written alone, which the check
  // above already fixed, so its output is reused here. The realm at x 30 lies far left of the last
  // quarter, which again does not stop the writer.
  EXPECT_EQ(serialize_character_profile(c), R"({"screen":)" + profile_to_json(p) + R"(,"realm":)" + region1 +
                                                R"(,"names":[{"name":"Arthas","glyph":)" + region2 +
                                                R"(}],"scan_top":16,"scan_bottom":300,"left":500,"right":600})");
}

TEST(ScreenProfile, WrittenProfilesReadBackEqual) {
  // The irregular masks matter here: a mask of equal entries would still compare equal after its
  // order had changed.
  Profile p = sample_profile();
  auto back = login_profile_from_bytes(profile_to_json(p));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
  CharacterProfile c = sample_character_profile();
  auto back_c = character_profile_from_bytes(serialize_character_profile(c), "Arthas");
  ASSERT_TRUE(back_c) << back_c.error();
  EXPECT_EQ(*back_c, c);
}

// Both entries share one glyph, so only the names can make them differ. An empty list counts as
// unique; the character validator refuses it by its own rule on the number of names.
TEST(ScreenProfile, NamesCompareWithoutAsciiCase) {
  Region g = text_region(960, 100, 60, 17, 1);
  EXPECT_TRUE(character_names_unique({{"Arthas", g}, {"Arthis", g}}));
  EXPECT_FALSE(character_names_unique({{"Arthas", g}, {"ARTHAS", g}}));
  EXPECT_TRUE(character_names_unique({}));
}

}  // namespace
}  // namespace orvane
