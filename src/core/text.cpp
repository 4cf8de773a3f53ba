/*
 * Scans UTF-8 strictly and converts ASCII case and hex byte by byte, independent of the locale.
 * The UTF-8 functions walk the text by the result of sequence_length: a positive length moves them
 * on, a negative one makes them stop or step over the bad bytes. decode_at does no checking of its
 * own and relies on that scan having accepted the sequence first.
 */
#include "core/text.h"

#include <cstdint>

namespace orvane {
namespace {

// Length of the valid UTF-8 sequence at `at`, or the negated count of bytes
// that form the maximal invalid prefix there (at least 1).
int sequence_length(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t b = byte(at);
  if (b < 0x80) return 1;
  int need;
  // These bounds apply to the second byte only. The narrowed cases refuse overlong forms (after E0
  // and F0), surrogates (after ED) and values above U+10FFFF (after F4). So ED A0 80 fails at its
  // second byte and gives -1.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b == 0xE0) need = 2, lo = 0xA0;
  else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
  else if (b == 0xED) need = 2, hi = 0x9F;
  else if (b == 0xF0) need = 3, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) need = 3;
  else if (b == 0xF4) need = 3, hi = 0x8F;
  else return -1;
  for (int k = 1; k <= need; ++k) {
    // At this point k bytes fit, so -k covers just those, whether the text ends or the next byte
    // is wrong. E2 82 41 gives -2, and the caller resumes at 41, which is a valid character again.
    if (at + k >= s.size()) return -k;
    std::uint8_t c = byte(at + k);
    bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return -k;
  }
  return need + 1;
}

// `len` must be a positive result of sequence_length for the same position. Each continuation byte
// adds six bits: E2 82 AC becomes 0x2000 | 0x80 | 0x2C = U+20AC. The cast through uint8_t keeps a
// signed char from being sign-extended.
char32_t decode_at(std::string_view s, std::size_t at, int len) {
  auto b = [&](int i) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[at + i])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    int len = sequence_length(bytes, i);
    if (len < 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    int len = sequence_length(bytes, i);
    if (len < 0) return std::nullopt;
    out.push_back(decode_at(bytes, i, len));
    i += static_cast<std::size_t>(len);
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    int len = sequence_length(bytes, i);
    if (len > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    } else {
      out.append("\xEF\xBF\xBD");
      // The length is at least 1 even for a bad byte, so the loop always advances.
      i += static_cast<std::size_t>(-len);
    }
  }
  return out;
}

// The result is a view into `text` and lives no longer than its buffer. Invalid bytes count as
// content and are kept.
std::string_view trim_unicode_ws(std::string_view text) {
  // Leading: walk forward over whole characters.
  std::size_t start = 0;
  while (start < text.size()) {
    int len = sequence_length(text, start);
    if (len < 0 || !is_unicode_white_space(decode_at(text, start, len))) break;
    start += static_cast<std::size_t>(len);
  }
  // Trailing: find the last character that is not white space.
  std::size_t end = start, i = start;
  while (i < text.size()) {
    int len = sequence_length(text, i);
    std::size_t step = static_cast<std::size_t>(len < 0 ? -len : len);
    // `end` moves past each character that is not white space, so inner spaces stay: for " a b "
    // it goes to 2, then 4, and the result is "a b". For text of white space alone it never leaves
    // `start`, giving an empty view.
    if (len < 0 || !is_unicode_white_space(decode_at(text, i, len))) end = i + step;
    i += step;
  }
  return text.substr(start, end - start);
}

namespace {
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Equal sizes also make the index into `b` valid below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading each byte as unsigned keeps the table index within 0 to 15 for bytes from 0x80 up.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0F]);
  }
  return out;
}

std::optional<std::string> decode_hex(std::string_view digits) {
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // An even count guarantees that digits[i + 1] exists. Empty text passes and yields an empty
  // string, not none.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int hi = value(digits[i]), lo = value(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high nibble: "4a" gives 4 * 16 + 10 = 74.
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

}  // namespace orvane
