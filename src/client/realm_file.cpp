/*
 * Finds the client file that holds the server address, reads the address and builds the file's new
 * text. A locale folder's realmlist.wtf is preferred over Config.wtf, and the chosen path may not
 * contain links or leave the client folder. Reading and rewriting recognise a realm line by the
 * same parser but cut the text differently: reading at LF, rewriting at a bare CR too. The line
 * functions return views, so the text and the new line must outlive their results.
 */
#include "client/realm_file.h"

#include <algorithm>
#include <system_error>

#include "client/client_folder.h"
#include "client/client_names.h"
#include "core/files.h"
#include "core/text.h"

namespace orvane {
namespace {

// Compares whole path components, so /games/client2 is not inside /games/client, as a plain prefix
// test would say. Both paths must be canonical, since ".." is not resolved here.
bool is_inside(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end();
}

// Sorted because directory order is unspecified: when two locales hold a realmlist.wtf, the same
// one is chosen on each run. A folder that cannot be opened gives an empty list, which sends
// find_realm_file on to Config.wtf.
std::vector<std::string> locale_folders(const fs::path& data) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(data, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_locale_name(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The relative path as the error texts name it.
std::string join_names(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : "/") + name;
  return joined;
}

// A link whose target is missing counts as absent, and so does a path that cannot be examined.
bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Splits at the first white-space character; `rest` keeps everything after it.
bool take_field(std::string_view& text, std::string_view& field) {
  for (std::size_t i = 0; i < text.size();) {
    // Gathers the continuation bytes too, so that trim_unicode_ws judges a whole character and the
    // cut never falls inside one.
    std::size_t len = 1;
    while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
    std::string_view ch = text.substr(i, len);
    if (trim_unicode_ws(ch).empty()) {
      field = text.substr(0, i);
      text.remove_prefix(i + len);
      return true;
    }
    i += len;
  }
  field = text;
  text = {};
  return false;
}

// The value of one line when it is a realm line.
std::optional<std::string> realm_line_value(std::string_view line) {
  std::string_view rest = trim_unicode_ws(line);
  std::string_view first, second;
  if (!take_field(rest, first)) return std::nullopt;
  bool has_third = take_field(rest, second);
  if (!equals_ignoring_ascii_case(first, "set") || !equals_ignoring_ascii_case(second, "realmlist")) return std::nullopt;
  std::string_view value = has_third ? trim_unicode_ws(rest) : std::string_view{};
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return std::string(value);
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // Only a CR directly before an LF goes: "a\r\nb\r" gives "a" and "b\r".
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::vector<std::string_view> split_lines_at_any_end(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    // CR LF is skipped as one end, so "a\r\nb\rc" gives a, b and c with no empty line between
    // them.
    text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
  }
  return lines;
}

Result<fs::path> ensure_inside_client(const fs::path& client, std::initializer_list<std::string_view> components) {
  std::vector<std::string> names;
  fs::path path = client;
  for (std::string_view component : components) {
    bool last = names.size() + 1 == components.size();
    // Each name is looked up in the folder found so far, so the parent must already carry its
    // spelling from the disk.
    names.push_back(entry_name_on_disk(path, component, last ? EntryKind::file : EntryKind::folder));
    path /= names.back();
  }
  path = client;
  for (const std::string& name : names) {
    path /= name;
    // Each level is checked before fs::canonical resolves the path, because afterwards a link
    // could no longer be seen.
    if (TRY(is_link(path))) return fail(join_names(names) + " is a link");
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail("file not found");
  if (!is_inside(canonical, client) || !fs::is_regular_file(canonical, ec)) return fail("file outside client folder");
  return canonical;
}

Result<RealmFile> find_realm_file(const fs::path& client) {
  fs::path data = client_path(client, "Data", EntryKind::folder);
  for (const std::string& locale : locale_folders(data)) {
    // A locale without the file is passed over, but a file that exists and fails
    // ensure_inside_client ends the search with its error; no later locale is tried.
    if (!exists_following_links(client_path(data / locale, "realmlist.wtf", EntryKind::file))) continue;
    fs::path path = TRY(ensure_inside_client(client, {"Data", locale, "realmlist.wtf"}));
    return RealmFile{std::move(path), false};
  }
  fs::path wtf = client_path(client, "WTF", EntryKind::folder);
  if (exists_following_links(client_path(wtf, "Config.wtf", EntryKind::file))) {
    fs::path path = TRY(ensure_inside_client(client, {"WTF", "Config.wtf"}));
    return RealmFile{std::move(path), true};
  }
  return fail("realmlist.wtf not found");
}

Result<RealmAddress> read_realm_address(const fs::path& client) {
  RealmFile file = TRY(find_realm_file(client));
  std::string bytes = TRY(read_capped(file.path, kSmallFileCap));
  return RealmAddress{std::move(file), parse_realmlist(bytes)};
}

std::optional<std::string> parse_realmlist(std::string_view text) {
  for (std::string_view line : split_lines(text))
    if (auto value = realm_line_value(utf8_lossy(line))) return value;
  return std::nullopt;
}

std::optional<std::string_view> realmlist_line_filter(bool& replaced, std::string_view new_line, std::string_view line) {
  if (!parse_realmlist(line)) return line;
  if (replaced) return std::nullopt;
  replaced = true;
  return new_line;
}

ReplacedLines replace_realmlist_line(std::string_view text, std::string_view new_line) {
  ReplacedLines out;
  // The game ends a line at a bare CR too: a realm line hidden behind one is found and replaced.
  for (std::string_view line : split_lines_at_any_end(text))
    if (auto kept = realmlist_line_filter(out.replaced, new_line, line)) out.lines.push_back(*kept);
  return out;
}

std::string realmlist_line(std::string_view address, bool is_config) {
  if (is_config) return "SET realmList \"" + std::string(address) + "\"";
  return "set realmlist " + std::string(address);
}

// For the lines "foo", "set realmlist a" and "set realmlist b" with the address c, a locale file
// becomes "foo" and "set realmlist c". All line ends become CR LF, including those that were a
// bare LF or CR.
std::string rewrite_realm_text(std::string_view text, std::string_view address, bool is_config) {
  // Must stay alive until the loop below is done, because the kept lines hold a view of it.
  std::string new_line = realmlist_line(address, is_config);
  ReplacedLines kept = replace_realmlist_line(text, new_line);
  if (!kept.replaced) kept.lines.push_back(new_line);
  std::string out;
  for (std::string_view line : kept.lines) {
    out.append(line);
    out.append("\r\n");
  }
  return out;
}

}  // namespace orvane
