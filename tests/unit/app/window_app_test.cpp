// The app around the window: what window events record, how start-up puts
// the window back, the tray handlers and the order of the setup steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "app/app.h"
#include "archive/store_icons.h"
#include "client/saved_client.h"
#include "core/thread_pool.h"
#include "fixtures/icon_client.h"
#include "support/open_files.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using platform::WindowEvent;

TEST(WindowEvents, RecordOnlyANormalVisibleWindow) {
  struct Case {
    const char* name;
    void (*prepare)(test::FakeShell&);
    bool recorded;
  };
  // Each case after the first changes one thing in an otherwise normal shell, so a failure points
  // at the one condition that was missed.
  const std::vector<Case> cases = {
      {"normal", [](test::FakeShell&) {}, true},
      {"minimized", [](test::FakeShell& s) { s.minimized = true; }, false},
      {"maximized", [](test::FakeShell& s) { s.maximized = true; }, false},
      {"hidden", [](test::FakeShell& s) { s.visible = false; }, false},
      {"position query fails", [](test::FakeShell& s) { s.fail_position = true; }, false},
  };
  for (const Case& c : cases) {
    test::FakeShell shell;
    c.prepare(shell);
    // A new cell for each case. A geometry left from an earlier case would make has_value() true
    // even when this event records nothing.
    WindowGeometryCell cell;
    on_main_window_event(shell, cell, WindowEvent::moved);
    EXPECT_EQ(cell.lock()->has_value(), c.recorded) << c.name;
  }
}

TEST(WindowEvents, StoreLogicalSizeAndPhysicalPosition) {
  test::FakeShell shell;
  // At scale 2 the physical 2400 × 1500 becomes 1200 × 750 logical. The position is not divided,
  // and a negative x, as on a monitor to the left of the main one, is kept.
  shell.scale = 2;
  shell.size = {2400, 1500};
  shell.position = {-10, 30};
  WindowGeometryCell cell;
  on_main_window_event(shell, cell, WindowEvent::resized);
  // The first star goes through the guard to the optional, the second to the geometry. The result
  // is a copy, so the lock is held for this statement only.
  auto geometry = **cell.lock();
  EXPECT_EQ(geometry.width, 1200);
  EXPECT_EQ(geometry.height, 750);
  EXPECT_EQ(geometry.x, -10);
  EXPECT_EQ(geometry.y, 30);
}

TEST(WindowRestoreApp, SavedGeometryPlacesTheWindowOtherwiseItIsFitted) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::vector<platform::Monitor> monitors;
    std::vector<std::string> expected;
  };
  // Monitors are given as scale, x, y, width, height. A fitted window leaves 8 free in each
  // direction: 1024 × 700 gives 1016 × 692. The off-screen window covers x from -1500 to -320 and
  // misses the monitor; the fitted path then asks for nothing, as the window already fits 1920 ×
  // 1040.
  const std::vector<Case> cases = {
      {"saved", R"({"x":200,"y":150,"width":1000.0,"height":650.0})", {{1, 0, 0, 1920, 1040}},
       {"size 1000x650", "position 200,150"}},
      {"none, fits: nothing to do", std::nullopt, {{1, 0, 0, 1920, 1040}}, {}},
      {"none, small screen: fitted and centred", std::nullopt, {{1, 0, 0, 1024, 700}}, {"size 1016x692", "center"}},
      {"off-screen: fitted path", R"({"x":-1500,"y":100,"width":1180.0,"height":720.0})", {{1, 0, 0, 1920, 1040}}, {}},
      {"damaged", R"({"x":1.5,"y":2,"width":900.0,"height":600.0})", {{1, 0, 0, 1024, 700}}, {"size 1016x692", "center"}},
      {"too large", std::string(4097, ' '), {{1, 0, 0, 1024, 700}}, {"size 1016x692", "center"}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    if (c.file) dir.write("window.json", *c.file);
    test::FakeShell shell;
    shell.monitor_list = c.monitors;
    restore_main_window(shell, dir.path());
    // The shell notes requests in order, so this also fixes that the size is asked for before the
    // position.
    EXPECT_EQ(shell.requests, c.expected) << c.name;
  }
  // Without a window nothing may be requested, and a missing config folder must not matter either.
  test::FakeShell windowless;
  windowless.window = false;
  restore_main_window(windowless, std::nullopt);
  EXPECT_TRUE(windowless.requests.empty());
}

TEST(WindowRestoreApp, FileOf4096BytesIsStillRead) {
  test::TempDir dir;
  std::string body = R"({"x":200,"y":150,"width":1000.0,"height":650.0})";
  // Pads the record with spaces, which JSON allows after a value, to exactly the largest size
  // still read. The table above has the first size that is refused, 4097.
  dir.write("window.json", body + std::string(4096 - body.size(), ' '));
  test::FakeShell shell;
  restore_main_window(shell, dir.path());
  EXPECT_EQ(shell.requests, (std::vector<std::string>{"size 1000x650", "position 200,150"}));
}

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() {
    ctx.folders.config_dir = dir / "config";
    ctx.folders.local_data_dir = dir / "data";
    ctx.folders.exe_path = dir.write("bin/orvane-kell", "exe");
    ctx.clock = &clock;
  }
  std::string log() {
    std::ifstream in(dir / "data" / "logs" / "launcher.log");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::string messages;  // drop the time stamps
    // Walks the text line by line. A last line without a line break gives npos for its end, and at
    // then moves to the end of the text so that the loop stops. A missing log reads as an empty
    // string.
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      messages += line.substr(line.find(' ') + 1) + "\n";
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return messages;
  }
  test::TempDir dir;
  SystemClock clock;
  Context ctx;
  test::FakeShell shell;
};

