/*
 * Turns profile JSON into Profile and CharacterProfile values and back, and decides whether a
 * profile is usable. The way in has a fixed order: a size check, strict parsing, the deserialize
 * functions for shape and number ranges, then the validators for geometry and counts, so a value
 * straight from a deserialize function may still be unusable. The loaders read a file and hand its
 * bytes to the matching `_from_bytes` function. A character profile nests a login profile and
 * reuses its reader, writer and validator.
 */
#include "login/screen_profile.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "login/profile_file.h"

namespace orvane {
namespace {

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_character_name(std::string_view name) {
  return name.size() >= 2 && name.size() <= 12 &&
         std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_letter(static_cast<unsigned char>(c)); });
}

// The value must be an array; each element read by `read`.
template <class T, class Read>
Result<std::vector<T>> array_of(const Json& value, std::string_view what, Read read) {
  // The first element that `read` refuses ends the loop, and the values gathered so far are
  // dropped with `out`.
  if (!value.is_array()) return fail(invalid_type(value, what));
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& element : value) out.push_back(TRY(read(element)));
  return out;
}

// Rule 4 of a login profile, for one region measured against width × height.
bool valid_region(const Region& r, std::uint64_t width, std::uint64_t height) {
  // The size limits come first: they keep the product in the mask check at 300 * 50 = 15,000 or
  // less, so it cannot overflow.
  if (r.width < 1 || r.width > 300 || r.height < 1 || r.height > 50) return false;
  // Testing x before subtracting keeps width - r.x from wrapping below zero. With a width of 640,
  // x = 630 and r.width = 10 pass, while r.width = 11 is outside.
  if (r.x > width || r.width > width - r.x) return false;  // x + width <= W, overflow counts as outside
  if (r.y > height || r.height > height - r.y) return false;
  if (r.mask.size() != r.width * r.height) return false;
  std::size_t ones = 0;
  for (std::uint8_t m : r.mask) {
    // The reader lets through 0 to 255, so values other than 0 and 1 are refused here; that also
    // makes the sum equal to the number of text pixels.
    if (m > 1) return false;
    ones += m;
  }
  return ones >= 20;
}

}  // namespace

Result<std::uint64_t> parse_json_usize(const Json& value) { return json_as<std::uint64_t>(value); }

Result<std::int32_t> parse_json_i32(const Json& value) { return json_as<std::int32_t>(value); }

Result<std::int32_t> deserialize_i32_element(const Json& array, std::size_t index) {
  return parse_json_i32(array.at(index));
}

// A click has just the array form: [400, 300] is read as x = 400, y = 300, and an object with x
// and y is refused.
Result<Point> deserialize_click(const Json& value) {
  if (!value.is_array() || value.size() != 2) return fail("click: expected an array of two integers");
  Point p;
  p.x = TRY(deserialize_i32_element(value, 0));
  p.y = TRY(deserialize_i32_element(value, 1));
  return p;
}

Result<std::vector<std::uint8_t>> deserialize_mask(const Json& value) {
  return array_of<std::uint8_t>(value, "a mask", [](const Json& e) { return json_as<std::uint8_t>(e); });
}

Result<Region> deserialize_region(const Json& value) {
  auto record = TRY(Record::open_exact(value, "Region", {"x", "y", "width", "height", "mask"}));
  Region r;
  r.x = TRY(record.required<std::uint64_t>("x"));
  r.y = TRY(record.required<std::uint64_t>("y"));
  r.width = TRY(record.required<std::uint64_t>("width"));
  r.height = TRY(record.required<std::uint64_t>("height"));
  // The mask is an array with a reader of its own; whether its length fits width and height is
  // left to valid_region.
  const Json* mask = record.find("mask");
  if (!mask) return fail("missing field `mask`");
  r.mask = TRY(deserialize_mask(*mask));
  return r;
}

Result<std::vector<Region>> deserialize_regions(const Json& value) {
  return array_of<Region>(value, "regions", deserialize_region);
}

Result<Profile> deserialize_profile(const Json& value) {
  auto record = TRY(Record::open_exact(value, "Profile", {"width", "height", "click", "regions"}));
  Profile p;
  p.width = TRY(record.required<std::uint64_t>("width"));
  p.height = TRY(record.required<std::uint64_t>("height"));
  const Json* click = record.find("click");
  if (!click) return fail("missing field `click`");
  p.click = TRY(deserialize_click(*click));
  const Json* regions = record.find("regions");
  if (!regions) return fail("missing field `regions`");
  p.regions = TRY(deserialize_regions(*regions));
  // A file cannot turn this on, since the field is not among the names given to open_exact.
  p.exact_size = false;
  return p;
}

