#pragma once
// A patch file layer over the real one that records every operation and can
// fail one, corrupt a copy, or stop the whole process right before or right
// after a chosen operation (for tests that run the operation in a forked child).
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "patch/patch_files.h"

namespace orvane::test {

namespace fs = std::filesystem;

struct FileOp {
  enum Kind { create_folders, copy_file, write_file, sync_file, sync_folder, rename, remove_file, remove_empty_folder };
  Kind kind;
  std::string path;  // relative to the layer's root when inside it
  std::string to;    // copy and rename only
};

std::string describe(const FileOp& op);

// True on the n-th operation (from 1) that `match` accepts.
std::function<bool(const FileOp&)> nth_match(std::function<bool(const FileOp&)> match, int n);

// The exit code of a process stopped by crash_before / crash_after.
inline constexpr int kCrashExitCode = 86;

class FaultyPatchFiles final : public PatchFiles {
 public:
  enum class Action { fail, corrupt_copy, crash_before, crash_after, hook };
  using Match = std::function<bool(const FileOp&)>;

  // With real_flushes false the flushes are recorded but not done: for tests
  // that stop the process (whose writes survive anyway) and want speed.
  explicit FaultyPatchFiles(fs::path root, bool real_flushes = true, PatchFiles& real = system_patch_files());

  // The first operation that matches gets the action (each fault fires once);
  // a failure carries the system error `error_number` (an I/O error when not given).
  void add_fault(Match match, Action action, int error_number = EIO);
  // The n-th operation (from 1) gets the action.
  void add_fault_at(int step, Action action);
  // Runs `first` right before the first operation that matches, which then
  // goes ahead as usual: for a change of the world between two steps (the
  // mode of a folder, say), met by the real file system.
  void add_hook(Match match, std::function<void()> first);

  // Digests of this path fail with the system error `error_number`, an I/O
  // error when not given (digests are reads: not recorded as operations).
  void fail_digest_of(fs::path path, int error_number = EIO) { unreadable_.emplace_back(std::move(path), error_number); }

  const std::vector<FileOp>& operations() const { return operations_; }
  std::vector<std::string> described() const;

  Status create_folders(const fs::path& folder) override;
  Status copy_file(const fs::path& from, const fs::path& to) override;
  Status write_file(const fs::path& path, std::string_view bytes) override;
  Status sync_file(const fs::path& path) override;
  Status sync_folder(const fs::path& folder) override;
  Status rename(const fs::path& from, const fs::path& to) override;
  Status remove_file(const fs::path& path) override;
  Status remove_empty_folder(const fs::path& folder) override;
  Result<std::string> digest(const fs::path& path) override;

 private:
  struct Fault {
    Match match;
    Action action;
    int error_number;
    std::function<void()> first = {};  // Action::hook only
    bool fired = false;
  };
  Status run(FileOp op, const std::function<Status()>& perform);
  std::string relative(const fs::path& path) const;

  fs::path root_;
  bool real_flushes_;
  PatchFiles& real_;
  std::vector<Fault> faults_;
  std::vector<FileOp> operations_;
  std::vector<std::pair<fs::path, int>> unreadable_;
};

}  // namespace orvane::test
