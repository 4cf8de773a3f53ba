// window.json bytes, and where a saved window goes at the next start.
#include "app/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <fstream>
#include <limits>

#include "support/forked.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using platform::Monitor;

// Saved lists width and height first, while the file starts with x and y. Sizes always carry a
// fraction or an exponent, so 1180 becomes 1180.0 and 1e21 becomes 1e+21; positions are plain
// integers, tested at both ends of the 32-bit range.
TEST(WindowJson, GoldenBytes) {
  struct Case {
    Saved saved;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {{1180, 720, 370, 180}, R"({"x":370,"y":180,"width":1180.0,"height":720.0})"},
      {{1698.6666666666667, 600.5, -1500, -2147483648}, R"({"x":-1500,"y":-2147483648,"width":1698.6666666666667,"height":600.5})"},
      {{0.1, 1e21, 2147483647, 0}, R"({"x":2147483647,"y":0,"width":0.1,"height":1e+21})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_window_state(c.saved), c.bytes);
    auto back = read_window_state(c.bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->x, c.saved.x);
    EXPECT_EQ(back->y, c.saved.y);
    // Compared exactly and not with a tolerance: the digits written must bring back the very same
    // double.
    EXPECT_EQ(back->width, c.saved.width);
    EXPECT_EQ(back->height, c.saved.height);
  }
}

TEST(WindowJson, ReaderAcceptsAndRefuses) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Key order, surrounding spaces and unknown keys do not matter, but a missing or repeated key
  // does. Positions must be integers that fit 32 bits, so 2147483648, one above the largest, is
  // refused, as is 1.5.
  const std::vector<Case> cases = {
      {R"({"x":1,"y":2,"width":900,"height":600})", true},  // integers are numbers too
      {R"({"height":600.0,"width":900.0,"y":2,"x":1,"extra":[1]})", true},
      {R"( {"x":1,"y":2,"width":900.0,"height":600.0} )", true},
      {R"({"x":1,"y":2,"width":900.0})", false},  // missing height
      {R"({"x":1,"x":1,"y":2,"width":900.0,"height":600.0})", false},  // duplicate key
      {R"({"x":1.5,"y":2,"width":900.0,"height":600.0})", false},
      {R"({"x":2147483648,"y":2,"width":900.0,"height":600.0})", false},
      {R"({"x":1,"y":2,"width":"900","height":600.0})", false},
      {R"({"x":1,"y":2,"width":900.0,"height":600.0}x)", false},  // trailing text
      {R"([1,2,900.0,600.0])", true},                              // the record's array form
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_window_state(c.text).has_value(), c.ok) << c.text;
}

