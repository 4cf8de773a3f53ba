// POSIX swap: a rename replaces the target's name in one step, so the old
// build never has to be moved aside first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

// Streams `source` into a new file at `to`, executable by everyone, flushed to disk.
bool copy_executable(const fs::path& source, const fs::path& to) {
  Fd in = open_regular(source.c_str(), O_RDONLY);
  if (!in) return false;
  // A leftover of that name (even a link someone put there) is replaced, never followed.
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) return false;
  Fd out = open_regular(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0700);
  if (!out) return false;
  std::string piece(kCopyPiece, '\0');
  for (;;) {
    ssize_t got = ::read(in.get(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (!write_all(out, std::string_view(piece.data(), static_cast<std::size_t>(got)))) return false;
  }
  return ::fchmod(out.get(), 0755) == 0 && ::fsync(out.get()) == 0 && out.close() == 0;
}

}  // namespace

fs::path swap_temporary_path(const fs::path& target, std::uint64_t now_secs) {
  fs::path temporary = target;
  temporary.replace_extension("update-" + std::to_string(now_secs) + ".tmp");
  return temporary;
}

std::optional<SwapFailure> swap_in_copy(const fs::path& source, const fs::path& target, const fs::path& temporary,
                                        std::optional<std::string_view> expected_sha256, const FileStepHook& hook) {
  auto abandon = [&](SwapFailure failure) {
    ::unlink(temporary.c_str());
    return failure;
  };
  observe(hook, "copy", temporary, false);
  bool copied = copy_executable(source, temporary);
  if (!copied) return abandon(SwapFailure::copy);
  observe(hook, "copy", temporary, true);
  if (expected_sha256 && !sha256_matches(sha256_update_file(temporary), *expected_sha256))
    return abandon(SwapFailure::digest);
  observe(hook, "rename", target, false);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(SwapFailure::rename);
  observe(hook, "rename", target, true);
  // The swap has happened: a failed flush of the folder only weakens power-loss
  // safety, and reporting a failure now would name the wrong build.
  observe(hook, "sync folder", target.parent_path(), false);
  (void)sync_folder(target.parent_path());
  observe(hook, "sync folder", target.parent_path(), true);
  return std::nullopt;
}

Status replace_launcher_exe(const fs::path& target, const fs::path& source, std::string_view expected_sha256,
                            std::uint64_t now_secs, const FileStepHook& hook) {
  auto failure = swap_in_copy(source, target, swap_temporary_path(target, now_secs), expected_sha256, hook);
  if (!failure) return {};
  switch (*failure) {
    case SwapFailure::copy: return fail("Не удалось записать обновление (нет места или доступа?)");
    case SwapFailure::digest: return fail("Записанный файл не совпал с обновлением");
    case SwapFailure::rename: break;
  }
  return fail("Не удалось заменить лаунчер — попробуй ещё раз");
}

}  // namespace orvane
