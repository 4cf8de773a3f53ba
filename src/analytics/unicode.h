#pragma once
// The Unicode facts the event rules and the report's redaction ask about,
// answered by ICU: code points of UTF-8 text, White_Space, letters and digits
// of any script, and the full lower-case mapping.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// One character of UTF-8 text and where its bytes lie. An invalid sequence
// counts as one U+FFFD.
struct CodePoint {
  char32_t code;
  std::size_t offset;
  std::size_t length;
};

std::vector<CodePoint> code_points(std::string_view text);
// The character starting at `offset` (which must be a character boundary).
CodePoint code_point_at(std::string_view text, std::size_t offset);

bool is_white_space(char32_t c);
// Alphabetic, or a decimal, letter or other number.
bool is_alphanumeric(char32_t c);
// The full lower-case form (one or more characters) as UTF-8.
std::string full_lower(char32_t c);

}  // namespace orvane
