#pragma once
// The relaunch into an installed update: the guards that decide whether it
// may happen, the marker relaunch.json that stops a relaunch loop, the new
// process's arguments, and starting it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "update/install.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::string_view kRelaunchMarkerName = "relaunch.json";
inline constexpr std::string_view kAfterUpdateArg = "--after-update";
inline constexpr std::string_view kRelaunchFailed = "Не удалось перезапустить лаунчер — закрой и открой его вручную";

// relaunch.json: the version a relaunch started and when (Unix seconds).
struct RelaunchMarker {
  std::string version;
  std::uint64_t at = 0;
  bool operator==(const RelaunchMarker&) const = default;
};

// What the relaunch decides by, gathered before anything is judged.
struct RelaunchFacts {
  std::string running_version;
  std::optional<std::string> after_update;  // this process's own after-update argument
  std::optional<UpdateState> state;
  std::optional<RelaunchMarker> marker;
  std::uint64_t now = 0;
};

// The version to relaunch into, or the refusal: no newer install, this
// process already is the relaunched one, or a relaunch into the same version
// started 0 to 599 s ago.
Result<std::string> relaunch_target(const RelaunchFacts& facts);

// The text after "--after-update=" in the first argument that starts so
// (program path included); none when no argument does.
std::optional<std::string> after_update_arg(const std::vector<std::string>& args);

// This process's arguments without the program name and without every
// argument that starts with "--after-update", in order.
std::vector<std::string> relaunch_args(const std::vector<std::string>& args);

// {"version":"0.3.0","at":1700000000}
std::string write_relaunch_marker(const RelaunchMarker& marker);
// relaunch.json of the updates folder; none when missing, unreadable or not the record.
std::optional<RelaunchMarker> read_relaunch_marker(const fs::path& updates_dir);
// Creates the updates folder and replaces relaunch.json atomically, holding
// the update lock. Failures: kUpdateBusy while another holder has the lock,
// "Не удалось записать отметку перезапуска".
Status save_relaunch_marker(const fs::path& updates_dir, const RelaunchMarker& marker);

// Starts `exe` with `args` directly (no shell), not waited for: it inherits
// the working folder, the environment and the three standard streams, and no
// other descriptor, and gets the core file size limit the launcher was given.
// Failure: kRelaunchFailed.
Status start_launcher(const fs::path& exe, const std::vector<std::string>& args);

}  // namespace orvane
