#pragma once
// A recogniser that answers from a script and records what it was shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ocr.h"

namespace orvane::test {

class ScriptedOcr final : public platform::Ocr {
 public:
  std::deque<platform::OcrResult> answers;  // an empty script answers Failed
  std::set<std::string, std::less<>> unavailable;  // languages that cannot be recognised
  std::vector<std::string> tags;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  std::vector<std::vector<std::uint8_t>> images;

  bool language_available(std::string_view tag) override { return !unavailable.contains(tag); }
  platform::OcrResult recognise_image(std::string_view tag, std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t> bgra) override {
    EXPECT_TRUE(platform::ocr_image_size_ok(width, height, bgra.size()));
    tags.emplace_back(tag);
    sizes.emplace_back(width, height);
    images.emplace_back(bgra.begin(), bgra.end());
    if (answers.empty()) return std::unexpected(platform::OcrError::Failed);
    platform::OcrResult next = answers.front();
    answers.pop_front();
    return next;
  }
};

}  // namespace orvane::test
