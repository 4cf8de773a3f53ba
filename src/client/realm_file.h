#pragma once
// The client's realm file: which file holds the realm address
// (Data/<locale>/realmlist.wtf, else WTF/Config.wtf), what is set there, and
// how the file is rewritten for a new address. Nothing here writes.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvane {

namespace fs = std::filesystem;

struct RealmFile {
  fs::path path;           // canonical
  bool is_config = false;  // WTF/Config.wtf rather than a locale realmlist.wtf
};

struct RealmAddress {
  RealmFile file;
  std::optional<std::string> address;  // absent when the file has no realm line
};

// The realm file of a canonical client folder. Failures: "realmlist.wtf not
// found", and those of ensure_inside_client for the chosen file.
Result<RealmFile> find_realm_file(const fs::path& client);

// The canonical path of the regular file the components name inside the
// client folder, each component found ignoring letter case. Failures: "file
// not found", "<components joined by /> is a link", "file outside client folder".
Result<fs::path> ensure_inside_client(const fs::path& client, std::initializer_list<std::string_view> components);

// find_realm_file, then the file (at most 64 KiB) read and parsed.
Result<RealmAddress> read_realm_address(const fs::path& client);

// The address of the first realm line ("set realmlist <value>"), or none. The
// bytes may be any encoding: each line is decoded as UTF-8 (invalid sequences
// replaced) only to be parsed, so the address is always valid UTF-8.
std::optional<std::string> parse_realmlist(std::string_view text);

// The line to keep for one old line: the old line, the new line in place of
// the first realm line (setting `replaced`), or none for a later realm line.
std::optional<std::string_view> realmlist_line_filter(bool& replaced, std::string_view new_line, std::string_view line);

struct ReplacedLines {
  std::vector<std::string_view> lines;
  bool replaced = false;
};
// The lines of a rewrite (split_lines_at_any_end), the first realm line
// replaced, later ones dropped, every other line byte for byte.
ReplacedLines replace_realmlist_line(std::string_view text, std::string_view new_line);

// "set realmlist <address>" for a locale file, SET realmList "<address>" for Config.wtf.
std::string realmlist_line(std::string_view address, bool is_config);

// The whole new text: the kept lines byte for byte (whatever their
// encoding), the new line in place of the first realm line or appended, each
// ended by CR LF.
std::string rewrite_realm_text(std::string_view text, std::string_view address, bool is_config);

// The text cut into lines at LF, a CR before the LF dropped; no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// The text cut into lines at every line end the game knows (CR LF, LF, or a
// bare CR), as a rewrite sees it; no empty last line.
std::vector<std::string_view> split_lines_at_any_end(std::string_view text);

}  // namespace orvane
