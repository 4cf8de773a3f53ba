/*
 * Finds the on-disk spelling of a name given without regard to ASCII case. entry_name_on_disk
 * tries the exact name first and scans the folder only when that fails; client_path joins the
 * answer to the folder.
 */
#include "client/client_names.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

namespace orvane {
namespace {


bool has_kind(const fs::path& path, EntryKind kind) {
  std::error_code ec;
  switch (kind) {
    case EntryKind::any: return fs::exists(path, ec);
    case EntryKind::file: return fs::is_regular_file(path, ec);
    case EntryKind::folder: return fs::is_directory(path, ec);
  }
  return false;
}

// Sorted because directory iteration has no fixed order; the same folder then gives the same pick
// each time. A read error ends the scan and keeps the names found so far.
std::vector<std::string> matching_names(const fs::path& folder, std::string_view name) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (equals_ignoring_ascii_case(entry, name)) names.push_back(std::move(entry));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string entry_name_on_disk(const fs::path& folder, std::string_view name, EntryKind kind) {
  if (has_kind(folder / name, kind)) return std::string(name);
  std::vector<std::string> names = matching_names(folder, name);
  // Wanting the folder "Data" beside a file "DATA" and a folder "data" returns "data"; with the
  // file alone, "DATA" comes back.
  for (const std::string& candidate : names)
    if (has_kind(folder / candidate, kind)) return candidate;
  return names.empty() ? std::string(name) : names.front();
}

fs::path client_path(const fs::path& folder, std::string_view name, EntryKind kind) {
  return folder / entry_name_on_disk(folder, name, kind);
}

bool is_locale_name(std::string_view name) {
  auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  return name.size() == 4 && is_lower(name[0]) && is_lower(name[1]) && is_upper(name[2]) && is_upper(name[3]);
}

}  // namespace orvane