Result<std::vector<CharacterName>> deserialize_character_names(const Json& value) {
  return array_of<CharacterName>(value, "names", [](const Json& element) -> Result<CharacterName> {
    auto record = TRY(Record::open_exact(element, "CharacterName", {"name", "glyph"}));
    CharacterName n;
    n.name = TRY(record.required<std::string>("name"));
    const Json* glyph = record.find("glyph");
    if (!glyph) return fail("missing field `glyph`");
    n.glyph = TRY(deserialize_region(*glyph));
    return n;
  });
}

Result<CharacterProfile> deserialize_character_profile(const Json& value) {
  auto record = TRY(Record::open_exact(value, "CharacterProfile",
                                       {"screen", "realm", "names", "scan_top", "scan_bottom", "left", "right"}));
  auto nested = [&](std::string_view key) -> Result<const Json*> {
    const Json* found = record.find(key);
    if (!found) return fail("missing field `" + std::string(key) + "`");
    return found;
  };
  // The three nested records are found before one of them is read, so a missing field is reported
  // ahead of a damaged one.
  const Json* screen = TRY(nested("screen"));
  const Json* realm = TRY(nested("realm"));
  const Json* names = TRY(nested("names"));
  CharacterProfile p;
  p.screen = TRY(deserialize_profile(*screen));
  p.realm = TRY(deserialize_region(*realm));
  p.names = TRY(deserialize_character_names(*names));
  p.scan_top = TRY(record.required<std::uint64_t>("scan_top"));
  p.scan_bottom = TRY(record.required<std::uint64_t>("scan_bottom"));
  p.left = TRY(record.required<std::uint64_t>("left"));
  p.right = TRY(record.required<std::uint64_t>("right"));
  return p;
}

Json serialize_region(const Region& region) {
  Json out = Json::object();
  out["x"] = region.x;
  out["y"] = region.y;
  out["width"] = region.width;
  out["height"] = region.height;
  Json mask = Json::array();
  for (std::uint8_t m : region.mask) mask.push_back(m);
  out["mask"] = std::move(mask);
  return out;
}

// Returns a JSON value rather than text so that serialize_character_profile can nest it under
// `screen`.
Json serialize_profile(const Profile& profile) {
  Json out = Json::object();
  out["width"] = profile.width;
  out["height"] = profile.height;
  out["click"] = Json::array({profile.click.x, profile.click.y});
  Json regions = Json::array();
  for (const Region& r : profile.regions) regions.push_back(serialize_region(r));
  out["regions"] = std::move(regions);
  return out;
}

std::string profile_to_json(const Profile& profile) { return to_compact(serialize_profile(profile)); }

// Uses the same keys as deserialize_character_profile, so the text can be read back; a key changed
// in one must change in the other.
std::string serialize_character_profile(const CharacterProfile& profile) {
  Json out = Json::object();
  out["screen"] = serialize_profile(profile.screen);
  out["realm"] = serialize_region(profile.realm);
  Json names = Json::array();
  for (const CharacterName& n : profile.names) {
    Json entry = Json::object();
    entry["name"] = n.name;
    entry["glyph"] = serialize_region(n.glyph);
    names.push_back(std::move(entry));
  }
  out["names"] = std::move(names);
  out["scan_top"] = profile.scan_top;
  out["scan_bottom"] = profile.scan_bottom;
  out["left"] = profile.left;
  out["right"] = profile.right;
  return to_compact(out);
}

bool validate_login_profile(const Profile& p) {
  if (p.width < 640 || p.width > 4096 || p.height < 400 || p.height > 2160) return false;
  // The sizes are at most 4096, so they compare exactly as signed 32-bit values.
  auto w = static_cast<std::int32_t>(p.width);
  auto h = static_cast<std::int32_t>(p.height);
  // The click must lie strictly inside the client area: for a width of 640, x may be 1 to 639.
  if (p.click.x <= 0 || p.click.x >= w || p.click.y <= 0 || p.click.y >= h) return false;
  if (p.regions.size() != 3) return false;
  return std::all_of(p.regions.begin(), p.regions.end(),
                     [&](const Region& r) { return valid_region(r, p.width, p.height); });
}

