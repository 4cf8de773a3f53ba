#pragma once
// Text recognition of small prepared images: whether a language can be read
// at all, and the words of one BGRA image with their boxes. The login-form
// recognisers and the character-name reading use it on the automatic-login
// thread only.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

struct OcrWord {
  std::string text;  // UTF-8, as recognised
  float x = 0, y = 0, width = 0, height = 0;  // bounding box in image pixels
  bool single_word_line = false;  // the word's line holds exactly one word
};

enum class OcrError {
  Unavailable = 0,  // the language cannot be recognised here
  ImageSize = 1,    // empty or too large, or the buffer does not fit the size
  TimedOut = 2,     // recognition did not finish within its deadline and was cancelled
  Failed = 3,       // any other failure while handing over the image or reading the result
};

using OcrResult = std::expected<std::vector<OcrWord>, OcrError>;

// Safe to call from any thread at once: each thread recognises with engines
// of its own.
class Ocr {
 public:
  virtual ~Ocr() = default;
  // True when the language (a BCP-47 tag: "en-US", "ru-RU") can be recognised.
  virtual bool language_available(std::string_view tag) = 0;
  // The words of a width × height image of 4 bytes a pixel (blue, green, red,
  // ignored), rows top-down, in reading order. ImageSize unless 1 <= width <=
  // 4096, 1 <= height <= 2160 and the buffer holds exactly width × height × 4
  // bytes (checked before anything else). Nothing found is an empty list.
  virtual OcrResult recognise_image(std::string_view tag, std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> bgra) = 0;
};

// The recogniser of this system, for the process's Context.
std::unique_ptr<Ocr> make_ocr();

// Each word's text in lower case by the full Unicode rules, independent of
// the language, in the same order.
std::vector<std::string> lowercase_ocr_words(const std::vector<OcrWord>& words);

// The size rule of recognise_image, shared by every backend.
bool ocr_image_size_ok(std::uint32_t width, std::uint32_t height, std::size_t buffer_size);

}  // namespace orvane::platform