TEST(WindowRestore, Table) {
  // A monitor is scale, x, y, width, height in physical pixels. Saved and Placement are width,
  // height, x, y, with the size logical and the position physical.
  const Monitor full_hd{1, 0, 0, 1920, 1040};
  struct Case {
    const char* name;
    Saved saved;
    std::vector<Monitor> monitors;
    std::optional<Placement> expected;
  };
  // A window needs 120 of its width on a monitor: at x -1060 a width of 1180 leaves 120, at -1061
  // only 119. Its top 24 rows must be inside too, so y 1016 just passes (1016 + 24 = 1040). The
  // size is then held between 900 × 600 and the monitor less 8, and the position pulled in: 1920 -
  // 1180 = 740 and 1040 - 720 = 320.
  const std::vector<Case> cases = {
      {"fits as saved", {1180, 720, 100, 50}, {full_hd}, Placement{1180, 720, 100, 50}},
      {"off-screen left", {1180, 720, -1500, 100}, {full_hd}, std::nullopt},
      {"overlap of exactly 120 counts", {1180, 720, -1060, 100}, {full_hd}, Placement{1180, 720, 0, 100}},
      {"overlap of 119 does not", {1180, 720, -1061, 100}, {full_hd}, std::nullopt},
      {"title strip above the work area", {1180, 720, 100, -24}, {full_hd}, std::nullopt},
      {"title strip of 24 inside", {1180, 720, 100, 1016}, {full_hd}, Placement{1180, 720, 100, 320}},
      {"tiny: width 99 unusable", {99, 720, 0, 0}, {full_hd}, std::nullopt},
      {"width 100 usable, grown to 900 (scale 2)", {100, 100, 0, 0}, {{2, 0, 0, 3840, 2080}}, Placement{900, 600, 0, 0}},
      {"width 100 at scale 1 overlaps less than 120", {100, 100, 0, 0}, {full_hd}, std::nullopt},
      {"width 20000 usable", {20000, 720, 0, 0}, {full_hd}, Placement{1912, 720, 0, 0}},
      {"huge: width 20001 unusable", {20001, 720, 0, 0}, {full_hd}, std::nullopt},
      {"NaN width unusable", {std::nan(""), 720, 0, 0}, {full_hd}, std::nullopt},
      {"width 3000 on 1920", {3000, 720, 0, 0}, {full_hd}, Placement{1912, 720, 0, 0}},
      {"width 500 becomes 900", {500, 720, 0, 0}, {full_hd}, Placement{900, 720, 0, 0}},
      {"taskbar: height limited to 1032", {1180, 1072, 0, 0}, {full_hd}, Placement{1180, 1032, 0, 0}},
      {"scale 1.5", {3000, 720, 500, 0}, {{1.5, 0, 0, 2560, 1400}}, Placement{2560 / 1.5 - 8, 720, 12, 0}},
      {"no monitors", {1180, 720, 0, 0}, {}, std::nullopt},
      {"zero-sized and zero-scale monitors are skipped", {1180, 720, 0, 0},
       {{1, 0, 0, 0, 1040}, {0, 0, 0, 1920, 1040}}, std::nullopt},
      {"tie: the later monitor wins", {1180, 720, 1800, 0},
       {{1, 0, 0, 1920, 1040}, {1, 1920, 0, 1920, 1040}}, Placement{1180, 720, 1920, 0}},
      {"larger overlap wins over later", {1180, 720, 1000, 0},
       {{1, 0, 0, 1920, 1040}, {1, 1920, 0, 1920, 1040}}, Placement{1180, 720, 740, 0}},
      {"pulled back onto the right edge", {1180, 720, 1700, 900}, {full_hd}, Placement{1180, 720, 740, 320}},
  };
  for (const Case& c : cases) {
    auto got = plan_restore(c.saved, c.monitors);
    // Has to stop the test on a mismatch, because the lines below read both optionals. When both
    // are empty there is nothing more to compare.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) continue;
    // Sizes may come from a division such as 2560 / 1.5, so they are compared with the small
    // tolerance for doubles. Positions are whole pixels and must match exactly.
    EXPECT_DOUBLE_EQ(got->width, c.expected->width) << c.name;
    EXPECT_DOUBLE_EQ(got->height, c.expected->height) << c.name;
    EXPECT_EQ(got->x, c.expected->x) << c.name;
    EXPECT_EQ(got->y, c.expected->y) << c.name;
  }
}

TEST(WindowRestore, Scale15PositionUsesNearestOfTheScaledWidth) {
  // 2560 / 1.5 - 8 = 1698.666..., scaled back 2547.99... -> nearest 2548.
  auto got = plan_restore({5000, 700, 100, 0}, {{1.5, 0, 0, 2560, 1400}});
  ASSERT_TRUE(got);
  EXPECT_NEAR(got->width, 1698.6667, 1e-3);
  // Cutting off the fraction would give 2547 and an x of 13, one pixel off. The nearest whole
  // width, 2548, puts the right edge exactly on 2560.
  EXPECT_EQ(got->x, 2560 - 2548);
}

