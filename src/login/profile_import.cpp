#include "login/profile_import.h"

#include <mutex>
#include <string>

#include "core/files.h"
#include "login/login_session.h"
#include "login/profile_file.h"
#include "login/screen_profile.h"

namespace orvane {
namespace {

constexpr char kImportFailed[] = "Не удалось импортировать профиль. Проверь выбранный JSON-файл.";
// Any name the character rule accepts: the status and the import judge only the file.
constexpr char kTestCharacter[] = "Test";

std::mutex PROFILE_IMPORT_LOCK;

struct ImportKind {
  std::string_view target;
  std::size_t cap;
  // The loader's steps after the read, then the fresh compact bytes.
  Result<std::string> (*compact)(std::string_view bytes);
  std::string_view read_failure;  // the loader's text when the opened file cannot be read
};

const ImportKind kLogin{kLoginProfileFile, kLoginProfileCap,
                        [](std::string_view bytes) -> Result<std::string> {
                          return profile_to_json(TRY(login_profile_from_bytes(bytes)));
                        },
                        "Не удалось прочитать образец входа."};
const ImportKind kCharacter{kCharacterProfileFile, kCharacterProfileCap,
                            [](std::string_view bytes) -> Result<std::string> {
                              return serialize_character_profile(
                                  TRY(character_profile_from_bytes(bytes, kTestCharacter)));
                            },
                            "Нет локального образца выбора персонажа. Выбери персонажа вручную."};

// The one place the import raises the session generation.
void raise_session_generation() {
  auto session = lock_login_session();  // used even when poisoned
  ++session->generation;
}

Result<ProfilesStatus> import_locked(const std::filesystem::path& config_dir, const std::filesystem::path& source,
                                     std::string_view kind_name) {
  const ImportKind* kind = kind_name == "login" ? &kLogin : kind_name == "character" ? &kCharacter : nullptr;
  if (!kind) return fail("Неизвестный тип профиля.");

  auto bytes = read_import_source(source, kind->cap);
  if (!bytes) {
    if (bytes.error() == ProfileReadFailure::cannot_read) return fail(std::string(kind->read_failure));
    return fail(kImportFailed);
  }
  std::string compact = TRY(kind->compact(*bytes));

  std::error_code ec;
  std::filesystem::create_directories(config_dir, ec);
  if (ec) return fail(kImportFailed);
  const std::filesystem::path target = config_dir / kind->target;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) return fail(kImportFailed);
  if (!replace_file_atomic(target, compact)) return fail(kImportFailed);
  return profiles_status(config_dir);
}

}  // namespace

ProfilesStatus profiles_status(const std::filesystem::path& config_dir) {
  return {load_login_profile(config_dir / kLoginProfileFile).has_value(),
          load_character_profile(config_dir / kCharacterProfileFile, kTestCharacter).has_value()};
}

Result<ProfilesStatus> import_profile(const std::filesystem::path& config_dir, const std::filesystem::path& source,
                                      std::string_view kind) {
  Result<ProfilesStatus> result;
  {
    std::lock_guard hold(PROFILE_IMPORT_LOCK);
    result = import_locked(config_dir, source, kind);
  }
  // Never under the import lock: the two locks are not held together.
  if (result) raise_session_generation();
  return result;
}

}  // namespace orvane
