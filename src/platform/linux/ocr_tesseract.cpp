#include "platform/linux/ocr_tesseract.h"

// Tesseract's C interface, its library loaded on first use: Tesseract and the
// image libraries it needs stay out of the launcher's start, where the
// dynamic linker would load and relocate them for every run.
#include <tesseract/capi.h>
#include <tesseract/version.h>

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

// The functions of libtesseract this backend calls.
struct TesseractLibrary {
  void* handle = nullptr;
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  decltype(&TessBaseAPIInit2) init = nullptr;
  decltype(&TessBaseAPISetVariable) set_variable = nullptr;
  decltype(&TessBaseAPISetPageSegMode) set_page_seg_mode = nullptr;
  decltype(&TessBaseAPISetImage) set_image = nullptr;
  decltype(&TessBaseAPISetSourceResolution) set_source_resolution = nullptr;
  decltype(&TessBaseAPIRecognize) recognize = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessBaseAPIGetIterator) get_iterator = nullptr;
  decltype(&TessResultIteratorDelete) iterator_delete = nullptr;
  decltype(&TessResultIteratorGetPageIterator) page_iterator = nullptr;
  decltype(&TessResultIteratorGetUTF8Text) utf8_text = nullptr;
  decltype(&TessResultIteratorNext) next = nullptr;
  decltype(&TessPageIteratorIsAtBeginningOf) is_at_beginning_of = nullptr;
  decltype(&TessPageIteratorBoundingBox) bounding_box = nullptr;
  decltype(&TessDeleteText) delete_text = nullptr;
  decltype(&TessMonitorCreate) monitor_create = nullptr;
  decltype(&TessMonitorDelete) monitor_delete = nullptr;
  decltype(&TessMonitorSetCancelFunc) monitor_set_cancel = nullptr;
  decltype(&TessMonitorSetCancelThis) monitor_set_cancel_this = nullptr;
};

template <class Function>
bool bind_symbol(void* handle, Function& function, const char* name) {
  function = std::bit_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

// Loaded once, by the first caller; none when the library or a function is
// missing (recognition is then unavailable, as without language data).
const TesseractLibrary* tesseract_library() {
  static const TesseractLibrary* const library = []() -> const TesseractLibrary* {
    static TesseractLibrary lib;
    const std::string soname = "libtesseract.so." + std::to_string(TESSERACT_MAJOR_VERSION);
    lib.handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) return nullptr;
    void* h = lib.handle;
    const bool bound =
        bind_symbol(h, lib.create, "TessBaseAPICreate") &&
        bind_symbol(h, lib.destroy, "TessBaseAPIDelete") &&
        bind_symbol(h, lib.init, "TessBaseAPIInit2") &&
        bind_symbol(h, lib.set_variable, "TessBaseAPISetVariable") &&
        bind_symbol(h, lib.set_page_seg_mode, "TessBaseAPISetPageSegMode") &&
        bind_symbol(h, lib.set_image, "TessBaseAPISetImage") &&
        bind_symbol(h, lib.set_source_resolution, "TessBaseAPISetSourceResolution") &&
        bind_symbol(h, lib.recognize, "TessBaseAPIRecognize") &&
        bind_symbol(h, lib.clear, "TessBaseAPIClear") &&
        bind_symbol(h, lib.get_iterator, "TessBaseAPIGetIterator") &&
        bind_symbol(h, lib.iterator_delete, "TessResultIteratorDelete") &&
        bind_symbol(h, lib.page_iterator, "TessResultIteratorGetPageIterator") &&
        bind_symbol(h, lib.utf8_text, "TessResultIteratorGetUTF8Text") &&
        bind_symbol(h, lib.next, "TessResultIteratorNext") &&
        bind_symbol(h, lib.is_at_beginning_of, "TessPageIteratorIsAtBeginningOf") &&
        bind_symbol(h, lib.bounding_box, "TessPageIteratorBoundingBox") &&
        bind_symbol(h, lib.delete_text, "TessDeleteText") &&
        bind_symbol(h, lib.monitor_create, "TessMonitorCreate") &&
        bind_symbol(h, lib.monitor_delete, "TessMonitorDelete") &&
        bind_symbol(h, lib.monitor_set_cancel, "TessMonitorSetCancelFunc") &&
        bind_symbol(h, lib.monitor_set_cancel_this, "TessMonitorSetCancelThis");
    return bound ? &lib : nullptr;
  }();
  return library;
}

struct EngineDelete {
  void operator()(TessBaseAPI* engine) const { tesseract_library()->destroy(engine); }
};
using Engine = std::unique_ptr<TessBaseAPI, EngineDelete>;

// The engines of this thread, by data folder and language. A failed start is
// remembered as none, so missing data is not searched for again and again.
using EngineKey = std::pair<std::string, std::string>;
thread_local std::map<EngineKey, Engine> thread_engines;

