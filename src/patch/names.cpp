/*
 * Decides which patch paths are acceptable and finds the files they mean on disk. A path from a
 * description first goes through split_patch_path, which gives it forward slashes and refuses
 * unsafe parts; the resolvers then walk it below the client or the patch folder, matching names
 * without regard to case. path_kind reports links as links, and the resolvers rely on this to
 * refuse them.
 */
#include "patch/names.h"

#include <algorithm>
#include <system_error>

#include "core/files.h"

namespace orvane {
namespace {


bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
// Expects text already in lower case. The digits 1 to 3 are excluded, so "patch-3.mpq" is no
// acceptable archive name.
bool is_patch_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= '4' && c <= '9'); }

std::string with_forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The pieces are views into the text, which must outlive them. Empty pieces are kept: "a//b" gives
// "a", "" and "b", which is how split_patch_path notices doubled and trailing slashes.
std::vector<std::string_view> split_at_slash(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}


}  // namespace

// Compares whole components, so "/a/bc" is not inside "/a/b", and a folder is not inside itself.
// No links or ".." are resolved, so both paths should be canonical.
bool lies_inside(const fs::path& inner, const fs::path& folder) {
  auto [folder_end, inner_it] = std::mismatch(folder.begin(), folder.end(), inner.begin(), inner.end());
  return folder_end == folder.end() && inner_it != inner.end();
}

bool is_allowed_patch_name(std::string_view name) {
  // Prefix and suffix take 6 + 4 = 10 characters, so the length of 11 leaves exactly one letter,
  // at index 6: "patch-A.MPQ". Unlike is_patch_archive_path, this check is case-sensitive.
  if (name.starts_with("patch-") && name.ends_with(".MPQ") && name.size() >= 10)
    return name.size() == 11 && is_upper_letter(name[6]);
  std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view locale = name.substr(0, slash);
  if (std::find(kClientLocales.begin(), kClientLocales.end(), locale) == kClientLocales.end()) return false;
  std::string prefix = "patch-" + std::string(locale) + "-";
  std::string_view file = name.substr(slash + 1);
  return file.starts_with(prefix) && file.ends_with(".MPQ") && file.size() == prefix.size() + 5 &&
         is_upper_letter(file[prefix.size()]);
}

bool is_patch_archive_path(std::string_view path) {
  std::string folded = ascii_lower(with_forward_slashes(path));
  // "Data\Patch-4.MPQ" folds to "data/patch-4.mpq": 11 characters of prefix, the "4" at index 11
  // and 4 of suffix make 16.
  if (folded.starts_with("data/patch-") && folded.size() >= 15 && folded.ends_with(".mpq"))
    return folded.size() == 16 && is_patch_letter(folded[11]);
  return patch_path_locale(path).has_value();
}

// The result is the spelling from kClientLocales, not the one in the path, so it does not refer to
// the argument or to the local copy.
std::optional<std::string_view> patch_path_locale(std::string_view path) {
  std::string slashed = with_forward_slashes(path);
  std::vector<std::string_view> parts = split_at_slash(slashed);
  if (parts.size() != 3 || !equals_ignoring_ascii_case(parts[0], "data")) return std::nullopt;
  for (std::string_view code : kClientLocales) {
    if (!equals_ignoring_ascii_case(parts[1], code)) continue;
    std::string file = ascii_lower(parts[2]);
    std::string prefix = "patch-" + ascii_lower(code) + "-";
    if (file.size() == prefix.size() + 5 && file.starts_with(prefix) && is_patch_letter(file[prefix.size()]) &&
        file.ends_with(".mpq"))
      return code;
    return std::nullopt;
  }
  return std::nullopt;
}

// Returns the whole path, not its pieces, with backslashes turned into slashes and the letter case
// kept. Refusing ":" keeps out drive prefixes such as "C:", and "a\..\b" fails because the slashes
// are unified before the parts are tested.
std::optional<std::string> split_patch_path(std::string_view path) {
  if (path.empty() || path.size() > 260) return std::nullopt;
  if (path.find('\0') != std::string_view::npos || path.find(':') != std::string_view::npos) return std::nullopt;
  std::string slashed = with_forward_slashes(path);
  if (slashed.starts_with('/')) return std::nullopt;
  for (std::string_view part : split_at_slash(slashed))
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  return slashed;
}