bool character_names_unique(const std::vector<CharacterName>& names) {
  // Equal sizes are checked first because std::equal takes the length from `a` alone. "Anna" and
  // "ANNA" count as the same name.
  auto same = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i + 1; j < names.size(); ++j)
      if (same(names[i].name, names[j].name)) return false;
  return true;
}

bool validate_character_profile(const CharacterProfile& p) {
  // Runs first because the arithmetic below relies on its limits: with a width of at most 4096, w
  // * 3 cannot overflow, and click.x is known to be positive.
  if (!validate_login_profile(p.screen)) return false;
  const std::uint64_t w = p.screen.width;
  const std::uint64_t h = p.screen.height;
  // Integer division rounds down: a width of 1024 gives 768, and 1366 gives 1024 (4098 / 4 =
  // 1024.5).
  const std::uint64_t q = w * 3 / 4;  // left edge of the right quarter
  if (!valid_region(p.realm, w, h)) return false;
  if (p.names.empty() || p.names.size() > 10) return false;
  // The realm name must start in the right quarter and the click must lie left of it. The casts
  // keep the comparison signed on both sides.
  if (p.realm.x < q || static_cast<std::int64_t>(p.screen.click.x) >= static_cast<std::int64_t>(q)) return false;
  for (const CharacterName& n : p.names)
    if (!is_character_name(n.name) || !valid_region(n.glyph, w, h)) return false;
  for (const CharacterName& n : p.names)
    if (n.glyph.x < q) return false;
  if (!character_names_unique(p.names)) return false;
  // scan_bottom + 50 < H and right + 16 <= W, written so that no sum overflows.
  if (p.scan_top < 16 || p.scan_top >= p.scan_bottom || p.scan_bottom >= h || h - p.scan_bottom <= 50) return false;
  // The list strip stays in the right quarter with at least 16 pixels to spare at the edge: at a
  // width of 1024, left is at least 768 and right at most 1008. Checking right > w first keeps the
  // subtraction from wrapping.
  if (p.left < q || p.left >= p.right || p.right > w || w - p.right < 16) return false;
  return true;
}

Result<Profile> login_profile_from_bytes(std::string_view bytes) {
  if (bytes.size() > kLoginProfileCap) return fail("Образец входа слишком большой.");
  auto json = parse_json_strict(bytes);
  if (!json) return fail("Повреждён образец входа.");
  // Broken JSON and a wrong shape give the player the same text; the reader's message with the
  // field name is dropped.
  auto profile = deserialize_profile(*json);
  if (!profile) return fail("Повреждён образец входа.");
  if (!validate_login_profile(*profile)) return fail("Некорректный образец входа.");
  return std::move(*profile);
}

Result<Profile> load_login_profile(const fs::path& path) {
  // One byte over the cap is requested, so that an oversized file meets the size check in
  // login_profile_from_bytes instead of looking like one that just fits.
  auto bytes = read_profile_file(path, kLoginProfileCap + 1);
  if (!bytes) {
    if (bytes.error() == ProfileReadFailure::cannot_read) return fail("Не удалось прочитать образец входа.");
    return fail("Нет локального образца экрана входа.");
  }
  return login_profile_from_bytes(*bytes);
}

Result<CharacterProfile> character_profile_from_bytes(std::string_view bytes, std::string_view wanted_name) {
  if (bytes.size() > kCharacterProfileCap) return fail("Образец персонажей слишком большой.");
  auto json = parse_json_strict(bytes);
  if (!json) return fail("Повреждён образец персонажей.");
  auto profile = deserialize_character_profile(*json);
  if (!profile) return fail("Повреждён образец персонажей.");
  // The wanted name is checked after the profile has been read, so a damaged file is reported
  // before a bad name.
  if (!validate_character_profile(*profile) || !is_character_name(wanted_name))
    return fail("Некорректный образец или имя персонажа. Выбери персонажа вручную.");
  return std::move(*profile);
}

Result<CharacterProfile> load_character_profile(const fs::path& path, std::string_view wanted_name) {
  auto bytes = read_profile_file(path, kCharacterProfileCap + 1);
  // Unlike load_login_profile, this gives one text for every read failure.
  if (!bytes) return fail("Нет локального образца выбора персонажа. Выбери персонажа вручную.");
  return character_profile_from_bytes(*bytes, wanted_name);
}

}  // namespace orvane
