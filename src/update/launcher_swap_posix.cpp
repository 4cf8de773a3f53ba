// POSIX swap: a rename replaces the target's name in one step, so the old
// build never has to be moved aside first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Streams `source` into a new file at `to`, executable by everyone, flushed
// to disk when asked; answers the SHA-256 of the bytes written.
std::optional<std::string> copy_executable(const fs::path& source, const fs::path& to, bool flush) {
  Fd in = open_regular(source.c_str(), O_RDONLY);
  if (!in) return std::nullopt;
  // A leftover of that name (even a link someone put there) is replaced, never followed.
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) return std::nullopt;
  Fd out = open_regular(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0700);
  if (!out) return std::nullopt;
  Sha256 digest;
  std::string piece(kCopyPiece, '\0');
  for (;;) {
    ssize_t got = ::read(in.get(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    std::string_view bytes(piece.data(), static_cast<std::size_t>(got));
    if (!write_all(out, bytes)) return std::nullopt;
    digest.update(bytes);
  }
  if (::fchmod(out.get(), 0755) != 0 || (flush && ::fsync(out.get()) != 0) || out.close() != 0) return std::nullopt;
  return digest.finish_hex();
}

}  // namespace

fs::path swap_temporary_path(const fs::path& target, std::uint64_t now_secs) {
  fs::path temporary = target;
  temporary.replace_extension("update-" + std::to_string(now_secs) + ".tmp");
  return temporary;
}

std::expected<std::string, SwapFailure> stage_copy(const fs::path& source, const fs::path& temporary,
                                                   std::optional<std::string_view> expected_sha256,
                                                   Durability durability, const FileStepHook& hook) {
  auto abandon = [&](SwapFailure failure) {
    ::unlink(temporary.c_str());
    return std::unexpected(failure);
  };
  observe(hook, "copy", temporary, false);
  auto copied = copy_executable(source, temporary, durability == Durability::power_loss);
  if (!copied) return abandon(SwapFailure::copy);
  observe(hook, "copy", temporary, true);
  if (expected_sha256 && !sha256_matches(copied, *expected_sha256)) return abandon(SwapFailure::digest);
  return *copied;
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
                                                     const fs::path& temporary,
                                                     std::optional<std::string_view> expected_sha256,
                                                     Durability durability, const FileStepHook& hook) {
  auto digest = stage_copy(source, temporary, expected_sha256, durability, hook);
  if (!digest) return digest;
  if (auto failure = put_in_place(temporary, target, durability, hook)) return std::unexpected(*failure);
  return digest;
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
  auto swapped = swap_in_copy(source, target, swap_temporary_path(target, now_secs), expected_sha256,
                              Durability::power_loss, hook);
  if (!swapped) return fail(swap_failure_text(swapped.error()));
  return {};
}

}  // namespace orvane
