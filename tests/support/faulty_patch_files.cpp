/*
 * The file operations pass through one function, which logs the operation, looks for a fault that
 * matches it and then performs the real work, replaces it or surrounds it. Faults are tried in the
 * order they were added and at most one acts on an operation. Digests take a separate path with
 * their own list of failing files. The crash actions end the process at once, so they belong in a
 * child process.
 */
#include "support/faulty_patch_files.h"

#include <unistd.h>

#include <fstream>
#include <memory>

namespace orvane::test {

std::string describe(const FileOp& op) {
  // Indexed by FileOp::Kind: the names must stay in the order of the enum.
  static const char* names[] = {"create_folders", "copy_file", "write_file", "sync_file",
                                "sync_folder",    "rename",    "remove_file", "remove_empty_folder"};
  std::string text = std::string(names[op.kind]) + " " + op.path;
  if (!op.to.empty()) text += " -> " + op.to;
  return text;
}

std::function<bool(const FileOp&)> nth_match(std::function<bool(const FileOp&)> match, int n) {
  // The count is shared, because std::function may be copied and the copies must go on counting
  // together.
  auto seen = std::make_shared<int>(0);
  // The && leaves operations that do not match uncounted. With n = 2 the first match compares 1
  // with 2, the second gives true, and a third compares 3 with 2 and gives false again.
  return [match = std::move(match), seen, n](const FileOp& op) { return match(op) && ++*seen == n; };
}

FaultyPatchFiles::FaultyPatchFiles(fs::path root, bool real_flushes, PatchFiles& real)
    : root_(std::move(root)), real_flushes_(real_flushes), real_(real) {}

void FaultyPatchFiles::add_fault(Match match, Action action, int error_number) {
  faults_.push_back(Fault{std::move(match), action, error_number});
}

void FaultyPatchFiles::add_fault_at(int step, Action action) {
  add_fault(nth_match([](const FileOp&) { return true; }, step), action);
}

void FaultyPatchFiles::add_hook(Match match, std::function<void()> first) {
  faults_.push_back(Fault{std::move(match), Action::hook, 0, std::move(first)});
}

std::vector<std::string> FaultyPatchFiles::described() const {
  std::vector<std::string> out;
  for (const FileOp& op : operations_) out.push_back(describe(op));
  return out;
}

std::string FaultyPatchFiles::relative(const fs::path& path) const {
  fs::path rel = path.lexically_relative(root_);
  // Paths outside the root, or with no relative form, are logged in full, so they can't be
  // mistaken for files inside it. The comparison is purely textual and does not resolve symbolic
  // links.
  return rel.empty() || rel.native().starts_with("..") ? path.string() : rel.generic_string();
}

Status FaultyPatchFiles::run(FileOp op, const std::function<Status()>& perform) {
  // Logged before the outcome is known, so failed and crashed operations count as steps too.
  operations_.push_back(op);
  Fault* fault = nullptr;
  // The search stops at the first fault that matches, so the matchers after it don't see this
  // operation. A counter from nth_match further down the list therefore does not advance for it.
  for (Fault& candidate : faults_)
    if (!candidate.fired && candidate.match(op)) {
      // Set before the action runs, so a hook that uses this same layer does not trigger itself
      // again.
      candidate.fired = true;
      fault = &candidate;
      break;
    }
  if (!fault) return perform();
  switch (fault->action) {
    case Action::fail: return fail("injected failure (os error " + std::to_string(fault->error_number) + ")");
    case Action::hook:
      // The hook must not add faults: `fault` points into the vector, which may move its elements
      // when it grows.
      fault->first();
      return perform();
    // _exit runs no destructors and flushes no stream buffers, which leaves the files as an abrupt
    // stop would.
    case Action::crash_before: ::_exit(kCrashExitCode);
    case Action::crash_after:
      (void)perform();
      ::_exit(kCrashExitCode);
    case Action::corrupt_copy: {
      // The copy's own status is returned, so the caller sees success and has to find the damage
      // by checking the content.
      Status done = perform();
      std::fstream file(root_ / op.to, std::ios::in | std::ios::out | std::ios::binary);
      char byte = 0;
      file.read(&byte, 1);
      // Goes back to the start, since the read moved the shared file position on by one.
      file.seekp(0);
      // XOR with a nonzero value changes whatever byte was there, 0x00 to 0x5a for example, and
      // the length stays the same. An empty file stays as it is, because the failed read blocks
      // the write.
      byte = static_cast<char>(byte ^ 0x5a);
      file.write(&byte, 1);
      return done;
    }
  }
  return perform();
}

Status FaultyPatchFiles::create_folders(const fs::path& folder) {
  return run({FileOp::create_folders, relative(folder), {}}, [&] { return real_.create_folders(folder); });
}
Status FaultyPatchFiles::copy_file(const fs::path& from, const fs::path& to) {
  return run({FileOp::copy_file, relative(from), relative(to)}, [&] { return real_.copy_file(from, to); });
}
Status FaultyPatchFiles::write_file(const fs::path& path, std::string_view bytes) {
  return run({FileOp::write_file, relative(path), {}}, [&] { return real_.write_file(path, bytes); });
}
Status FaultyPatchFiles::sync_file(const fs::path& path) {
  // A skipped flush reports success, and a fault can still match it.
  return run({FileOp::sync_file, relative(path), {}}, [&] { return real_flushes_ ? real_.sync_file(path) : Status{}; });
}
Status FaultyPatchFiles::sync_folder(const fs::path& folder) {
  return run({FileOp::sync_folder, relative(folder), {}}, [&] { return real_flushes_ ? real_.sync_folder(folder) : Status{}; });
}
Status FaultyPatchFiles::rename(const fs::path& from, const fs::path& to) {
  return run({FileOp::rename, relative(from), relative(to)}, [&] { return real_.rename(from, to); });
}
Status FaultyPatchFiles::remove_file(const fs::path& path) {
  return run({FileOp::remove_file, relative(path), {}}, [&] { return real_.remove_file(path); });
}
Status FaultyPatchFiles::remove_empty_folder(const fs::path& folder) {
  return run({FileOp::remove_empty_folder, relative(folder), {}}, [&] { return real_.remove_empty_folder(folder); });
}

Result<std::string> FaultyPatchFiles::digest(const fs::path& path) {
  // Both sides are normalized, so "a/./b" and "a/b" count as the same file.
  for (const auto& [unreadable, error_number] : unreadable_)
    if (path.lexically_normal() == unreadable.lexically_normal()) return fail("injected failure (os error " + std::to_string(error_number) + ")");
  return real_.digest(path);
}

}  // namespace orvane::test
