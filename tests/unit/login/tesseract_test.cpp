// Text recognition with the real Tesseract and Debian's eng and rus data, on
// login forms rendered by tools/login_form_frames: the built-in recognisers
// read the labels at the reference sizes and at window sizes from the smallest
// to 1920 × 1080, find no form where there is none, and the words come back
// with their lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "login/login_recognition.h"
#include "platform/linux/ocr_tesseract.h"
#include "support/temp_dir.h"
#include "support/threads.h"

namespace orvane {
namespace {

using platform::OcrError;
using platform::OcrWord;

struct Frame {
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  FrameView view() const { return {width, height, pixels}; }
};

Frame load_frame(const std::string& language, std::uint64_t width, std::uint64_t height) {
  std::string path = std::string(ORVANE_LOGIN_FRAMES) + "/" + language + "-" + std::to_string(width) + "x" +
                     std::to_string(height) + ".bgra";
  std::ifstream in(path, std::ios::binary);
  Frame f{width, height, {std::istreambuf_iterator<char>(in), {}}};
  EXPECT_EQ(f.pixels.size(), width * height * 4) << path;
  return f;
}

// A part of a frame as its own image.
std::vector<std::uint8_t> crop(const Frame& f, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  std::vector<std::uint8_t> out;
  for (std::uint64_t row = y; row < y + h; ++row) {
    auto begin = f.pixels.begin() + static_cast<std::ptrdiff_t>((row * f.width + x) * 4);
    out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(w * 4));
  }
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

struct FormCase {
  const char* language;
  std::uint64_t width, height;
  std::uint64_t profile_width;  // 1276: the English form was built, 1028: the Russian one
};

TEST(TesseractRecognition, BuiltInFormsAreReadAtEverySize) {
  auto ocr = platform::make_tesseract_ocr();
  ASSERT_TRUE(ocr->language_available("en-US"));
  ASSERT_TRUE(ocr->language_available("ru-RU"));
  // Each form at its reference size and at common windows from the smallest
  // the game accepts; in most of the windows some English label is read only
  // from its smooth image.
  std::vector<FormCase> cases = {{"english", 1276, 717, 1276}, {"russian", 1028, 768, 1028}};
  for (auto [width, height] : {std::pair<std::uint64_t, std::uint64_t>{640, 400}, {720, 480}, {800, 600}, {960, 540},
                               {1680, 1050}, {1920, 1080}}) {
    cases.push_back({"english", width, height, 1276});
    cases.push_back({"russian", width, height, 1028});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    Frame frame = load_frame(c.language, c.width, c.height);
    auto profile = recognise_login_profile(frame.view(), std::nullopt, *ocr);
    EXPECT_TRUE(profile) << "not recognised";
    if (!profile) continue;
    EXPECT_EQ(profile->width, c.profile_width);
    EXPECT_TRUE(profile->exact_size);
    // The click lands on the account field, around the frame's centre column.
    auto click = match_login_profile(*profile, frame.view());
    ASSERT_TRUE(click);
    const Point reference = c.profile_width == 1276 ? Point{637, 377} : Point{513, 404};
    auto expected = map_point(reference, c.width, c.height, profile->width, profile->height, false);
    ASSERT_TRUE(expected);
    EXPECT_NEAR(click->x, expected->x, 2);
    EXPECT_NEAR(click->y, expected->y, 2);
  }
}

// The second reading of a label must not invent a form: the background alone
// is no form, and one form's labels are not the other's words, in the
// smallest window as in a large one.
TEST(TesseractRecognition, NoFormIsInventedWhereThereIsNone) {
  auto ocr = platform::make_tesseract_ocr();
  for (auto [width, height] : {std::pair<std::uint64_t, std::uint64_t>{640, 400}, {1920, 1080}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    Frame blank = load_frame("blank", width, height);
    EXPECT_FALSE(recognise_login_profile(blank.view(), std::nullopt, *ocr));
    Frame english = load_frame("english", width, height);
    Frame russian = load_frame("russian", width, height);
    EXPECT_FALSE(builtin_russian_profile(english.view(), *ocr));
    EXPECT_FALSE(builtin_english_profile(russian.view(), *ocr));
  }
}

TEST(TesseractRecognition, WordsComeWithTheirLines) {
  auto ocr = platform::make_tesseract_ocr();
  Frame frame = load_frame("english", 1276, 717);
  auto line = crop(frame, 534, 336, 204, 37);  // "Battle.net Account Name" with a margin
  auto words = ocr->recognise_image("en-US", 204, 37, line);
  ASSERT_TRUE(words);
  EXPECT_EQ(joined(platform::lowercase_ocr_words(*words)), "battle.net account name");
  for (const OcrWord& w : *words) {
    EXPECT_FALSE(w.single_word_line);
    EXPECT_GT(w.width, 0);
  }
  auto single = crop(frame, 588, 402, 98, 38);  // "Password"
  words = ocr->recognise_image("en-US", 98, 38, single);
  ASSERT_TRUE(words);
  ASSERT_EQ(words->size(), 1u);
  EXPECT_TRUE(words->front().single_word_line);
  EXPECT_EQ(platform::lowercase_ocr_words(*words).front(), "password");

  // A completed recognition of an empty picture is an empty list.
  std::vector<std::uint8_t> blank(200 * 50 * 4, 255);
  words = ocr->recognise_image("en-US", 200, 50, blank);
  ASSERT_TRUE(words);
  EXPECT_TRUE(words->empty());
}

TEST(TesseractRecognition, ImageSizeIsCheckedFirst) {
  auto ocr = platform::make_tesseract_ocr();
  std::vector<std::uint8_t> pixels(4097 * 10 * 4, 255);
  EXPECT_EQ(ocr->recognise_image("en-US", 0, 10, std::span(pixels).first(0)).error(), OcrError::ImageSize);
  EXPECT_EQ(ocr->recognise_image("en-US", 4097, 10, pixels).error(), OcrError::ImageSize);
  EXPECT_EQ(ocr->recognise_image("en-US", 10, 2161, std::span(pixels).first(10 * 2161 * 4)).error(), OcrError::ImageSize);
  EXPECT_EQ(ocr->recognise_image("en-US", 10, 10, std::span(pixels).first(10 * 10 * 4 - 1)).error(), OcrError::ImageSize);
  // Size comes before the language.
  EXPECT_EQ(ocr->recognise_image("xx-XX", 0, 10, std::span(pixels).first(0)).error(), OcrError::ImageSize);
}

TEST(TesseractRecognition, MissingLanguageDataIsUnavailable) {
  test::TempDir empty;
  auto ocr = platform::make_tesseract_ocr({.data_path = empty.path().string()});
  EXPECT_FALSE(ocr->language_available("en-US"));
  EXPECT_FALSE(ocr->language_available("ru-RU"));
  std::vector<std::uint8_t> pixels(100 * 40 * 4, 255);
  EXPECT_EQ(ocr->recognise_image("en-US", 100, 40, pixels).error(), OcrError::Unavailable);

  auto real = platform::make_tesseract_ocr();
  EXPECT_FALSE(real->language_available("de-DE"));
  EXPECT_EQ(real->recognise_image("de-DE", 100, 40, pixels).error(), OcrError::Unavailable);

  // Without any recogniser the built-in forms give nothing, and a held profile stays.
  Frame frame = load_frame("english", 1276, 717);
  EXPECT_FALSE(recognise_login_profile(frame.view(), std::nullopt, *ocr));
}

// A clock whose every reading is three seconds after the previous one: the
// first look at the deadline finds it passed.
class LeapingClock final : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() override { return {}; }
  std::chrono::steady_clock::time_point steady_now() override { return now_ += std::chrono::seconds(3); }
  void sleep_for(std::chrono::milliseconds) override {}

 private:
  std::chrono::steady_clock::time_point now_{};
};

TEST(TesseractRecognition, APassedDeadlineCancelsAsTimedOut) {
  LeapingClock clock;
  auto ocr = platform::make_tesseract_ocr({.clock = &clock});
  Frame frame = load_frame("english", 1276, 717);
  auto line = crop(frame, 534, 336, 204, 37);
  EXPECT_EQ(ocr->recognise_image("en-US", 204, 37, line).error(), OcrError::TimedOut);

  // The engine stays usable on the same thread.
  auto normal = platform::make_tesseract_ocr();
  EXPECT_TRUE(normal->recognise_image("en-US", 204, 37, line));
}

// Debian's Tesseract would start a team of OpenMP threads on the recognising
// thread (kept in a pool there until it ends); the recogniser keeps the work
// on the calling thread by itself, as the launcher runs it.
TEST(TesseractRecognition, RecognitionStaysOnTheCallingThread) {
  ASSERT_EQ(std::getenv("OMP_THREAD_LIMIT"), nullptr) << "the limit must not come from the environment here";
  auto ocr = platform::make_tesseract_ocr();
  Frame frame = load_frame("english", 1276, 717);
  auto line = crop(frame, 534, 336, 204, 37);
  std::size_t before = 0, after = 0;
  platform::OcrResult words;
  std::thread([&] {
    before = test::threads_of_this_process();
    words = ocr->recognise_image("en-US", 204, 37, line);
    after = test::threads_of_this_process();
  }).join();
  ASSERT_TRUE(words);
  EXPECT_EQ(joined(platform::lowercase_ocr_words(*words)), "battle.net account name");
  EXPECT_EQ(after, before);
}

TEST(OcrWords, LowerCasingFollowsFullUnicodeRules) {
  std::vector<OcrWord> words = {{"Battle.net"}, {"Account"}, {"Name"}};
  EXPECT_EQ(joined(platform::lowercase_ocr_words(words)), "battle.net account name");
  words = {{"ВХОД"}, {"Логин"}, {"İ"}};
  EXPECT_EQ(platform::lowercase_ocr_words(words), (std::vector<std::string>{"вход", "логин", "i\xCC\x87"}));
}

}  // namespace
}  // namespace orvane
