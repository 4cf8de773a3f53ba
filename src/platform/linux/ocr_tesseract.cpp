#include "platform/linux/ocr_tesseract.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <bit>
#include <filesystem>
#include <map>
#include <utility>

namespace orvane::platform {
namespace {

std::optional<std::string_view> tesseract_language(std::string_view tag) {
  if (tag == "en-US") return "eng";
  if (tag == "ru-RU") return "rus";
  return std::nullopt;
}

// The engines of this thread, by data folder and language. A failed start is
// remembered as none, so missing data is not searched for again and again.
using EngineKey = std::pair<std::string, std::string>;
thread_local std::map<EngineKey, std::unique_ptr<tesseract::TessBaseAPI>> thread_engines;

// Debian's Tesseract runs its networks on OpenMP teams of four threads.
// Beside other busy threads those teams spin and wait on each other: one crop
// took seconds instead of milliseconds. libgomp reads OMP_THREAD_LIMIT only as
// it loads, before main, so the limit is set through the runtime instead: no
// active parallel level on a recognising thread keeps each team to that one
// thread. Without an OpenMP runtime in the process there is nothing to limit.
void keep_recognition_on_this_thread() {
  thread_local bool limited = false;
  if (limited) return;
  limited = true;
  if (void* symbol = dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")) {
    std::bit_cast<void (*)(int)>(symbol)(0);
  }
}

// Tesseract's own "Error opening data file" line names only a path; its
// debug output goes nowhere.
tesseract::TessBaseAPI* engine_for(const std::optional<std::string>& data_path, std::string_view language) {
  EngineKey key{data_path.value_or(""), std::string(language)};
  auto found = thread_engines.find(key);
  if (found != thread_engines.end()) return found->second.get();

  std::unique_ptr<tesseract::TessBaseAPI> engine;
  // Look for the data first: Init would print its failure to stderr.
  std::string folder = data_path ? *data_path : "";
  bool present = data_path ? std::filesystem::is_regular_file(*data_path + "/" + key.second + ".traineddata") : true;
  if (present) {
    engine = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->Init(data_path ? folder.c_str() : nullptr, key.second.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
      engine.reset();
    } else {
      engine->SetVariable("debug_file", "/dev/null");
      engine->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    }
  }
  return thread_engines.emplace(std::move(key), std::move(engine)).first->second.get();
}

// Rec. 601 luma of each BGRA pixel.
std::vector<std::uint8_t> to_grey(std::span<const std::uint8_t> bgra) {
  std::vector<std::uint8_t> grey(bgra.size() / 4);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint8_t* p = bgra.data() + i * 4;
    grey[i] = static_cast<std::uint8_t>((114u * p[0] + 587u * p[1] + 299u * p[2] + 500u) / 1000u);
  }
  return grey;
}

struct Deadline {
  Clock* clock;
  std::chrono::steady_clock::time_point end;
  bool passed = false;

  std::chrono::steady_clock::time_point now() const {
    return clock ? clock->steady_now() : std::chrono::steady_clock::now();
  }
  // Tesseract asks between words; true cancels the recognition.
  static bool cancel(void* self, int) {
    auto* d = static_cast<Deadline*>(self);
    if (d->now() >= d->end) d->passed = true;
    return d->passed;
  }
};

std::vector<OcrWord> collect_words(tesseract::TessBaseAPI& engine) {
  std::vector<OcrWord> words;
  std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
  if (!it) return words;
  std::size_t line_start = 0;
  auto close_line = [&] {
    bool single = words.size() - line_start == 1;
    for (std::size_t i = line_start; i < words.size(); ++i) words[i].single_word_line = single;
    line_start = words.size();
  };
  do {
    if (it->Empty(tesseract::RIL_WORD)) continue;
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) close_line();
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
    if (!text || !*text.get()) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
    words.push_back({text.get(), static_cast<float>(left), static_cast<float>(top), static_cast<float>(right - left),
                     static_cast<float>(bottom - top), false});
  } while (it->Next(tesseract::RIL_WORD));
  close_line();
  return words;
}

class TesseractOcr final : public Ocr {
 public:
  explicit TesseractOcr(TesseractSettings settings) : settings_(std::move(settings)) {}

  bool language_available(std::string_view tag) override {
    auto language = tesseract_language(tag);
    return language && engine_for(settings_.data_path, *language) != nullptr;
  }

  OcrResult recognise_image(std::string_view tag, std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> bgra) override {
    if (!ocr_image_size_ok(width, height, bgra.size())) return std::unexpected(OcrError::ImageSize);
    auto language = tesseract_language(tag);
    tesseract::TessBaseAPI* engine = language ? engine_for(settings_.data_path, *language) : nullptr;
    if (!engine) return std::unexpected(OcrError::Unavailable);

    keep_recognition_on_this_thread();
    std::vector<std::uint8_t> grey = to_grey(bgra);
    engine->SetImage(grey.data(), static_cast<int>(width), static_cast<int>(height), 1, static_cast<int>(width));
    engine->SetSourceResolution(300);
    Deadline deadline{settings_.clock, {}};
    deadline.end = deadline.now() + settings_.deadline;
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &Deadline::cancel;
    monitor.cancel_this = &deadline;
    int status = engine->Recognize(&monitor);
    OcrResult result = deadline.passed ? OcrResult(std::unexpected(OcrError::TimedOut))
                       : status != 0   ? OcrResult(std::unexpected(OcrError::Failed))
                                       : OcrResult(collect_words(*engine));
    engine->Clear();  // the image and its results go; the engine stays for the next call
    return result;
  }

 private:
  TesseractSettings settings_;
};

}  // namespace

std::unique_ptr<Ocr> make_ocr() { return make_tesseract_ocr(); }

std::unique_ptr<Ocr> make_tesseract_ocr(TesseractSettings settings) {
  return std::make_unique<TesseractOcr>(std::move(settings));
}

}  // namespace orvane::platform
