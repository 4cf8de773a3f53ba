#pragma once
// A launcher install for the update tests: an "installed" executable in its
// own folder, the updates folder, and signed update folders built on demand.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/digest.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "platform/process.h"
#include "update/install.h"

namespace orvane::test {

namespace fs = std::filesystem;

inline constexpr std::string_view kRunningVersion = "0.2.42";
inline constexpr std::string_view kNewVersion = "0.3.0";

// Creates or truncates the file with the bytes.
inline void overwrite(const fs::path& path, std::string_view bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return;
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

// The error text of a result, "<ok>" for a success (readable in failed expectations).
template <class T>
std::string error_text(const Result<T>& result) {
  return result ? std::string("<ok>") : result.error();
}

// Bytes this process has read through read(2) and its kin so far ("rchar" of /proc/self/io).
inline std::uint64_t bytes_read_by_this_process() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return 0;
}

// Writes orvane-update.json, its signature and the executable into `folder`.
inline fs::path write_update_folder(const fs::path& folder, std::string_view executable,
                                    std::string_view version = kNewVersion,
                                    std::string_view file = "orvane-kell-launcher") {
  fs::create_directories(folder);
  std::string description = R"({"schema":1,"product":"orvane-kell-launcher","version":")" + std::string(version) +
                            R"(","file":")" + std::string(file) + R"(","size":)" +
                            std::to_string(executable.size()) + R"(,"sha256":")" + sha256_hex(executable) + "\"}";
  auto put = [&](std::string_view name, std::string_view bytes) { overwrite(folder / name, bytes); };
  put("orvane-update.json", description);
  put("orvane-update.sig", sign_hex(description));
  put(file, executable);
  return folder;
}

inline bool is_executable_by_everyone(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0755;
}

// The process list as the relaunch asks it: a game runs when the test says so.
class GameCheck final : public platform::Processes {
 public:
  bool game_running = false;
  Result<std::unique_ptr<platform::ChildProcess>> start_client(const fs::path&, const fs::path&,
                                                               const std::map<std::string, std::string>&) override {
    return fail("no client in the update tests");
  }
  bool is_game_running() override { return game_running; }
};

class LauncherInstall {
 public:
  explicit LauncherInstall(std::string_view old_build = "old launcher build")
      : exe_(temp_.path() / "bin" / "orvane-kell-launcher") {
    fs::create_directories(exe_.parent_path());
    temp_.write("bin/orvane-kell-launcher", old_build);
    fs::permissions(exe_, fs::perms(0755));
  }

  // The launcher as an install sees it; the image defaults to the file itself.
  RunningLauncher launcher(const fs::path& image = {}) {
    return RunningLauncher{exe_, image.empty() ? exe_ : image, std::string(kRunningVersion), test_public_key(),
                           updates(), guard_.get()};
  }

  const fs::path& exe() const { return exe_; }
  fs::path updates() const { return temp_.path() / "data" / "updates"; }
  fs::path folder(std::string_view name) const { return temp_.path() / name; }
  const TempDir& temp() const { return temp_; }
  UpdateGuard& guard() { return *guard_; }
  // As after a restart of the launcher: no install or rollback held or done.
  void restart() { guard_ = std::make_unique<UpdateGuard>(); }

 private:
  TempDir temp_;
  fs::path exe_;
  std::unique_ptr<UpdateGuard> guard_ = std::make_unique<UpdateGuard>();
};

}  // namespace orvane::test
