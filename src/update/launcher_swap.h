#pragma once
// Swapping a file into place without a moment in which the target is missing
// or partly written: the launcher executable during an install or a rollback,
// and the kept copy of the previous build.
//
// Crash contract (the launcher itself, Durability::power_loss): the new bytes
// are copied to a temporary file beside the target, made executable (0755)
// and flushed, then renamed over the target in one step, and the folder is
// flushed. The running process keeps the image it
// was started from. So whenever the program or the machine stops, the target
// is the old file or the new one, whole and executable; at worst the
// temporary copy is left beside it (the start-up clean-up removes it).
// Cost: one streamed copy, hashed as it is written; the digest checked is the
// digest of exactly the bytes that went into the copy.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/install.h"

namespace orvane {

namespace fs = std::filesystem;

// "<target without its last extension>.update-<T>-XXXXXX.tmp", beside the
// target: the pattern of a swap's temporary copy. Each copy gets a name of its
// own (the six X's made unique as the file is created, never an existing
// file), so two writers in the same second never share, truncate or remove
// each other's copy; the start-up clean-up matches the names as leftovers.
fs::path swap_temporary_pattern(const fs::path& target, std::uint64_t now_secs);

// The same pattern for a name that keeps its extension: "<path>.update-<T>-XXXXXX.tmp".
fs::path appended_temporary_pattern(const fs::path& path, std::uint64_t now_secs);

enum class SwapFailure {
  copy,    // the temporary copy could not be written (no room, no access, unreadable source)
  digest,  // the written copy does not have the expected size or digest
  rename,  // the copy could not be renamed over the target: the target is untouched
};

// How far a swapped-in copy is made safe before it is renamed into place:
// against a crash of the program only (the system writes it out in its own
// time), or against a power loss as well (flushed first, folder flushed after).
enum class Durability { program_crash, power_loss };

// What a staged copy must be: its SHA-256 (ASCII case ignored) and its size
// in bytes, each when given. With a size, at most size + 1 bytes are read: a
// source that grew since it was checked is refused without being read through.
struct CopyCheck {
  std::optional<std::string_view> sha256;
  std::optional<std::uint64_t> size;
};

struct StagedCopy {
  fs::path path;       // the temporary copy, made from the pattern
  std::string sha256;  // lower-case SHA-256 of exactly the bytes written
};

// The first half of a swap: copies `source` to a new file made from
// `temporary_pattern` (beside the target), executable by everyone (0755), and
// checks the copy. On failure the copy it made is removed; the target is not
// touched, and no other file is ever removed or replaced.
std::expected<StagedCopy, SwapFailure> stage_copy(const fs::path& source, const fs::path& temporary_pattern,
                                                  const CopyCheck& check, Durability durability,
                                                  const FileStepHook& hook = {});

// The second half: renames the staged copy over the target in one step (and
// flushes the folder for Durability::power_loss). On failure the copy is
// removed and the target is as it was.
std::optional<SwapFailure> put_in_place(const fs::path& temporary, const fs::path& target, Durability durability,
                                        const FileStepHook& hook = {});

// Both halves. Answers the copy's digest.
std::expected<std::string, SwapFailure> swap_in_copy(const fs::path& source, const fs::path& target,
                                                     const fs::path& temporary_pattern, const CopyCheck& check,
                                                     Durability durability, const FileStepHook& hook = {});

// The player's text for a failed swap of the launcher.
std::string swap_failure_text(SwapFailure failure);

// Replaces the launcher at `target` with a copy of `source` whose SHA-256
// must be `expected_sha256`, through a copy named by swap_temporary_pattern(target, now_secs).
// Failures, target untouched: "Не удалось записать обновление (нет места или
// доступа?)", "Записанный файл не совпал с обновлением", "Не удалось заменить
// лаунчер — попробуй ещё раз".
Status replace_launcher_exe(const fs::path& target, const fs::path& source, std::string_view expected_sha256,
                            std::uint64_t now_secs, const FileStepHook& hook = {});

}  // namespace orvane
