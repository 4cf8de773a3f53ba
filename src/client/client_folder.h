#pragma once
// Recognising the game client folder the player picked, and remembering the
// one that passed in client.json.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "client/restore_journal.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::uintmax_t kMaxClientExeSize = 67'108'864;  // 64 MiB

// What a client folder holds.
struct ClientInfo {
  std::optional<std::string> exe;      // the executable's name as listed (WoW.exe stays WoW.exe)
  std::optional<std::string> version;  // "3.3.5.12340"
  std::optional<std::uint16_t> build;  // the version's fourth number
  bool compatible = false;             // exactly 3.3.5.12340
  std::optional<std::string> hint;     // no executable: "subfolder" or "nested"
};
Json client_info_to_json(const ClientInfo& info);

// Whether the remembered folder is still a usable client.
struct ClientState {
  std::optional<std::string> folder;  // exactly as stored in client.json
  std::optional<ClientInfo> info;
  std::optional<std::string> realmlist;
  std::optional<std::string> realmlist_file;
  std::optional<std::string> error;  // the first failure
};
Json client_state_to_json(const ClientState& state);

// The code for a path that names a file where a folder was expected (a saved
// folder later replaced by a file); the page gives the player its own sentence.
inline constexpr std::string_view kNotAFolder = "not a folder";

// Reads, never writes. Failures: "folder not found", kNotAFolder, "folder not
// readable", or the system's text when the executable cannot be read.
Result<ClientInfo> inspect_client_folder(const std::string& folder);

// The folder directly holds a regular file named wow.exe in any letter case.
bool folder_has_wow_exe(const fs::path& folder);

// The canonical path of an existing folder that is no link. Failures:
// "file not found", "client folder is a link", "folder not found".
Result<fs::path> check_client_dir(const fs::path& folder);

struct ClientExe {
  fs::path folder;  // canonical client folder
  fs::path exe;     // canonical Wow.exe, named as on disk
};
// The gate before the client is started or written: the folder passes
// check_client_dir and directly holds a compatible Wow.exe.
Result<ClientExe> resolve_client_exe(const fs::path& folder);

// Absent paths are equal to each other; present ones compare component by component.
bool paths_differ(const std::optional<fs::path>& a, const std::optional<fs::path>& b);

// The copy a change of `file` is undone from: the journal's backup while the
// journal still names this file and that copy exists, else a new copy of the
// file as it is now at `fresh`. Failures: "backup already exists", "backup failed"
// (with the system's reason in `reason`, when given, for the caller's log and its own words).
struct ChangeBackup {
  fs::path path;
  std::string original_sha256;
};
Result<ChangeBackup> backup_before_change(const std::optional<RealmlistRestore>& journal, const fs::path& file,
                                          const fs::path& fresh, std::string* reason = nullptr);

// The path's text for the page: bytes that are not UTF-8 become U+FFFD.
std::string path_to_string(const fs::path& path);

// Never fails: the failures land in `error`.
ClientState read_client_state(const fs::path& config_dir);

// Command detect_client: inspects the folder and, for a compatible client,
// remembers it in client.json.
Result<ClientInfo> detect_client(const Context& ctx, const std::string& folder);

// Command client_state. Failure: "config dir unavailable".
Result<ClientState> client_state(const Context& ctx);

}  // namespace orvane