TEST(WindowFit, OnlyAChangedSizeIsReported) {
  const Monitor full_hd{1, 0, 0, 1920, 1040};
  // 1180 × 720 is within 1912 × 1032, so there is no new size and the caller has nothing to
  // request.
  EXPECT_FALSE(plan_fit(full_hd, {1180, 720}));
  auto small_screen = plan_fit({1, 0, 0, 1024, 700}, {1180, 720});
  ASSERT_TRUE(small_screen);
  EXPECT_DOUBLE_EQ(small_screen->width, 1016);
  EXPECT_DOUBLE_EQ(small_screen->height, 692);
  // Less 8, this monitor would give 792 × 492. The minimum of 900 × 600 wins, even though the
  // window is then larger than the screen.
  auto tiny_screen = plan_fit({1, 0, 0, 800, 500}, {1180, 720});
  ASSERT_TRUE(tiny_screen);  // never below the minimum size
  EXPECT_DOUBLE_EQ(tiny_screen->width, 900);
  EXPECT_DOUBLE_EQ(tiny_screen->height, 600);
}

TEST(WindowSave, WritesOnlyWhatWasRecorded) {
  test::TempDir dir;
  WindowGeometryCell cell;
  save_window_state(cell, dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "window.json")) << "nothing recorded, nothing written";

  *cell.lock() = WindowGeometry{1280, 800, 40, 60};
  // The folder "new" does not exist yet; the save has to create it.
  save_window_state(cell, dir.path() / "new");
  std::ifstream in(dir / "new" / "window.json");
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, R"({"x":40,"y":60,"width":1280.0,"height":800.0})");
  EXPECT_FALSE(std::filesystem::exists(dir / "new" / "window.json.tmp"));

  save_window_state(cell, std::nullopt);  // no folder: nothing to do, no crash
}

// A link or a FIFO at window.json or at the old fixed temporary name is never
// written through or waited on.
TEST(WindowSave, NeverWritesThroughALinkOrIntoAFifo) {
  test::TempDir dir;
  WindowGeometryCell cell;
  *cell.lock() = WindowGeometry{1280, 800, 40, 60};
  const std::string saved = R"({"x":40,"y":60,"width":1280.0,"height":800.0})";
  const std::function<void(const std::filesystem::path&)> places[] = {
      [&](const std::filesystem::path& file) { std::filesystem::create_symlink(dir.write("outside", "outside"), file); },
      [&](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
  };
  // Two names with two kinds of obstacle make four rounds, and each starts from a fresh config
  // folder.
  for (const char* name : {"window.json", "window.json.tmp"}) {
    for (const auto& place : places) {
      SCOPED_TRACE(name);
      const std::filesystem::path config = dir / "config";
      std::filesystem::create_directories(config);
      place(config / name);
      // Opening a FIFO for writing blocks until a reader comes. The save runs in a child process
      // with a limit of ten seconds, so such a wait fails the test instead of hanging it.
      auto done = test::run_forked([&] {
        save_window_state(cell, config);
        return std::string("returned");
      }, std::chrono::seconds(10));
      EXPECT_EQ(done, "returned");
      EXPECT_EQ(test::read_file(config / "window.json"), saved);
      // symlink_status does not follow a link, so a link still standing at window.json would show
      // here, even if it led to a regular file.
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(config / "window.json")));
      // The outside file exists only in the rounds with a link. Its old text proves that the save
      // replaced the link and did not write to its target.
      if (std::filesystem::exists(dir / "outside")) {
        EXPECT_EQ(test::read_file(dir / "outside"), "outside");
      }
      std::filesystem::remove_all(config);
      // In the FIFO rounds there is no such file; remove then returns false and does not throw.
      std::filesystem::remove(dir / "outside");
    }
  }
}

TEST(WindowSave, APoisonedCellIsNotSaved) {
  test::TempDir dir;
  WindowGeometryCell cell;
  *cell.lock() = WindowGeometry{1280, 800, 40, 60};
  // The guard is destroyed while the exception unwinds, and that marks the cell as poisoned. The
  // geometry in it is complete, so only the mark can keep the save from writing it.
  try {
    auto guard = cell.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  save_window_state(cell, dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "window.json"));
}

}  // namespace
}  // namespace orvane
