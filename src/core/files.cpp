// The portable part of core/files.h.
#include "core/files.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace orvane {

Result<std::vector<fs::path>> list_folder_sorted(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return fail(os_error_text(ec.value()));
  for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  // The system lists entries in no particular order, so the sort is what makes walks repeatable.
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::optional<int> os_error_number(std::string_view text) {
  constexpr std::string_view marker = " (os error ";
  // The last marker counts, so a message that itself contains the marker does not hide the real
  // number.
  const std::size_t at = text.rfind(marker);
  if (at == std::string_view::npos || !text.ends_with(')')) return std::nullopt;
  // For "Permission denied (os error 13)" this leaves "13"; the final 1 subtracted is the closing
  // parenthesis.
  const std::string_view digits = text.substr(at + marker.size(), text.size() - at - marker.size() - 1);
  // from_chars would accept a leading minus, so the first character must be a digit.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Refuses a number too large for int, and digits followed by anything else, such as "13x".
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

bool is_atomic_write_temporary_name(std::string_view name) {
  const auto letter_or_digit = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  // The exact length comes first: 4 characters of prefix and 6 random ones, as in ".tmpa1B2c3".
  return name.size() == kAtomicTemporaryPrefix.size() + kAtomicTemporaryRandomLength &&
         name.starts_with(kAtomicTemporaryPrefix) &&
         std::ranges::all_of(name.substr(kAtomicTemporaryPrefix.size()), letter_or_digit);
}

}  // namespace orvane
