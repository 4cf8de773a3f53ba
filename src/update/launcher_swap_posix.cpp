// POSIX swap: a rename replaces the target's name in one step, so the old
// build never has to be moved aside first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/digest.h"
#include "core/fd.h"
#include "core/files.h"
#include "core/open_posix.h"
#include "update/launcher_swap.h"
#include "update/update_folder.h"

namespace orvane {
namespace {

constexpr std::size_t kCopyPiece = 1 << 20;

void observe(const FileStepHook& hook, std::string_view operation, const fs::path& path, bool done) {
  if (hook) hook(FileStep{operation, path, done});
}

// The pattern's six X's before ".tmp" made unique: a new file, created
// exclusively (an existing name, a link included, is never opened or removed).
Fd create_unique(const fs::path& pattern, fs::path& created) {
  std::string name = pattern.string();
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.ends_with(std::string("XXXXXX") + std::string(kSuffix))) return Fd();
  Fd fd(::mkostemps(name.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC));
  if (fd) created = name;
  return fd;
}

struct CopyOutcome {
  fs::path written;                   // the file made; empty when none could be made
  std::optional<std::string> sha256;  // set when the copy is whole and flushed as asked
  bool wrong_size = false;            // the source is not of the checked size
};

// Streams `source` into a new file made from `pattern`, executable by
// everyone, flushed to disk when asked. With a size, reads at most size + 1
// bytes and reports any other length.
CopyOutcome copy_executable(const fs::path& source, const fs::path& pattern, std::optional<std::uint64_t> size,
                            bool flush, const FileStepHook& hook) {
  CopyOutcome outcome;
  Fd in = open_regular(source.c_str(), O_RDONLY);
  if (!in) return outcome;
  Fd out = create_unique(pattern, outcome.written);
  if (!out) return outcome;
  const std::uint64_t limit = size ? *size + 1 : UINT64_MAX;
  std::uint64_t total = 0;
  Sha256 digest;
  std::string piece(kCopyPiece, '\0');
  while (total < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), limit - total));
    ssize_t got = ::read(in.get(), piece.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return outcome;
    if (got == 0) break;
    std::string_view bytes(piece.data(), static_cast<std::size_t>(got));
    total += bytes.size();
    if (size && total > *size) {
      outcome.wrong_size = true;
      return outcome;
    }
    if (!write_all(out, bytes)) return outcome;
    digest.update(bytes);
    observe(hook, "copied part", outcome.written, true);
  }
  if (size && total != *size) {
    outcome.wrong_size = true;
    return outcome;
  }
  if (::fchmod(out.get(), 0755) != 0 || (flush && ::fsync(out.get()) != 0) || out.close() != 0) return outcome;
  outcome.sha256 = digest.finish_hex();
  return outcome;
}

}  // namespace

fs::path swap_temporary_pattern(const fs::path& target, std::uint64_t now_secs) {
  fs::path temporary = target;
  temporary.replace_extension("update-" + std::to_string(now_secs) + "-XXXXXX.tmp");
  return temporary;
}

fs::path appended_temporary_pattern(const fs::path& path, std::uint64_t now_secs) {
  fs::path temporary = path;
  temporary += ".update-" + std::to_string(now_secs) + "-XXXXXX.tmp";
  return temporary;
}

std::expected<StagedCopy, SwapFailure> stage_copy(const fs::path& source, const fs::path& temporary_pattern,
                                                  const CopyCheck& check, Durability durability,
                                                  const FileStepHook& hook) {
  observe(hook, "copy", temporary_pattern, false);
  CopyOutcome copied = copy_executable(source, temporary_pattern, check.size, durability == Durability::power_loss, hook);
  auto abandon = [&](SwapFailure failure) {
    if (!copied.written.empty()) ::unlink(copied.written.c_str());
    return std::unexpected(failure);
  };
  if (copied.wrong_size) return abandon(SwapFailure::digest);
  if (!copied.sha256) return abandon(SwapFailure::copy);
  observe(hook, "copy", copied.written, true);
  if (check.sha256 && !sha256_matches(copied.sha256, *check.sha256)) return abandon(SwapFailure::digest);
  return StagedCopy{std::move(copied.written), std::move(*copied.sha256)};
}

std::optional<SwapFailure> put_in_place(const fs::path& temporary, const fs::path& target, Durability durability,
                                        const FileStepHook& hook) {
  observe(hook, "rename", target, false);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return SwapFailure::rename;
  }
  observe(hook, "rename", target, true);
  // The swap has happened: a failed flush of the folder only weakens power-loss
  // safety, and reporting a failure now would name the wrong build.
  if (durability == Durability::power_loss) {
    observe(hook, "sync folder", target.parent_path(), false);
    (void)sync_folder(target.parent_path());
    observe(hook, "sync folder", target.parent_path(), true);
  }
  return std::nullopt;
}

std::expected<std::string, SwapFailure> swap_in_copy(const fs::path& source, const fs::path& target,
                                                     const fs::path& temporary_pattern, const CopyCheck& check,
                                                     Durability durability, const FileStepHook& hook) {
  auto staged = stage_copy(source, temporary_pattern, check, durability, hook);
  if (!staged) return std::unexpected(staged.error());
  if (auto failure = put_in_place(staged->path, target, durability, hook)) return std::unexpected(*failure);
  return std::move(staged->sha256);
}

std::string swap_failure_text(SwapFailure failure) {
  switch (failure) {
    case SwapFailure::copy: return "Не удалось записать обновление (нет места или доступа?)";
    case SwapFailure::digest: return "Записанный файл не совпал с обновлением";
    case SwapFailure::rename: break;
  }
  return "Не удалось заменить лаунчер — попробуй ещё раз";
}

Status replace_launcher_exe(const fs::path& target, const fs::path& source, std::string_view expected_sha256,
                            std::uint64_t now_secs, const FileStepHook& hook) {
  auto swapped = swap_in_copy(source, target, swap_temporary_pattern(target, now_secs), CopyCheck{expected_sha256, {}},
                              Durability::power_loss, hook);
  if (!swapped) return fail(swap_failure_text(swapped.error()));
  return {};
}

}  // namespace orvane
