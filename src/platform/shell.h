#pragma once
// The desktop shell: one frameless window with a web view showing the
// embedded page, the page bridge (commands, events, window, dialog, fetch),
// the tray icon and the main loop. The app drives it only through this
// interface; each OS has its own backend (platform/linux/shell_linux.cpp).
//
// Threads: every method except post(), exit() and emit() must be called on the
// main loop. Those three may be called from any thread: they hand their work
// to the main loop and return at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace orvane::platform {

using Json = nlohmann::ordered_json;

// Takes the one answer of a page call. Move-only; the first answer wins and
// later ones are ignored. A responder dropped without an answer rejects the
// call, so a page promise is never left pending.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { drop(); }

  void resolve(Json value) { answer(true, std::move(value)); }
  void reject(Json value) { answer(false, std::move(value)); }
  bool answered() const { return !sink_; }

 private:
  void answer(bool ok, Json value) {
    if (auto sink = std::exchange(sink_, nullptr)) sink(ok, std::move(value));
  }
  void drop() {
    if (sink_) reject("command ended without an answer");
  }
  Sink sink_;
};

// One page call of a named command.
struct Call {
  std::string name;
  Json args = Json::object();  // the argument object as the page wrote it
  bool bytes_payload = false;  // the page sent raw bytes instead of an object
  Responder responder;
};

enum class WindowEvent { moved, resized };

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A monitor's work area (the monitor less docked bars), physical pixels.
struct Monitor {
  double scale = 1.0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One embedded file as the page receives it. The bytes belong to the program
// (its read-only data) and stay valid until it exits: the shell serves them
// without a copy.
struct ServedAsset {
  std::string_view bytes;
  std::string content_type;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "json"
};

// The page's open dialog as the shell shows it (platform/dialog_request.h
// reads it from the page's message). Where it opens is the shell's choice: a
// folder that the page names is only a suggestion, checked first.
struct DialogRequest {
  bool directory = false;  // a folder is picked, else a file
  std::string title;
  std::vector<FileFilter> filters;
  std::string folder;    // the folder shown first; empty: the toolkit's own choice
  std::string selected;  // an entry of `folder` shown selected; empty: none
};

struct ShellConfig {
  std::string title;                 // window title and tray tooltip
  int width = 0, height = 0;         // logical pixels at start
  int min_width = 0, min_height = 0;
  std::string content_security_policy;
  std::string product_origin;        // "https://host": the bridge fetch reaches only <origin>/api/v1/
  std::string fetch_ca_pem;          // roots for the bridge fetch; empty: the system's
  std::vector<std::string> fetch_connect_to;  // tests only: libcurl CONNECT_TO entries
  std::string icon_png;              // window and tray icon; empty: none
  // "#rrggbb": what the window and the web view show until the page paints
  // (the page's own background, so no light frame flashes); empty: the toolkit's.
  std::string background;
  std::string tray_icon_dir;         // where the tray icon file is written for the indicator
  // Asset lookup by path ("/index.html"); nullopt: not embedded.
  std::function<std::optional<ServedAsset>(const std::string& path)> serve_asset;
  // Runs blocking work (the bridge fetch) off the main loop.
  std::function<void(std::function<void()>)> run_blocking;
};

struct TrayMenuItem {
  std::string id;
  std::string caption;
};

struct ShellCallbacks {
  // Runs once on the main loop before the window is first shown. An error
  // stops the start: "Failed to setup app: <error>", exit code 101.
  std::function<Status()> setup;
  std::function<void(WindowEvent)> window_event;
  // A page call of a command; the callee owns the call and answers it.
  std::function<void(Call)> invoke;
  // The last event of the loop, on the main thread, before the process ends.
  // The window and the tray icon are already gone from the screen by then.
  std::function<void()> exit;
  // A tray menu item was chosen (by id); a left click stands for "open".
  std::function<void(const std::string& id)> tray_menu;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Builds the window and runs the main loop until exit(); returns the exit code.
  virtual int run(const ShellConfig& config, ShellCallbacks callbacks) = 0;

  // Main-loop posting and ending (any thread).
  virtual void post(std::function<void()> job) = 0;
  virtual void exit(int code) = 0;
  // Sends an event to the page's listeners (any thread).
  virtual void emit(const std::string& event, Json payload) = 0;

  // The window "main".
  virtual bool has_window() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<Point> outer_position() = 0;  // physical
  virtual Result<Size> inner_size() = 0;       // physical
  virtual Result<double> scale_factor() = 0;
  virtual Status set_inner_size(double width, double height) = 0;  // logical
  virtual Status set_outer_position(std::int32_t x, std::int32_t y) = 0;  // physical
  virtual Status center() = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> current_monitor() = 0;
  virtual Status show() = 0;
  virtual Status unminimize() = 0;
  virtual Status focus() = 0;
  // Hides the window into the tray; where no tray host runs, minimises instead
  // so the window can always come back.
  virtual Status hide_to_tray() = 0;
  virtual void set_memory_target(int level) = 0;  // 0 normal, 1 low

  // The tray icon "main-tray" (created hidden).
  virtual Status create_tray(const std::string& id, const std::string& tooltip,
                             const std::vector<TrayMenuItem>& menu) = 0;
  virtual bool has_tray(const std::string& id) = 0;
  virtual Status set_tray_visible(bool visible) = 0;
  virtual bool tray_host_available() = 0;
};

// The backend of this OS.
std::unique_ptr<Shell> make_shell();

// Runs `body` on a new thread with the given stack size and waits for it;
// false when the thread cannot be created.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace orvane::platform
