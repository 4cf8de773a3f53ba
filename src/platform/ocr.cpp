/*
 * Stateless helpers for text recognition: lowercasing the words and checking image sizes.
 */
#include "platform/ocr.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvane::platform {

std::vector<std::string> lowercase_ocr_words(const std::vector<OcrWord>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const OcrWord& word : words) {
    std::string lower;
    icu::UnicodeString::fromUTF8(word.text).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    out.push_back(std::move(lower));
  }
  return out;
}

bool ocr_image_size_ok(std::uint32_t width, std::uint32_t height, std::size_t buffer_size) {
  // Multiplied as size_t, after the bounds hold; 2 × 3 pixels need 24 bytes.
  return width >= 1 && width <= 4096 && height >= 1 && height <= 2160 &&
         buffer_size == std::size_t{width} * height * 4;
}

}  // namespace orvane::platform
