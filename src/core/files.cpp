// The portable part of core/files.h.
#include "core/files.h"

#include <algorithm>
#include <system_error>

namespace orvane {

Result<std::vector<fs::path>> list_folder_sorted(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return fail(os_error_text(ec.value()));
  for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool is_atomic_write_temporary_name(std::string_view name) {
  const auto letter_or_digit = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  return name.size() == kAtomicTemporaryPrefix.size() + kAtomicTemporaryRandomLength &&
         name.starts_with(kAtomicTemporaryPrefix) &&
         std::ranges::all_of(name.substr(kAtomicTemporaryPrefix.size()), letter_or_digit);
}

}  // namespace orvane
