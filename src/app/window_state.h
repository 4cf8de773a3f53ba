#pragma once
// The main window's geometry across starts: what is recorded while the
// program runs, window.json, and where the window goes at the next start.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/locked.h"
#include "core/result.h"
#include "platform/shell.h"

namespace orvane {

struct WindowGeometry {
  double width = 0;   // inner width, logical pixels
  double height = 0;  // inner height, logical pixels
  std::int32_t x = 0; // outer position, physical pixels
  std::int32_t y = 0;
};

using Saved = WindowGeometry;  // the content of window.json

inline constexpr std::size_t kWindowStateMaxBytes = 4096;

// window.json: {"x":10,"y":20,"width":1180.0,"height":720.0}
std::string write_window_state(const Saved& saved);
Result<Saved> read_window_state(std::string_view bytes);

// Where the saved window goes: its inner size (logical) and outer position
// (physical) on the monitor it overlaps most, kept on that monitor's work area.
struct Placement {
  double width = 0;
  double height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// nullopt when the saved geometry is unusable or lies on no monitor.
std::optional<Placement> plan_restore(const Saved& saved, const std::vector<platform::Monitor>& monitors);

// Without a usable saved geometry: the window's current size fitted to its
// monitor. nullopt when nothing changes (then the window is not centred either).
struct Fit {
  double width = 0;
  double height = 0;
};
std::optional<Fit> plan_fit(const platform::Monitor& monitor, platform::Size inner);

// The process-wide last normal geometry, filled by window events.
using WindowGeometryCell = Locked<std::optional<WindowGeometry>>;

// The move/resize handler: records the window's geometry when it is a normal,
// visible window; any failed query records nothing.
void on_main_window_event(platform::Shell& shell, WindowGeometryCell& cell, platform::WindowEvent event);

// Writes window.json in `config_dir` from the recorded geometry; nothing
// recorded (or a poisoned cell) leaves the file as it was. Reports nothing.
void save_window_state(WindowGeometryCell& cell, const std::optional<std::filesystem::path>& config_dir);

// Puts the window where window.json says, or fits and centres it.
void restore_main_window(platform::Shell& shell, const std::optional<std::filesystem::path>& config_dir);

}  // namespace orvane
