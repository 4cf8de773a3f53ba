#pragma once
// Swapping a file into place without a moment in which the target is missing
// or partly written: the launcher executable during an install or a rollback,
// and the kept copy of the previous build.
//
// Crash contract: the new bytes are copied to a temporary file beside the
// target, made executable (0755) and flushed, then renamed over the target in
// one step, and the folder is flushed. The running process keeps the image it
// was started from. So whenever the program or the machine stops, the target
// is the old file or the new one, whole and executable; at worst the
// temporary copy is left beside it (the start-up clean-up removes it).
// Cost: one streamed copy and one streamed read of the new bytes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "update/install.h"

namespace orvane {

namespace fs = std::filesystem;

// "<target without its last extension>.update-<T>.tmp", beside the target.
fs::path swap_temporary_path(const fs::path& target, std::uint64_t now_secs);

enum class SwapFailure {
  copy,    // the temporary copy could not be written (no room, no access, unreadable source)
  digest,  // the written copy does not have the expected digest
  rename,  // the copy could not be renamed over the target: the target is untouched
};

// Copies `source` to `temporary`, checks the copy against `expected_sha256`
// (ASCII case ignored) when one is given, and renames it over `target`. On
// failure the temporary copy is removed and the target is as it was.
std::optional<SwapFailure> swap_in_copy(const fs::path& source, const fs::path& target, const fs::path& temporary,
                                        std::optional<std::string_view> expected_sha256,
                                        const FileStepHook& hook = {});

// Replaces the launcher at `target` with a copy of `source` whose SHA-256
// must be `expected_sha256`, through swap_temporary_path(target, now_secs).
// Failures, target untouched: "Не удалось записать обновление (нет места или
// доступа?)", "Записанный файл не совпал с обновлением", "Не удалось заменить
// лаунчер — попробуй ещё раз".
Status replace_launcher_exe(const fs::path& target, const fs::path& source, std::string_view expected_sha256,
                            std::uint64_t now_secs, const FileStepHook& hook = {});

}  // namespace orvane
