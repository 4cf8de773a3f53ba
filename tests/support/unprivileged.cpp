#include "support/unprivileged.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <thread>

namespace orvane::test {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// Hands a folder and everything below it to the user (links themselves, not their targets).
void folder_owner_to(const std::filesystem::path& folder, uid_t user, gid_t group) {
  std::error_code ec;
  (void)::lchown(folder.c_str(), user, group);
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec))
    (void)::lchown(it->path().c_str(), user, group);
}

// The C library's set*id calls change every thread of the process; the bare
// system calls change the calling thread alone, which is what is wanted here.
bool become_nobody_on_this_thread() {
  return ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, kNoGroup, kNoGroup, kNoGroup) == 0 &&
         ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) == 0;
}

std::string answer_of(const std::function<std::string()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::string("threw: ") + e.what();
  }
}

}  // namespace

std::string run_unprivileged(const std::filesystem::path& folder, const std::function<std::string()>& body) {
  if (::geteuid() != 0) return answer_of(body);
  // The user must be able to reach the folder: every folder above it searchable by others.
  for (std::filesystem::path up = folder.parent_path(); !up.empty(); up = up.parent_path()) {
    struct stat st {};
    if (::stat(up.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0 && !up.filename().string().starts_with("orvane-test-"))
      return "an unprivileged user cannot reach " + up.string() + " (a TMPDIR of mode 0700?)";
    if (up == up.root_path()) break;
  }
  for (std::filesystem::path up = folder; !up.empty() && up != up.root_path(); up = up.parent_path())
    if (up.filename().string().starts_with("orvane-test-")) folder_owner_to(up, kNobody, kNoGroup);
  std::string answer;
  std::thread([&] { answer = become_nobody_on_this_thread() ? answer_of(body) : "no user switch"; }).join();
  // A change of user marks the whole process not dumpable, which would keep
  // the leak checker from inspecting it at exit.
  (void)::prctl(PR_SET_DUMPABLE, 1);
  return answer;
}

}  // namespace orvane::test
