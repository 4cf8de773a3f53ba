#pragma once
// Screen profiles: where known pixel patterns (one-bit masks of the game's
// label text) lie on one screen of the game client at one client-area size,
// and where to click. Made outside the program, imported and validated here,
// read by the automatic login and character selection.
//
// JSON form: every record is an object keyed by field name (any order,
// unknown keys skipped, a duplicate key damages the file) or an array of the
// field values in field order, exactly that many. Integers are whole JSON
// numbers inside the field's range. The writers always give the compact
// object form.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

// A point in pixels: x to the right, y downwards.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// One pattern rectangle; mask is row-major, width × height entries, 1 = text pixel.
struct Region {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<std::uint8_t> mask;
  bool operator==(const Region&) const = default;
};

struct Profile {
  std::uint64_t width = 0;  // the client-area size the profile was made for
  std::uint64_t height = 0;
  Point click;  // login form: the account field; character screen: Enter World
  std::vector<Region> regions;
  // Not stored: only the built-in profiles set it. Off: frames within 16
  // pixels of the profile's size are matched directly; on: every other size
  // is resampled first.
  bool exact_size = false;
  bool operator==(const Profile&) const = default;
};

struct CharacterName {
  std::string name;  // 2 to 12 ASCII letters
  Region glyph;      // where the name is drawn in the character list
  bool operator==(const CharacterName&) const = default;
};

struct CharacterProfile {
  Profile screen;  // recognises the screen; its click is Enter World
  Region realm;    // the realm name as drawn (light, colourless text)
  std::vector<CharacterName> names;
  std::uint64_t scan_top = 0;  // first and last y at which a name row may start
  std::uint64_t scan_bottom = 0;
  std::uint64_t left = 0;  // x of the list entries' left and right edges
  std::uint64_t right = 0;
  bool operator==(const CharacterProfile&) const = default;
};

// Size caps of the profile files.
inline constexpr std::size_t kLoginProfileCap = 131'072;
inline constexpr std::size_t kCharacterProfileCap = 262'144;

// ---- Readers: one per record and shape of value; errors only say "damaged".
Result<std::uint64_t> parse_json_usize(const Json& value);
Result<std::int32_t> parse_json_i32(const Json& value);
Result<std::int32_t> deserialize_i32_element(const Json& array, std::size_t index);
Result<Point> deserialize_click(const Json& value);
Result<std::vector<std::uint8_t>> deserialize_mask(const Json& value);
Result<Region> deserialize_region(const Json& value);
Result<std::vector<Region>> deserialize_regions(const Json& value);
Result<Profile> deserialize_profile(const Json& value);
Result<std::vector<CharacterName>> deserialize_character_names(const Json& value);
Result<CharacterProfile> deserialize_character_profile(const Json& value);

// ---- Writers: compact object form, keys in field order; exact_size is not written.
Json serialize_region(const Region& region);
Json serialize_profile(const Profile& profile);
std::string profile_to_json(const Profile& profile);
std::string serialize_character_profile(const CharacterProfile& profile);

// ---- Validators: the limits of a usable profile.
bool validate_login_profile(const Profile& profile);
bool validate_character_profile(const CharacterProfile& profile);
// No two names equal, ASCII letters compared without regard to case.
bool character_names_unique(const std::vector<CharacterName>& names);

// ---- Loaders, with the texts the player sees.
// A login-screen profile: "Нет локального образца экрана входа." (cannot be
// opened), "Не удалось прочитать образец входа.", "Образец входа слишком
// большой." (over 131,072 bytes), "Повреждён образец входа.", "Некорректный
// образец входа." (fails validation).
Result<Profile> load_login_profile(const fs::path& path);
// The character-screen profile and a check of the wanted name (2 to 12 ASCII
// letters; it need not be listed): "Нет локального образца выбора персонажа.
// Выбери персонажа вручную.", "Образец персонажей слишком большой.",
// "Повреждён образец персонажей.", "Некорректный образец или имя персонажа.
// Выбери персонажа вручную."
Result<CharacterProfile> load_character_profile(const fs::path& path, std::string_view wanted_name);

// The parts of the loaders after the read, for bytes read by other means (the
// import reads its source through a descriptor of its own).
Result<Profile> login_profile_from_bytes(std::string_view bytes);
Result<CharacterProfile> character_profile_from_bytes(std::string_view bytes, std::string_view wanted_name);

}  // namespace orvane
