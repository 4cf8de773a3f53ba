#pragma once
// Text helpers: UTF-8 validation and lossy decoding, Unicode white-space trim.
#include <string>
#include <string_view>

namespace orvane {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_unicode_ws(std::string_view text);

// Lower-case hexadecimal of the bytes, high nibble first.
std::string hex_lower(std::string_view bytes);

}  // namespace orvane
