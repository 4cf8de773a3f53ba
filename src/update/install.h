#pragma once
// Installing a verified update folder over the running launcher, and putting
// the kept previous build back. Both end in one swap of the executable
// (update/launcher_swap.h), so the file at the launcher's path is always the
// old build or the new one, whole and executable, never neither.
//
// One install or rollback at a time: both hold the process's UpdateGuard and
// the UpdateLock shared by every launcher process (update/update_lock.h) for
// their whole file work (a second caller meanwhile is refused with
// kUpdateBusy, and the start-up leftover clean-up skips its pass). Every
// temporary copy has a name of its own, which only its writer (or the
// clean-up, under the lock, once the writer is gone) removes. After one successful install
// the process refuses further installs over the same path until it is
// restarted: the build it runs is no longer the one at that path.
//
// Crash contract: stopped at any moment, the launcher's path holds the old or
// the new build. update-state.json is replaced atomically after the swap, so a
// crash between the two leaves the new build with the previous state file (or
// none): the rollback then offers the build before, or nothing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/signature.h"
#include "update/update_lock.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::string_view kUpdateStateName = "update-state.json";
inline constexpr std::string_view kUpdateAlreadyInstalled = "Обновление уже установлено — перезапусти лаунчер";

// The record of the last installed update, update-state.json in the updates folder.
struct UpdateState {
  std::string installed_version;
  std::string previous_version;
  std::string backup;         // full path of the kept copy of the replaced build
  std::string backup_sha256;  // lower-case hexadecimal
  std::uint64_t installed_at = 0;
  bool operator==(const UpdateState&) const = default;
};

// Serialises installs and rollbacks in one process and remembers which
// launcher paths this process has already installed over.
class UpdateGuard {
 public:
  // Held by an install or a rollback for its whole run; not owned when another one runs.
  std::unique_lock<std::mutex> try_hold() { return std::unique_lock(mutex_, std::try_to_lock); }
  // Both only while holding.
  bool installed_over(const fs::path& exe) const { return installed_.contains(exe); }
  void note_installed(const fs::path& exe) { installed_.insert(exe); }

 private:
  std::mutex mutex_;
  std::set<fs::path> installed_;
};

// The one guard of this process.
UpdateGuard& process_update_guard();

// What an install or a rollback works on.
struct RunningLauncher {
  fs::path exe;          // the launcher's path, as read once at start-up
  fs::path image;        // a readable name of the build this process runs (the kept copy comes from it)
  std::string version;   // the running version, e.g. 0.2.42
  PublicKey key;         // the key update descriptions are signed with
  fs::path updates_dir;  // where update-state.json and the kept copies live
  UpdateGuard* guard = nullptr;
};

// From the context, with the process's guard. Failures: "Не удалось найти
// файл лаунчера", "Нет доступа к папке данных лаунчера".
Result<RunningLauncher> running_launcher(const Context& ctx);

// One file operation of an install or a rollback, seen right before
// (done = false) and right after (done = true) it. Tests stop the process there.
struct FileStep {
  // "create folders", "copy", "copied part" (after each piece of a copy is
  // written), "rename", "sync folder", "write state", "remove state"
  std::string_view operation;
  const fs::path& path;
  bool done;
};
using FileStepHook = std::function<void(const FileStep&)>;

// Verifies the update folder, copies its executable beside the launcher
// (checking exactly the bytes copied against the signed digest), keeps a copy
// of the running build in the updates folder as "previous-<version>", renames
// the new build over the launcher's path and writes update-state.json; then
// removes the kept copies of earlier builds, so only the one the state names
// stays. Answers the new state or
// the player's text; on every failure the launcher's path holds the old build
// (or, when even the swap back failed, the answer says so).
// Takes the UpdateLock after the folder has been verified, unless the caller
// already holds it (`held`: the online update, which stages under it).
Result<UpdateState> apply_update(const RunningLauncher& launcher, const fs::path& update_folder, std::uint64_t now,
                                 const FileStepHook& hook = {}, const UpdateLock* held = nullptr);

// Puts the kept copy named by update-state.json back (it must lie in the
// updates folder, be a regular file and match its recorded digest), then
// removes update-state.json. Answers the restored version.
Result<std::string> rollback_update(const RunningLauncher& launcher, std::uint64_t now,
                                    const FileStepHook& hook = {});

// update-state.json of the folder; none when missing, a link, a folder, over
// 64 KiB or not the record (all five keys required, a repeated key rejects it).
std::optional<UpdateState> read_update_state(const fs::path& updates_dir);

// The file's bytes: two-space indent, no line break after the closing brace.
std::string serialize_update_state_pretty(const UpdateState& state);
// Compact, keys in the same order: the command answer.
std::string serialize_update_state(const UpdateState& state);
// The command answer: the record as a JSON object, keys in the same order.
Json update_state_response(const UpdateState& state);

// Creates or truncates the file and writes all bytes; the system's error text on failure.
Status write_owned_path(const fs::path& path, std::string_view bytes);

// Which entries of a matching name remove_named_entries removes.
enum class EntryKinds {
  all_but_links,  // names only the launcher makes: a folder of such a name is tried, stays and counts
  plain_files,    // regular files alone; anything else stays and does not count
};

// Removes the folder's entries whose names (as text) `matches` accepts, each
// as a file; links are never followed, removed or counted. Answers how many
// matching entries remain that should have gone (a folder that cannot be
// listed counts nothing, a walk that stops early counts one).
std::size_t remove_named_entries(const fs::path& folder, const std::function<bool(const std::string&)>& matches,
                                 EntryKinds kinds);

}  // namespace orvane
