#pragma once
// What the parts of the Linux shell share: the state of the one window, its
// web view and tray icon, and the few functions each part offers the others.
// The parts: shell_linux.cpp (the Shell facade and the main loop),
// shell_assets_linux.cpp (the orvane:// scheme), shell_bridge_linux.cpp (the
// page's messages), shell_window_linux.cpp (view, window, geometry) and
// shell_tray_linux.cpp (the tray icon). Private to platform/linux.
//
// Every GTK/WebKit call happens on the main loop, and every GTK/WebKit
// callback runs behind the boundary guard (core/boundary.h).
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/glib_ref.h"
#include "platform/linux/shell_linux.h"

namespace orvane::platform {

inline constexpr const char* kScheme = "orvane";
inline constexpr std::string_view kOrigin = "orvane://app";
inline constexpr std::string_view kPageUri = "orvane://app/index.html";

// A page of our own origin: "orvane://app/...".
bool is_our_page(const char* uri);

// Runs a job on the main loop (GLib's default context); callable from any thread.
void post_to_main(std::function<void()> job);

struct LinuxShellState {
  LinuxShell* self = nullptr;
  ShellConfig config;
  ShellCallbacks callbacks;
  GRef<WebKitWebContext> context;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  AppIndicator* tray = nullptr;
  std::string tray_id;
  // Whether a tray host (a StatusNotifierWatcher) owns its name on the session
  // bus, as our own watch of that name last heard.
  bool tray_host_on_bus = false;
  int exit_code = 0;
  bool quitting = false;
  bool shown = false;

  // Last geometry GTK reported; a configure event that repeats it is no move.
  bool have_last = false;
  GdkRectangle last{};

  // The press that a startDragging call continues: the last one the view
  // saw, while it is down (0 once released or taken by a move).
  guint press_button = 0;
  gint press_x = 0, press_y = 0;
  guint32 press_time = 0;

  std::vector<std::string> test_scripts;
  std::string test_navigation_allowed;
  std::function<void()> on_shown;  // once, when the next page load has finished

  int scale() const { return window ? gtk_widget_get_scale_factor(window) : 1; }
  GdkWindow* gdk() const { return window ? gtk_widget_get_window(window) : nullptr; }

  // Ends the main loop. The window and the tray icon go first, and the X
  // server hears of it before anything else happens: the exit's own work
  // (window.json, the last statistics event, up to 2 s) follows out of sight.
  void quit(int code) {
    if (quitting) return;
    quitting = true;
    exit_code = code;
    if (window) {
      gtk_widget_hide(window);
      gdk_display_flush(gtk_widget_get_display(window));
    }
    if (tray) app_indicator_set_status(tray, APP_INDICATOR_STATUS_PASSIVE);
    gtk_main_quit();
  }
};

// Serves the embedded page on orvane://app/ in `context` (shell_assets_linux.cpp).
void register_asset_scheme(WebKitWebContext* context, LinuxShellState& state);

// The content manager of the view: the page bridge script (our pages only),
// the test scripts, and the handler of the page's messages (shell_bridge_linux.cpp).
Result<GRef<WebKitUserContentManager>> make_bridge_content(LinuxShellState& state);

// The web view in its frameless window, realised but not shown (shell_window_linux.cpp).
Status build_window(LinuxShellState& state);

// Moves the window with the pointer, continuing the press the page's
// startDragging call came from; nothing when that press is no longer down
// (a quick click or a tap whose release came before the call).
void start_dragging(LinuxShellState& state);

// Chooses WebKit's renderer before GTK starts (shell_window_linux.cpp).
void choose_webkit_renderer();
// gtk_init, without GTK's GL probe where WebKit will not draw with GL.
bool start_gtk();

}  // namespace orvane::platform