// Debian's Tesseract runs its networks on OpenMP teams of four threads.
// Beside other busy threads those teams spin and wait on each other: one crop
// took seconds instead of milliseconds. libgomp reads OMP_THREAD_LIMIT only as
// it loads, so the limit is set through the runtime instead: no active
// parallel level on a recognising thread keeps each team to that one thread.
// The runtime comes with Tesseract's library; without one there is nothing to limit.
void keep_recognition_on_this_thread(const TesseractLibrary& lib) {
  thread_local bool limited = false;
  if (limited) return;
  limited = true;
  if (void* symbol = dlsym(lib.handle, "omp_set_max_active_levels")) {
    std::bit_cast<void (*)(int)>(symbol)(0);
  }
}

// Tesseract's own "Error opening data file" line names only a path; its
// debug output goes nowhere.
TessBaseAPI* engine_for(const TesseractLibrary& lib, const std::optional<std::string>& data_path,
                        std::string_view language) {
  EngineKey key{data_path.value_or(""), std::string(language)};
  auto found = thread_engines.find(key);
  if (found != thread_engines.end()) return found->second.get();

  Engine engine;
  // Look for the data first: Init would print its failure to stderr.
  std::string folder = data_path ? *data_path : "";
  bool present = data_path ? std::filesystem::is_regular_file(*data_path + "/" + key.second + ".traineddata") : true;
  if (present) {
    engine.reset(lib.create());
    if (engine && lib.init(engine.get(), data_path ? folder.c_str() : nullptr, key.second.c_str(),
                           tesseract::OEM_LSTM_ONLY) != 0) {
      engine.reset();
    } else if (engine) {
      lib.set_variable(engine.get(), "debug_file", "/dev/null");
      lib.set_page_seg_mode(engine.get(), tesseract::PSM_SINGLE_BLOCK);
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

std::vector<OcrWord> collect_words(const TesseractLibrary& lib, TessBaseAPI* engine) {
  std::vector<OcrWord> words;
  const std::unique_ptr<TessResultIterator, decltype(lib.iterator_delete)> it(lib.get_iterator(engine),
                                                                              lib.iterator_delete);
  if (!it) return words;
  const TessPageIterator* page = lib.page_iterator(it.get());
  std::size_t line_start = 0;
  auto close_line = [&] {
    bool single = words.size() - line_start == 1;
    for (std::size_t i = line_start; i < words.size(); ++i) words[i].single_word_line = single;
    line_start = words.size();
  };
  do {
    // No text at all: an empty element, no word at this place.
    const std::unique_ptr<char, decltype(lib.delete_text)> text(lib.utf8_text(it.get(), tesseract::RIL_WORD),
                                                                lib.delete_text);
    if (!text) continue;
    if (lib.is_at_beginning_of(page, tesseract::RIL_TEXTLINE)) close_line();
    if (!*text.get()) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    lib.bounding_box(page, tesseract::RIL_WORD, &left, &top, &right, &bottom);
    words.push_back({text.get(), static_cast<float>(left), static_cast<float>(top), static_cast<float>(right - left),
                     static_cast<float>(bottom - top), false});
  } while (lib.next(it.get(), tesseract::RIL_WORD));
  close_line();
  return words;
}

class TesseractOcr final : public Ocr {
 public:
  explicit TesseractOcr(TesseractSettings settings) : settings_(std::move(settings)) {}

  bool language_available(std::string_view tag) override {
    auto language = tesseract_language(tag);
    const TesseractLibrary* lib = language ? tesseract_library() : nullptr;
    return lib && engine_for(*lib, settings_.data_path, *language) != nullptr;
  }

  OcrResult recognise_image(std::string_view tag, std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> bgra) override {
    if (!ocr_image_size_ok(width, height, bgra.size())) return std::unexpected(OcrError::ImageSize);
    auto language = tesseract_language(tag);
    const TesseractLibrary* lib = language ? tesseract_library() : nullptr;
    TessBaseAPI* engine = lib ? engine_for(*lib, settings_.data_path, *language) : nullptr;
    if (!engine) return std::unexpected(OcrError::Unavailable);

    keep_recognition_on_this_thread(*lib);
    std::vector<std::uint8_t> grey = to_grey(bgra);
    lib->set_image(engine, grey.data(), static_cast<int>(width), static_cast<int>(height), 1, static_cast<int>(width));
    lib->set_source_resolution(engine, 300);
    Deadline deadline{settings_.clock, {}};
    deadline.end = deadline.now() + settings_.deadline;
    const std::unique_ptr<ETEXT_DESC, decltype(lib->monitor_delete)> monitor(lib->monitor_create(),
                                                                             lib->monitor_delete);
    if (!monitor) return std::unexpected(OcrError::Failed);
    lib->monitor_set_cancel(monitor.get(), &Deadline::cancel);
    lib->monitor_set_cancel_this(monitor.get(), &deadline);
    int status = lib->recognize(engine, monitor.get());
    OcrResult result = deadline.passed ? OcrResult(std::unexpected(OcrError::TimedOut))
                       : status != 0   ? OcrResult(std::unexpected(OcrError::Failed))
                                       : OcrResult(collect_words(*lib, engine));
    lib->clear(engine);  // the image and its results go; the engine stays for the next call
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
