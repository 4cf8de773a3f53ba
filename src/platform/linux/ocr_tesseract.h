#pragma once
// Text recognition with Tesseract 5 and the language data Debian installs
// (tesseract-ocr-eng, tesseract-ocr-rus).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "platform/ocr.h"

namespace orvane::platform {

struct TesseractSettings {
  // Folder of the *.traineddata files; none: Tesseract's own default
  // (TESSDATA_PREFIX, else Debian's /usr/share/tesseract-ocr/5/tessdata).
  std::optional<std::string> data_path;
  // A recognition still running this long after it started is cancelled: TimedOut.
  std::chrono::milliseconds deadline{2000};
  Clock* clock = nullptr;  // the deadline's clock; none: the system's steady clock
};

// "en-US" reads with "eng", "ru-RU" with "rus"; other tags are Unavailable.
// Each thread keeps one engine per language for as long as it runs (engines
// are costly to start and are not shared between threads). The image goes to
// the engine as grey, converted here. Nothing recognised is logged or kept.
std::unique_ptr<Ocr> make_tesseract_ocr(TesseractSettings settings = {});

}  // namespace orvane::platform
