#pragma once
// Text helpers: UTF-8 validation and lossy decoding, Unicode white-space trim.
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

bool is_valid_utf8(std::string_view bytes);

// The code points of UTF-8 text, or none when the bytes are not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_unicode_ws(std::string_view text);

// ASCII-only case mapping: the client's file names and URL parts compare this
// way (non-ASCII bytes are left as they are).
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Lower-case hexadecimal of the bytes, high nibble first.
std::string hex_lower(std::string_view bytes);

// The bytes of hexadecimal text (either case), or none for an odd count of
// digits or any other character.
std::optional<std::string> decode_hex(std::string_view digits);

}  // namespace orvane
