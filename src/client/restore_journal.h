#pragma once
// Restore journals: what the launcher changed in a client file and where the
// copy of the file as it was lies. One record per journal file in the
// configuration folder, replaced whole when written:
//   realmlist-restore.json    the realm file
//   login-hints-restore.json  WTF/Config.wtf (the account-name hint)
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

inline constexpr std::string_view kRealmlistRestoreFile = "realmlist-restore.json";
inline constexpr std::string_view kLoginHintsRestoreFile = "login-hints-restore.json";

struct RealmlistRestore {
  fs::path file;                // canonical path of the client file the launcher changed
  fs::path backup;              // the copy taken before the first change, in the same folder
  std::string original_sha256;  // sha256_hex of the backup's content
  std::string written_sha256;   // sha256_hex of what the launcher last wrote into the file

  bool operator==(const RealmlistRestore&) const = default;
};

// The record from a journal's text: an object with all four keys (unknown
// keys ignored) or an array of the four values in order. A duplicate key, a
// missing key or a wrongly typed value is an error.
Result<RealmlistRestore> parse_realmlist_restore(std::string_view text);

// Compact JSON, keys file, backup, original_sha256, written_sha256. A path
// that is not valid UTF-8 cannot be a JSON string:
// "path contains invalid UTF-8 characters".
Result<std::string> realmlist_restore_to_json(const RealmlistRestore& record);

// The journal in the configuration folder (at most 64 KiB, links followed), or
// none when it is absent, unreadable or not a valid record.
std::optional<RealmlistRestore> read_realmlist_restore(const fs::path& config_dir);
std::optional<RealmlistRestore> read_login_hints_restore(const fs::path& config_dir);

// Fixed texts for failed file steps; the system's reason is dropped so that
// it never reaches the page.
template <class T>
Result<T> map_backup_copy_error(Result<T> copied) {  // copying the file to its backup
  if (!copied) return fail("backup failed");
  return copied;
}
template <class T>
Result<T> map_backup_read_error(Result<T> read_back) {  // reading the fresh backup for its digest
  if (!read_back) return fail("backup failed");
  return read_back;
}
template <class T>
Result<T> map_config_dir_error(Result<T> created) {  // creating the configuration folder chain
  if (!created) return fail("config dir unavailable");
  return created;
}

}  // namespace orvane
