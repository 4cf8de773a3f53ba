// Login-form recognition with the real Tesseract on the frames rendered by
// tools/login_form_frames: the built-in recognisers on one frame (the slow
// path the automatic login runs at most every 2 s), each recognition call on
// its label image, a frame without the form, and matching the built profile
// on later frames. First on one thread, then on every core at once, each
// thread with its own engines as the launcher runs them. The first call of a
// thread starts its engines and is reported apart.
//
//   bench_recognition [runs=5]
//
// Goal: at most 300 ms per frame for the slow path.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "login/login_recognition.h"
#include "platform/linux/ocr_tesseract.h"

namespace {

using namespace orvane;
using Steady = std::chrono::steady_clock;

constexpr double kGoalMs = 300;

struct Frame {
  std::string name;
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  FrameView view() const { return {width, height, pixels}; }
};

Frame load_frame(const std::string& language, std::uint64_t width, std::uint64_t height) {
  std::string name = language + "-" + std::to_string(width) + "x" + std::to_string(height);
  std::ifstream in(std::string(ORVANE_LOGIN_FRAMES) + "/" + name + ".bgra", std::ios::binary);
  Frame f{name, width, height, {std::istreambuf_iterator<char>(in), {}}};
  if (f.pixels.size() != width * height * 4) {
    std::fprintf(stderr, "frame %s missing or short: build the login_frames target\n", name.c_str());
    std::exit(1);
  }
  return f;
}

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double maximum(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// The recogniser as the login form's recognisers call it, with the time of each call.
class TimedOcr final : public platform::Ocr {
 public:
  struct Call {
    std::string image;  // language and size
    double ms;
  };
  explicit TimedOcr(platform::Ocr& real) : real_(real) {}
  std::vector<Call> calls;

  bool language_available(std::string_view tag) override { return real_.language_available(tag); }
  platform::OcrResult recognise_image(std::string_view tag, std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t> bgra) override {
    auto start = Steady::now();
    auto result = real_.recognise_image(tag, width, height, bgra);
    calls.push_back({std::string(tag) + " " + std::to_string(width) + "×" + std::to_string(height), ms_since(start)});
    return result;
  }

 private:
  platform::Ocr& real_;
};

// One slow-path recognition of the frame; exits when the form is not found.
double recognise_once(const Frame& frame, platform::Ocr& ocr) {
  auto start = Steady::now();
  auto profile = recognise_login_profile(frame.view(), std::nullopt, ocr);
  double ms = ms_since(start);
  if (!profile) {
    std::fprintf(stderr, "%s: the form was not recognised\n", frame.name.c_str());
    std::exit(1);
  }
  return ms;
}

void single_thread(const std::vector<Frame>& frames, platform::Ocr& ocr, int runs) {
  std::printf("one thread, slow path per frame (median / max of %d, goal %.0f ms):\n", runs, kGoalMs);
  for (const Frame& frame : frames) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(recognise_once(frame, ocr));
    double m = median(times);
    std::printf("  %-18s %7.1f / %7.1f ms  %s\n", frame.name.c_str(), m, maximum(times), m <= kGoalMs ? "ok" : "OVER GOAL");
  }

  std::printf("one thread, each recognition call of the slow path (median of %d):\n", runs);
  for (const Frame& frame : frames) {
    TimedOcr timed(ocr);
    for (int i = 0; i < runs; ++i) recognise_once(frame, timed);
    std::size_t per_run = timed.calls.size() / static_cast<std::size_t>(runs);
    std::printf("  %s: %zu calls\n", frame.name.c_str(), per_run);
    for (std::size_t c = 0; c < per_run; ++c) {
      std::vector<double> times;
      for (std::size_t r = 0; r < static_cast<std::size_t>(runs); ++r) times.push_back(timed.calls[r * per_run + c].ms);
      std::printf("    %-20s %7.1f ms\n", timed.calls[c].image.c_str(), median(times));
    }
  }

  // Until the form shows, every recognition tries every first-label image of both forms.
  std::printf("a frame without the form, every image tried (median / max of %d):\n", runs);
  for (auto [width, height] : {std::pair<std::uint64_t, std::uint64_t>{640, 400}, {1920, 1080}}) {
    const Frame blank = load_frame("blank", width, height);
    TimedOcr timed(ocr);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      auto start = Steady::now();
      bool found = recognise_login_profile(blank.view(), std::nullopt, timed).has_value();
      times.push_back(ms_since(start));
      if (found) {
        std::fprintf(stderr, "%s: a form was recognised in the background\n", blank.name.c_str());
        std::exit(1);
      }
    }
    double m = median(times);
    std::printf("  %-18s %7.1f / %7.1f ms, %zu calls  %s\n", blank.name.c_str(), m, maximum(times),
                timed.calls.size() / static_cast<std::size_t>(runs), m <= kGoalMs ? "ok" : "OVER GOAL");
  }

  std::printf("matching the built profile on the same frame, no recognition (median of %d):\n", runs);
  for (const Frame& frame : frames) {
    auto profile = recognise_login_profile(frame.view(), std::nullopt, ocr);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      auto start = Steady::now();
      bool found = match_login_profile(*profile, frame.view()).has_value();
      times.push_back(ms_since(start));
      if (!found) std::exit(1);
    }
    std::printf("  %-18s %7.2f ms\n", frame.name.c_str(), median(times));
  }
}

// Every core recognises the frames at once, each thread with its own engines.
void all_cores(const std::vector<Frame>& frames, platform::Ocr& ocr, int runs) {
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::mutex lock;
  std::vector<double> starts, calls;
  std::vector<std::thread> pool;
  auto begin = Steady::now();
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const Frame& first = frames[t % frames.size()];
      double start = recognise_once(first, ocr);
      std::vector<double> mine;
      for (int i = 0; i < runs; ++i) mine.push_back(recognise_once(frames[(t + static_cast<unsigned>(i)) % frames.size()], ocr));
      std::lock_guard guard(lock);
      starts.push_back(start);
      calls.insert(calls.end(), mine.begin(), mine.end());
    });
  }
  for (auto& thread : pool) thread.join();
  double wall = ms_since(begin);
  double m = median(calls);
  std::printf("%u threads at once, slow path per frame over all frames:\n", threads);
  std::printf("  first call of a thread (engines start) median %7.1f ms\n", median(starts));
  std::printf("  later calls median %7.1f / max %7.1f ms  %s\n", m, maximum(calls), m <= kGoalMs ? "ok" : "OVER GOAL");
  std::printf("  %.1f frames a second in all\n", static_cast<double>(calls.size() + starts.size()) * 1000.0 / wall);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // Each form at its reference size and in the windows of the recognition tests.
  std::vector<Frame> frames = {load_frame("english", 1276, 717), load_frame("russian", 1028, 768)};
  for (auto [width, height] : {std::pair<std::uint64_t, std::uint64_t>{640, 400}, {720, 480}, {800, 600}, {960, 540},
                               {1680, 1050}, {1920, 1080}}) {
    frames.push_back(load_frame("english", width, height));
    frames.push_back(load_frame("russian", width, height));
  }
  auto ocr = platform::make_tesseract_ocr();

  auto start = Steady::now();
  recognise_once(frames.front(), *ocr);
  std::printf("engines started with the first recognition: %.1f ms\n", ms_since(start));
  single_thread(frames, *ocr, runs);
  all_cores(frames, *ocr, runs);
  return 0;
}
