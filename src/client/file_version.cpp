/*
 * Scans raw executable bytes for the version key, then for the fixed-info signature shortly after
 * it, and reads four 16-bit numbers at set offsets from that signature. A key without a usable
 * signature is passed over and the search goes on.
 */
#include "client/file_version.h"

#include <algorithm>
#include <functional>

namespace orvane {
namespace {

// The length is explicit because the text holds zero bytes: 15 characters of two bytes each make
// 30.
constexpr std::string_view kVersionKey{"V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0", 30};
constexpr std::string_view kFixedInfoSignature{"\xBD\x04\xEF\xFE", 4};
constexpr std::size_t kSignatureWindow = 64;

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  // Going through uint8_t keeps bytes of 0x80 and above from sign-extending. The caller must
  // ensure that at + 4 does not pass the end.
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])); };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

}  // namespace

std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view needle) {
  if (needle.empty() || needle.size() > haystack.size()) return std::nullopt;
  auto it = std::search(haystack.begin(), haystack.end(), std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
  if (it == haystack.end()) return std::nullopt;
  return static_cast<std::size_t>(it - haystack.begin());
}

std::optional<FileVersion> find_file_version(std::string_view bytes) {
  std::size_t position = 0;
  while (position < bytes.size()) {
    auto key = find_bytes(bytes.substr(position), kVersionKey);
    if (!key) return std::nullopt;
    std::size_t after_key = position + *key + kVersionKey.size();
    auto signature = find_bytes(bytes.substr(after_key, kSignatureWindow), kFixedInfoSignature);
    if (signature) {
      std::size_t at = after_key + *signature;
      // The two words end 16 bytes after the signature's start; a truncated file fails here
      // instead of being read past its end.
      if (at + 16 <= bytes.size()) {
        std::uint32_t ms = le32(bytes, at + 8), ls = le32(bytes, at + 12);
        // High half first: ms 0x00030003 and ls 0x00053034 give 3, 3, 5, 12340.
        return FileVersion{static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms & 0xFFFF),
                           static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls & 0xFFFF)};
      }
    }
    position = after_key;
  }
  return std::nullopt;
}

std::string version_text(const FileVersion& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
         std::to_string(version[3]);
}

}  // namespace orvane
