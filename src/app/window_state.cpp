/*
 * Carries the main window's geometry from one run to the next. Window events overwrite one shared
 * cell with the latest normal geometry, and saving copies that cell into window.json. At start the
 * file is read back and matched against the monitors present; when that gives no placement, the
 * current size is fitted to the current monitor instead. Sizes are logical pixels and positions
 * physical ones, so a size is multiplied by the monitor's scale before it is compared with a
 * position.
 */
#include "app/window_state.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/files.h"
#include "core/json.h"

namespace orvane {
namespace {

constexpr double kMinSaved = 100, kMaxSaved = 20000;
constexpr std::int64_t kMinOverlapX = 120, kTitleStrip = 24;
constexpr double kMinWidth = 900, kMinHeight = 600, kMargin = 8;

// Shortest text that reads back to the same value, always with a fraction: 1180.0
std::string float_text(double value) {
  // JSON has no number for infinity or NaN.
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // A whole value such as 1180 comes out of to_chars without a point and gets the suffix; 1e+22
  // already has an exponent and stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Casting a double outside the 64-bit range is undefined, so the ends are caught first. The upper
// literal rounds to 2^63, the first value that no longer fits, hence >= rather than >.
std::int64_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}
std::int64_t trunc_sat(double value) { return saturate(std::trunc(value)); }
std::int64_t nearest_sat(double value) { return saturate(std::round(value)); }  // halves away from zero

// Both bounds are inclusive. A NaN fails every comparison and so counts as unusable.
bool usable(const Saved& s) {
  return s.width >= kMinSaved && s.width <= kMaxSaved && s.height >= kMinSaved && s.height <= kMaxSaved;
}

// min/max where a NaN operand yields the other operand.
double clamp_size(double value, double least, double work_area_logical) {
  // The minimum is applied last and wins on a small monitor: 1180 on 800 logical pixels becomes
  // 792 and then 900, wider than the monitor.
  return std::fmax(least, std::fmin(value, work_area_logical - kMargin));
}

}  // namespace

std::string write_window_state(const Saved& saved) {
  return "{\"x\":" + std::to_string(saved.x) + ",\"y\":" + std::to_string(saved.y) +
         ",\"width\":" + float_text(saved.width) + ",\"height\":" + float_text(saved.height) + "}";
}

// The first missing or unfit field ends the reading with its error, so a partly filled geometry
// never gets out.
Result<Saved> read_window_state(std::string_view bytes) {
  Json json = TRY(parse_json_strict(bytes));
  Record record = TRY(Record::open(json, "Saved", {"x", "y", "width", "height"}));
  Saved saved;
  saved.x = TRY(record.required<std::int32_t>("x"));
  saved.y = TRY(record.required<std::int32_t>("y"));
  saved.width = TRY(record.required<double>("width"));
  saved.height = TRY(record.required<double>("height"));
  return saved;
}

std::optional<Placement> plan_restore(const Saved& saved, const std::vector<platform::Monitor>& monitors) {
  if (!usable(saved)) return std::nullopt;
  const platform::Monitor* chosen = nullptr;
  std::int64_t chosen_area = 0;
  for (const platform::Monitor& m : monitors) {
    // Written as a negation so that a NaN scale is skipped too; the chosen monitor's size is
    // divided by its scale below.
    if (m.width == 0 || m.height == 0 || !(m.scale > 0)) continue;
    // Widened to 64 bits so that sums near the 32-bit limits do not overflow.
    std::int64_t mx = m.x, my = m.y, x = saved.x, y = saved.y;
    std::int64_t right = std::min<std::int64_t>(mx + m.width, x + trunc_sat(m.scale * saved.width));
    std::int64_t overlap_x = right - std::max(x, mx);
    std::int64_t overlap_y = std::min<std::int64_t>(my + m.height, y + kTitleStrip) - std::max(y, my);
    // overlap_y can be 24 at most, so the whole title strip must lie on the monitor: with the
    // monitor's top at 0 and a saved y of -1 it is 23, and the monitor is passed over. The areas
    // compared below therefore differ only by horizontal overlap.
    if (overlap_x < kMinOverlapX || overlap_y < kTitleStrip) continue;
    std::int64_t area = overlap_x * overlap_y;
    if (!chosen || area >= chosen_area) {  // on a tie the later monitor wins
      chosen = &m;
      chosen_area = area;
    }
  }
  if (!chosen) return std::nullopt;

  const platform::Monitor& m = *chosen;
  double s = m.scale;
  Placement p{saved.width, saved.height, saved.x, saved.y};
  if (m.width / s > 0) p.width = clamp_size(p.width, kMinWidth, m.width / s);
  if (m.height / s > 0) p.height = clamp_size(p.height, kMinHeight, m.height / s);
  // The inner min pulls the window back from the far edge, and the outer max keeps the near edge
  // when the window is larger than the monitor. On a monitor at 0, 1920 wide with scale 1.5, a
  // width of 1180 takes 1770 physical pixels, so a saved x of 1000 becomes 150.
  std::int64_t x = std::max<std::int64_t>(m.x, std::min<std::int64_t>(saved.x, m.x + std::int64_t{m.width} - nearest_sat(s * p.width)));
  std::int64_t y = std::max<std::int64_t>(m.y, std::min<std::int64_t>(saved.y, m.y + std::int64_t{m.height} - nearest_sat(s * p.height)));
  p.x = static_cast<std::int32_t>(x);  // between the monitor's edge and the saved value: fits
  p.y = static_cast<std::int32_t>(y);
  return p;
}

std::optional<Fit> plan_fit(const platform::Monitor& monitor, platform::Size inner) {
  double s = monitor.scale;
  double lw = inner.width / s, lh = inner.height / s;
  Fit fit{lw, lh};
  if (monitor.width / s > 0) fit.width = clamp_size(lw, kMinWidth, monitor.width / s);
  if (monitor.height / s > 0) fit.height = clamp_size(lh, kMinHeight, monitor.height / s);
  // Exact comparison works here because clamping returns one of its operands unchanged.
  if (fit.width == lw && fit.height == lh) return std::nullopt;
  return fit;
}

// The event's content is not used; each event makes the handler ask the shell for the current
// state. Minimized, maximized and hidden windows are left out so that the cell keeps the last
// normal geometry.
void on_main_window_event(platform::Shell& shell, WindowGeometryCell& cell, platform::WindowEvent) {
  auto minimized = shell.is_minimized();
  if (!minimized || *minimized) return;
  if (auto maximized = shell.is_maximized(); maximized && *maximized) return;
  auto visible = shell.is_visible();
  if (!visible || !*visible) return;
  auto position = shell.outer_position();
  auto size = shell.inner_size();
  auto scale = shell.scale_factor();
  if (!position || !size || !scale) return;
  // Locked only after the shell has answered, so the lock is not held during those queries.
  auto guard = cell.lock();
  if (guard.poisoned()) return;
  *guard = WindowGeometry{size->width / *scale, size->height / *scale, position->x, position->y};
}

void save_window_state(WindowGeometryCell& cell, const std::optional<std::filesystem::path>& config_dir) {
  std::optional<WindowGeometry> geometry;
  {
    // Copied out in a scope of its own, so the lock is released before the file work starts.
    auto guard = cell.lock();
    if (!guard.poisoned()) geometry = *guard;
  }
  if (!geometry || !config_dir) return;
  std::error_code ec;
  std::filesystem::create_directories(*config_dir, ec);
  if (ec) return;
  // Through a fresh temporary file and a rename: never written through a link or into a FIFO.
  (void)replace_file_atomic(*config_dir / "window.json", write_window_state(*geometry));
}

namespace {

// A missing, oversized or malformed file gives the same answer as no config folder, so a bad
// window.json cannot stop the start.
std::optional<Saved> load_saved(const std::optional<std::filesystem::path>& config_dir) {
  if (!config_dir) return std::nullopt;
  std::filesystem::path file = *config_dir / "window.json";
  auto bytes = read_capped(file, kWindowStateMaxBytes);  // follows links; a FIFO is refused without blocking
  if (!bytes) return std::nullopt;
  auto saved = read_window_state(*bytes);
  if (!saved) return std::nullopt;
  return *saved;
}

}  // namespace

void restore_main_window(platform::Shell& shell, const std::optional<std::filesystem::path>& config_dir) {
  if (!shell.has_window()) return;
  if (auto saved = load_saved(config_dir)) {
    if (auto placement = plan_restore(*saved, shell.monitors())) {
      (void)shell.set_inner_size(placement->width, placement->height);
      (void)shell.set_outer_position(placement->x, placement->y);
      // A restored window must not go on to the fitting below, which would centre it and lose the
      // saved position.
      return;
    }
  }
  auto monitor = shell.current_monitor();
  if (!monitor) return;
  auto inner = shell.inner_size();
  if (!inner) return;
  if (auto fit = plan_fit(*monitor, *inner)) {
    (void)shell.set_inner_size(fit->width, fit->height);
    (void)shell.center();
  }
}

}  // namespace orvane
