/*
 * Puts ICU's UTF-8 macros and property functions behind plain functions that keep no state.
 * code_point_at decodes one character, and code_points walks a text by the lengths it returns.
 */
#include "analytics/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace orvane {

CodePoint code_point_at(std::string_view text, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(offset);
  const auto length = static_cast<std::int32_t>(text.size());
  UChar32 code = 0;
  // U8_NEXT reads the byte at i without a bounds check, so the offset must be below the text's
  // size. It moves i by at least one byte, even on an invalid sequence, where code turns negative;
  // this is why the loop in code_points ends.
  U8_NEXT(bytes, i, length, code);
  const auto end = static_cast<std::size_t>(i);
  return {code < 0 ? U'\uFFFD' : static_cast<char32_t>(code), offset, end - offset};
}

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> points;
  for (std::size_t at = 0; at < text.size();) {
    points.push_back(code_point_at(text, at));
    at += points.back().length;
  }
  return points;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphanumeric(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  // Numbers such as U+00BD, one half, are not alphabetic and are found by their category.
  const std::int8_t type = u_charType(code);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string full_lower(char32_t c) {
  UChar source[2] = {};
  std::int32_t source_length = 0;
  UBool error = false;
  U16_APPEND(source, source_length, 2, static_cast<UChar32>(c), error);
  UChar lower[8] = {};
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t lower_length = u_strToLower(lower, 8, source, source_length, "", &status);
  if (U_FAILURE(status) || error) return "\xEF\xBF\xBD";
  char bytes[32];
  std::int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(bytes, sizeof bytes, &written, lower, lower_length, &status);
  // A lone surrogate passes U16_APPEND as one unit and is refused only by this conversion.
  if (U_FAILURE(status)) return "\xEF\xBF\xBD";
  return std::string(bytes, static_cast<std::size_t>(written));
}

}  // namespace orvane
