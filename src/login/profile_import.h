#pragma once
// The screen profiles the player manages from the settings: whether the
// stored profiles load, and the import of a picked file into the
// configuration folder.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace orvane {

struct ProfilesStatus {
  bool login = false;      // login-screen.json loads and is valid
  bool character = false;  // character-screen.json loads and is valid
  bool operator==(const ProfilesStatus&) const = default;
};

inline constexpr char kLoginProfileFile[] = "login-screen.json";
inline constexpr char kLoginProfileRuFile[] = "login-screen-ruRU.json";
inline constexpr char kCharacterProfileFile[] = "character-screen.json";

// The two stored profiles of the folder (login-screen-ruRU.json is not consulted).
ProfilesStatus profiles_status(const std::filesystem::path& config_dir);

// Imports `source` as a "login" or "character" profile: the picked file is
// examined without following a link and refused when it is a link, not a
// regular file or above the kind's cap, before it is read; it must then load
// and validate as that kind; its fresh compact form replaces the stored file
// atomically (a linked target is refused and left alone). Imports run one at
// a time. Only a successful import raises the login session's generation, so
// that a running automatic login ends at its next check.
// Failures: "Неизвестный тип профиля.", "Не удалось импортировать профиль.
// Проверь выбранный JSON-файл.", or the kind's loader text; the stored files
// and the generation stay as they were.
Result<ProfilesStatus> import_profile(const std::filesystem::path& config_dir, const std::filesystem::path& source,
                                      std::string_view kind);

}  // namespace orvane