TEST_F(SetupTest, BuildsAHiddenTrayLogsRestoresAndCleansUp) {
  ctx.args = {"orvane-kell"};
  dir.write("bin/orvane-kell.old-0.2.41", "old");
  App app(ctx, shell);
  ASSERT_TRUE(setup_app(app));
  // Only the first two requests are fixed. Putting the window back may add more after them,
  // depending on the shell's monitors.
  ASSERT_GE(shell.requests.size(), 2u);
  EXPECT_EQ(shell.requests[0], "tray main-tray Orvane Kell open=Открыть quit=Выход");
  EXPECT_EQ(shell.requests[1], "tray hidden");
  EXPECT_EQ(log(), "launcher started\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "bin/orvane-kell.old-0.2.41"));  // one pass, inline
}

TEST_F(SetupTest, AfterUpdateLogsTheVersionEvenWhenEmpty) {
  // The value after "=" is logged as it stands, even when empty, which leaves a line ending in a
  // space. The bare argument further down has no "=" and counts as a normal start. All three
  // starts append to the same log.
  for (const char* arg : {"--after-update=0.2.42", "--after-update="}) {
    ctx.args = {"orvane-kell", arg};
    App app(ctx, shell);
    ASSERT_TRUE(setup_app(app));
  }
  ctx.args = {"orvane-kell", "--after-update"};
  App app(ctx, shell);
  ASSERT_TRUE(setup_app(app));
  EXPECT_EQ(log(),
            "launcher started\nstarted after update to 0.2.42\n"
            "launcher started\nstarted after update to \n"
            "launcher started\n");
}

TEST_F(SetupTest, ATrayFailureStopsBeforeAnythingIsLogged) {
  shell.fail_tray = true;
  App app(ctx, shell);
  auto result = setup_app(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "tray icon could not be created");
  // The tray comes before the first log line, so a failed set-up leaves no "launcher started"
  // behind.
  EXPECT_EQ(log(), "");
}

TEST_F(SetupTest, TrayMenuShowsTheWindowOrQuits) {
  App app(ctx, shell);
  ASSERT_TRUE(setup_app(app));
  // Drops what the set-up itself requested, so that the lists below hold the menu's requests
  // alone.
  shell.requests.clear();
  on_tray_menu_event(app, "open");
  EXPECT_EQ(shell.requests, (std::vector<std::string>{"memory 0", "show", "unminimize", "focus", "tray hidden"}));
  shell.requests.clear();
  // Menu ids are compared whole and by case: a changed letter or a trailing space makes an id
  // unknown, and an unknown id does nothing.
  on_tray_menu_event(app, "opEn");
  on_tray_menu_event(app, "quit ");
  EXPECT_TRUE(shell.requests.empty());
  on_tray_menu_event(app, "quit");
  EXPECT_EQ(shell.exit_code, 0);
}

TEST_F(SetupTest, ExitSavesTheRecordedGeometry) {
  App app(ctx, shell);
  // No window event has come yet, so there is no geometry and the exit must not create
  // window.json. The second exit, after a move, writes it.
  on_run_event_exit(app);
  EXPECT_FALSE(std::filesystem::exists(dir / "config" / "window.json"));
  on_main_window_event(shell, app.window_geometry, WindowEvent::moved);
  on_run_event_exit(app);
  std::ifstream in(dir / "config" / "window.json");
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, R"({"x":100,"y":50,"width":1180.0,"height":720.0})");
}

// The system's clocks, two minutes behind: a call marked by them is a minute
// past the time archives stay kept without a call.
class BehindClock final : public Clock {
 public:
  // Both readings lie back by the same two minutes, while sleep_for lasts its real time, so code
  // that sleeps on this clock is not slowed down.
  std::chrono::system_clock::time_point system_now() override { return std::chrono::system_clock::now() - kBehind; }
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now() - kBehind; }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  static constexpr std::chrono::minutes kBehind{2};
};

// The set-up starts the thread that lets go of the store's archives a minute
// after the latest icon call (the rule itself is tested on a fake clock). Set
// up first, so the thread finds nothing kept and sleeps until archives are:
// the archives of an icon call then made two minutes ago are closed by it.
TEST_F(SetupTest, StartsTheThreadThatLetsGoOfIdleIconArchives) {
  const std::filesystem::path client = dir / "client";
  const fixtures::IconClient generated = fixtures::write_icon_client(client, {.icons = 3, .side = 4});
  // The icon call finds the generated client through this saved file, so it has to be written
  // before the call.
  dir.write("config/client.json", saved_client_to_json({client.string()}));
  std::vector<IconRequest> requests;
  for (const auto& r : generated.requests) requests.push_back({r.kind, r.id});

  App app(ctx, shell);
  ASSERT_TRUE(setup_app(app));
  BehindClock behind;
  // Swapped in just for the icon call, whose mark then lies two minutes back. The normal clock
  // returns after the block.
  ctx.clock = &behind;
  {
    ThreadPool blocking(0, 8);
    auto answer = store_icons(ctx, requests, [&](std::function<void()> job) { blocking.post(std::move(job)); });
    ASSERT_TRUE(answer);
    // Three strings mean that every icon was read, so the archives really were opened. Without
    // this, a count of 0 below could also mean that they never had been.
    EXPECT_EQ(std::ranges::count_if(*answer, [](const Json& entry) { return entry.is_string(); }), 3);
  }
  ctx.clock = &clock;

  // The thread looks at once, or within a minute when it was started before
  // and slept after another test's icon call.
  bool closed = false;
  // Looks every 20 ms and gives up after two minutes, twice the longest sleep expected of the
  // thread.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       !closed && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    closed = test::archives_open_in(client) == 0;
  EXPECT_TRUE(closed) << "the archives of an icon call two minutes ago are still open";
}

}  // namespace
}  // namespace orvane