// An exact name wins. Otherwise the smallest match in byte order is taken, so the answer does not
// depend on the order in which the folder is listed: of "patch-A.mpq" and "Patch-a.MPQ", a request
// for "patch-a.mpq" gets the latter. Without a match the exact path comes back, ready for a new
// file.
fs::path child_ignoring_case(const fs::path& folder, std::string_view name) {
  fs::path exact = folder / name;
  if (path_kind(exact) != PathKind::missing) return exact;
  std::optional<std::string> best;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (equals_ignoring_ascii_case(entry, name) && (!best || entry < *best)) best = entry;
  }
  return best ? folder / *best : exact;
}

// Only the last component of the path and its locale are used; the folders come from the client
// itself. Missing Data is an error, but a missing locale folder gives SkipTarget, since that
// language is not installed there.
Result<ClientTarget> resolve_client_target(const fs::path& client, std::string_view safe_path) {
  fs::path data = child_ignoring_case(client, "Data");
  switch (path_kind(data)) {
    case PathKind::missing: return fail("В папке клиента нет Data");
    case PathKind::folder: break;
    default: return fail("Папка Data клиента недоступна");
  }
  fs::path base = data;
  if (auto locale = patch_path_locale(safe_path)) {
    base = child_ignoring_case(data, *locale);
    switch (path_kind(base)) {
      case PathKind::link: return fail("Папка локали клиента — ссылка, установка отменена");
      case PathKind::folder: break;
      default: return ClientTarget{SkipTarget{}};
    }
  }
  std::vector<std::string_view> parts = rsplit_next(safe_path);
  if (parts.empty() || parts.front().empty()) return fail("Неверный путь патча");
  fs::path target = child_ignoring_case(base, parts.front());
  if (!path_exists(target)) return ClientTarget{target};
  if (path_kind(target) != PathKind::file) return fail("Файл клиента — ссылка или папка, установка отменена");
  return ClientTarget{target};
}

// The folder must be canonical, and the path must use forward slashes, as split_patch_path returns
// it. Links are refused at every component, before canonical would resolve them and hide that they
// were there.
Result<fs::path> resolve_patch_source(const fs::path& folder, std::string_view safe_path) {
  fs::path current = folder;
  for (std::string_view part : split_at_slash(safe_path)) {
    current = child_ignoring_case(current, part);
    PathKind kind = path_kind(current);
    if (kind == PathKind::missing) return fail("В папке патча не хватает файла");
    if (kind == PathKind::link) return fail("Файл патча — ссылка, установка отменена");
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(current, ec);
  if (ec) return fail("В папке патча не хватает файла");
  if (!lies_inside(canonical, folder) || path_kind(canonical) != PathKind::file) return fail("Файл патча вне папки патча");
  return canonical;
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Looks at the entry itself without following a link. A failed query has type none and counts as
// missing.
PathKind path_kind(const fs::path& path) {
  std::error_code ec;
  switch (fs::symlink_status(path, ec).type()) {
    case fs::file_type::none:
    case fs::file_type::not_found: return PathKind::missing;
    case fs::file_type::symlink: return PathKind::link;
    case fs::file_type::directory: return PathKind::folder;
    case fs::file_type::regular: return PathKind::file;
    default: return PathKind::other;
  }
}

std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) return std::nullopt;
  std::uint64_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

// Gives the pieces from last to first: "Data/patch-4.MPQ" becomes "patch-4.MPQ", "Data".
std::vector<std::string_view> rsplit_next(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t end = text.size();
  while (true) {
    // For "/a" the end reaches 0 after the first piece. Without the test, end - 1 would wrap to
    // the largest value, the search would find the same slash again and the loop would not end.
    std::size_t cut = end == 0 ? std::string_view::npos : text.find_last_of("/\\", end - 1);
    if (cut == std::string_view::npos) {
      parts.push_back(text.substr(0, end));
      return parts;
    }
    parts.push_back(text.substr(cut + 1, end - cut - 1));
    end = cut;
  }
}

// Counts UTF-8 code points, not bytes: continuation bytes stay with their first byte, so a
// character is not cut in half. Three characters of "Привет" take 6 bytes.
std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

// Replaces only the last extension, so names that differ in nothing else share one result:
// "patch-state.json" with "tmp" gives "patch-state.tmp".
fs::path with_extension(const fs::path& path, std::string_view extension) {
  fs::path out = path;
  out.replace_extension(extension);
  return out;
}

}  // namespace orvane
