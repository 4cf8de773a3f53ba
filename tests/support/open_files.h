#pragma once
// The archive files this process holds open, for the tests of when the
// store's archives are closed.
#include <filesystem>
#include <system_error>

namespace orvane::test {

// The .MPQ files under `folder` that this process holds open.
inline int archives_open_in(const std::filesystem::path& folder) {
  int open = 0;
  for (const std::filesystem::directory_entry& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), error);
    open += !error && target.string().starts_with(folder.string() + "/") && target.extension() == ".MPQ";
  }
  return open;
}

}  // namespace orvane::test
