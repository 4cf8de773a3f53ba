// POSIX implementation of update/update_lock.h.
#include <cerrno>
#include <system_error>

#include "core/open_posix.h"
#include "update/update_lock.h"

namespace orvane {
namespace {

constexpr std::string_view kNoDataAccess = "Нет доступа к папке данных лаунчера";

}  // namespace

Result<UpdateLock> UpdateLock::try_take(const fs::path& updates_dir, MakeFolder make) {
  std::error_code ec;
  if (make == MakeFolder::with_parents)
    fs::create_directories(updates_dir, ec);
  else
    fs::create_directory(updates_dir, ec);
  // With only_itself, a missing parent folder sets ec, so the take is refused here before any lock
  // file is opened.
  if (ec || !fs::is_directory(updates_dir, ec)) return fail(std::string(kNoDataAccess));
  const fs::path file = updates_dir / kUpdateLockName;
  Fd fd = open_locked(file.c_str(), 0600);
  // errno must still be the one open_locked left, so no call may come between; EWOULDBLOCK is how
  // a non-waiting flock reports another holder.
  if (!fd) return fail(std::string(errno == EWOULDBLOCK ? kUpdateBusy : kNoDataAccess));
  return UpdateLock(std::move(fd));
}

}  // namespace orvane
