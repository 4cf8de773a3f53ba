/*
 * Decides whether a folder holds the one supported game client, and remembers and reports the
 * chosen one. Detection inspects the folder, resolves the executable under stricter rules and only
 * then writes client.json. Reading the state starts from that saved folder and repeats the checks,
 * so a client moved or changed since then shows up as an error or as new info. No state is kept in
 * memory between calls. The path comparison and backup helpers serve code that changes the
 * client's files.
 */
#include "client/client_folder.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "client/client_names.h"
#include "client/file_version.h"
#include "client/realm_file.h"
#include "client/saved_client.h"
#include "core/client_files_lock.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"

namespace orvane {
namespace {

// All four parts must match: 3.3.5 with another build number is not compatible.
constexpr FileVersion kSupportedVersion{3, 3, 5, 12340};
constexpr std::size_t kNestedWalkLimit = 200;

bool is_wow_exe(const fs::path& entry) {
  std::error_code ec;
  // The type test follows links, so a link to a regular file counts here. A file that can't be
  // examined counts as no match.
  return equals_ignoring_ascii_case(entry.filename().string(), "wow.exe") && fs::is_regular_file(entry, ec);
}

std::optional<std::string> nested_or_subfolder_hint(const fs::path& folder) {
  // The root folder is its own parent, hence the inequality test. For "/games/wow/Data" with the
  // executable in "/games/wow" the answer is "subfolder", and it wins over "nested".
  if (folder.has_parent_path() && folder.parent_path() != folder && folder_has_wow_exe(folder.parent_path()))
    return "subfolder";
  auto entries = list_folder_sorted(folder);
  if (!entries) return std::nullopt;
  std::size_t counted = 0;
  for (const fs::path& entry : *entries) {
    // Files count toward the limit as well as folders: 200 entries are examined and the loop stops
    // at the 201st. This bounds the work, since each folder among them costs a listing of its own.
    if (counted++ == kNestedWalkLimit) break;
    std::error_code ec;
    if (fs::is_directory(entry, ec) && folder_has_wow_exe(entry)) return "nested";
  }
  return std::nullopt;
}

Result<ClientInfo> inspect_exe(const fs::path& exe) {
  ClientInfo info;
  info.exe = exe.filename().string();
  std::error_code ec;
  std::uintmax_t size = fs::file_size(exe, ec);
  if (ec) return fail(os_error_text(ec.value()));
  // Too large to read is not a failure: the caller still gets the file name, without version or
  // build.
  if (size > kMaxClientExeSize) return info;
  // The reader's buffer is sized by its cap: ask for the size the metadata
  // gave, and for the whole limit only when the file grew meanwhile.
  auto read = read_capped(exe, size);
  // Only growth beyond the first size is retried. A file that has meanwhile passed the whole limit
  // fails here, unlike one that was too large from the start.
  if (!read && read.error() == "file too large") read = read_capped(exe, kMaxClientExeSize);
  std::string bytes = TRY(std::move(read));
  if (auto version = find_file_version(bytes)) {
    info.version = version_text(*version);
    // The fourth part is the build, 12340 for the supported client.
    info.build = (*version)[3];
    info.compatible = *version == kSupportedVersion;
  }
  return info;
}

Json optional_json(const auto& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Json client_info_to_json(const ClientInfo& info) {
  Json json = Json::object();
  // An absent value is written as null, so the key is present either way.
  json["exe"] = optional_json(info.exe);
  json["version"] = optional_json(info.version);
  json["build"] = optional_json(info.build);
  json["compatible"] = info.compatible;
  json["hint"] = optional_json(info.hint);
  return json;
}

Json client_state_to_json(const ClientState& state) {
  Json json = Json::object();
  json["folder"] = optional_json(state.folder);
  json["info"] = state.info ? client_info_to_json(*state.info) : Json(nullptr);
  json["realmlist"] = optional_json(state.realmlist);
  json["realmlist_file"] = optional_json(state.realmlist_file);
  json["error"] = optional_json(state.error);
  return json;
}

bool folder_has_wow_exe(const fs::path& folder) {
  auto entries = list_folder_sorted(folder);
  // A folder that can't be listed answers false, the same as one without the executable.
  return entries && std::any_of(entries->begin(), entries->end(), is_wow_exe);
}

Result<ClientInfo> inspect_client_folder(const std::string& folder) {
  std::error_code ec;
  // Links are resolved here, not refused; check_client_dir is the stricter test.
  fs::path canonical = fs::canonical(fs::path(folder), ec);
  if (ec) return fail("folder not found");
  // The listing is made for its error alone, to tell a path that is a file from a folder that
  // can't be read.
  if (auto listed = list_folder_sorted(canonical); !listed)
    return fail(os_error_number(listed.error()) == ENOTDIR ? std::string(kNotAFolder) : std::string(kFolderNotReadable));
  // The same name the launch resolves (Wow.exe exactly, else the first match in
  // byte order): the version is read from the file that will be started.
  fs::path exe = client_path(canonical, "Wow.exe", EntryKind::file);
  if (is_wow_exe(exe)) return inspect_exe(exe);
  ClientInfo info;
  // Only reached without an executable in the folder itself; the hint tells whether the user
  // picked one level too deep or too high.
  info.hint = nested_or_subfolder_hint(canonical);
  return info;
}

Result<fs::path> check_client_dir(const fs::path& folder) {
  // Has to look at the path as given: canonical resolves links, so afterwards there would be none
  // left to see.
  if (TRY(is_link(folder))) return fail("client folder is a link");
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(canonical, ec)) return fail("folder not found");
  return canonical;
}

Result<ClientExe> resolve_client_exe(const fs::path& folder) {
  fs::path client = TRY(check_client_dir(folder));
  auto exe = ensure_inside_client(client, {"Wow.exe"});
  if (!exe) return fail(exe.error() == "file not found" ? "Wow.exe not found" : exe.error());
  // The resolved file must lie directly in the client folder. One that resolves to a "bin" folder
  // below it is refused too.
  if (paths_differ(exe->parent_path(), client)) return fail("Wow.exe outside client folder");
  ClientInfo info = TRY(inspect_client_folder(client.string()));
  // An executable without a readable version also ends here, reported as "unknown".
  if (!info.compatible) return fail("unsupported client version " + info.version.value_or("unknown"));
  return ClientExe{std::move(client), std::move(*exe)};
}

bool paths_differ(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
  if (!a || !b) return a.has_value() != b.has_value();
  // Compares the paths part by part without touching the disk: "/a//b" equals "/a/b", but names
  // differing in case, or a link and its target, count as different.
  return !std::equal(a->begin(), a->end(), b->begin(), b->end());
}

Result<ChangeBackup> backup_before_change(const std::optional<RealmlistRestore>& journal, const fs::path& file,
                                          const fs::path& fresh, std::string* reason) {
  std::error_code ec;
  // A backup recorded for this file is reused with its recorded digest. By now the file may
  // already hold an earlier change, and a new copy would preserve that instead of the original.
  if (journal && !paths_differ(journal->file, file) && fs::is_regular_file(journal->backup, ec))
    return ChangeBackup{journal->backup, journal->original_sha256};
  // The status is taken without following links, so even a dangling link under that name blocks
  // the copy.
  if (fs::exists(fs::symlink_status(fresh, ec))) return fail("backup already exists");
  Status copied = copy_file_synced(file, fresh, kSmallFileCap);
  // The raw error is saved first, because the mapping below may replace its text.
  if (!copied && reason) *reason = copied.error();
  TRY(map_backup_copy_error(std::move(copied)));
  // The digest is taken from the copy read back, so it describes what the backup really holds.
  auto bytes = read_capped(fresh, kSmallFileCap);
  if (!bytes && reason) *reason = bytes.error();
  return ChangeBackup{fresh, sha256_hex(TRY(map_backup_read_error(std::move(bytes))))};
}

std::string path_to_string(const fs::path& path) { return utf8_lossy(path.native()); }

ClientState read_client_state(const fs::path& config_dir) {
  ClientState state;
  auto saved = load_saved_client(config_dir);
  // Without a saved client the state stays empty and carries no error, which sets it apart from a
  // saved client that no longer works.
  if (!saved) return state;
  // Set before the checks so that an error is reported together with the folder it concerns. Later
  // failures likewise keep what was filled in before them.
  state.folder = saved->folder;
  auto client = check_client_dir(saved->folder);
  if (!client) {
    state.error = client.error();
    return state;
  }
  auto info = inspect_client_folder(client->string());
  if (!info) {
    state.error = info.error();
    return state;
  }
  state.info = *info;
  auto realm = read_realm_address(*client);
  if (!realm) {
    state.error = realm.error();
    return state;
  }
  state.realmlist = realm->address;
  state.realmlist_file = path_to_string(realm->file.path);
  return state;
}

Result<ClientInfo> detect_client(const Context& ctx, const std::string& folder) {
  ClientInfo info = TRY(inspect_client_folder(folder));
  // An unsupported or missing client is an answer, not an error: the info goes back with its hint,
  // and the previously saved folder stays as it was.
  if (!info.compatible) return info;
  fs::path config = TRY(app_config_dir(ctx));
  // Refuses what the inspection above lets through, such as a folder that is itself a link.
  ClientExe client = TRY(resolve_client_exe(folder));
  std::error_code ec;
  fs::create_directories(config, ec);
  if (ec) return fail("config dir unavailable");
  // The saved folder is the text the client is found by later: a name that
  // is not UTF-8 cannot be kept in JSON without changing it.
  if (!is_valid_utf8(client.folder.native())) return fail("path contains invalid UTF-8 characters");
  // Saves the canonical folder, not the text that was passed in.
  TRY(write_file_atomic(config / "client.json", saved_client_to_json({client.folder.string()})));
  return info;
}

Result<ClientState> client_state(const Context& ctx) {
  // Only a missing config folder fails the call; trouble with the client itself travels inside the
  // state.
  fs::path config = TRY(app_config_dir(ctx));
  return read_client_state(config);
}

}  // namespace orvane
