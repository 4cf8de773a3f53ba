// The window: one frameless GTK window holding the web view, the navigation
// policy that keeps the view on our own page, the geometry the app reads and
// sets, the events it watches (moves, resizes, presses, close), and the move
// the page asks for from a press on its title bar.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <utility>

#include "core/boundary.h"
#include "platform/linux/shell_state_linux.h"

namespace orvane::platform {
namespace {

LinuxShellState& state_of(gpointer data) { return *static_cast<LinuxShellState*>(data); }

// Whether the view may go to `uri`: our own pages, and once the one address a
// test allowed. Everything else (a link, a dropped file, a script) is refused.
bool may_navigate(LinuxShellState& st, const char* uri) {
  if (is_our_page(uri)) return true;
  if (!uri || st.test_navigation_allowed.empty() || st.test_navigation_allowed != uri) return false;
  st.test_navigation_allowed.clear();
  return true;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  bool allowed = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    allowed = guarded("navigation policy", false, [&] { return may_navigate(state_of(data), uri); });
  }
  if (allowed) return FALSE;  // WebKit's default: go
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page may ask for system notifications (the quiet reset notices) while it
// is our own page; every other permission, and any other page, is refused.
gboolean decide_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const bool allowed = guarded("permission request", false, [&] {
    return WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && is_our_page(webkit_web_view_get_uri(view));
  });
  if (allowed) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

// A notification the page shows goes to the desktop's notification server
// from here. The engine's own path asks the server for its capabilities once
// per process and gives it 20 ms: a server that answers later (a busy desktop,
// a server started on demand) never shows one. Here the server has D-Bus's
// usual time, and the call does not hold up the main loop.
//
// The body holds texts from the game server (event titles). A server that
// lists "body-markup" reads the body as markup (links and images included),
// so it is always escaped: there it shows as the plain text the page set; a
// server without markup shows an escaped & < > ' " as the entity itself, a
// rare sight in these texts. Every notice of the page is a quiet one, and the
// engine does not pass the page's `silent` on: the sound is always suppressed.
gboolean show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  guarded("notification", [&] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    const char* body = webkit_notification_get_body(notification);
    gchar* plain_body = g_markup_escape_text(body ? body : "", -1);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", state_of(data).config.title.c_str(), 0u, "",
                                         webkit_notification_get_title(notification), plain_body, nullptr,
                                         &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_free(plain_body);
    g_object_unref(bus);
  });
  return TRUE;  // shown here, or not at all: never the engine's way as well
}

// The web context of the page. The engine keeps a page's notification
// permission only in a persistent session: in an ephemeral one it answers
// "denied" to every request without asking the handler above, and the reset
// notices and event reminders could never be shown. So the session is
// persistent, its folders in the user's cache folder, and our own origin is
// granted notifications before its web process starts. The cache model stays
// the engine's default: with the document-viewer one the engine fetched the
// preloaded fonts and the plate a second time, and the page was ready a third
// to a half later.
void grant_own_notifications(WebKitWebContext* context, gpointer) {
  guarded("notification permissions", [&] {
    WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri((std::string(kOrigin) + "/").c_str());
    GList* allowed = g_list_append(nullptr, own);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(own);
  });
}

GRef<WebKitWebContext> make_web_context() {
  const std::string base = (std::filesystem::path(g_get_user_cache_dir()) / "OrvaneKell" / "web").string();
  const GRef<WebKitWebsiteDataManager> data = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", base.c_str(), nullptr));
  GRef<WebKitWebContext> context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  g_signal_connect(context.get(), "initialize-notification-permissions", G_CALLBACK(grant_own_notifications), nullptr);
  return context;
}

// A page's window.open: no new window, ever (the policy above refuses it too).
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  guarded("window configure", [&] {
    LinuxShellState& st = state_of(data);
    const GdkRectangle now{event->x, event->y, event->width, event->height};
    if (!st.shown) return;
    if (!st.have_last) {  // the first report after showing is where we put it
      st.have_last = true;
      st.last = now;
      return;
    }
    const bool moved = now.x != st.last.x || now.y != st.last.y;
    const bool resized = now.width != st.last.width || now.height != st.last.height;
    st.last = now;
    if (st.callbacks.window_event) {
      if (resized) st.callbacks.window_event(WindowEvent::resized);
      if (moved) st.callbacks.window_event(WindowEvent::moved);
    }
  });
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  guarded("window close", [&] { state_of(data).quit(0); });
  return TRUE;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  guarded("button press", [&] {
    LinuxShellState& st = state_of(data);
    if (event->type != GDK_BUTTON_PRESS) return;
    st.press_button = event->button;
    st.press_x = static_cast<gint>(event->x_root);
    st.press_y = static_cast<gint>(event->y_root);
    st.press_time = event->time;
  });
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  guarded("button release", [&] {
    LinuxShellState& st = state_of(data);
    if (event->button == st.press_button) st.press_button = 0;
  });
  return FALSE;
}

// Whether the X server has `button` of the pointer down right now. A release
// may already have happened while its event still waits in our queue behind
// the page's message.
bool button_held(const LinuxShellState& st, guint button) {
  if (button < 1 || button > 5) return false;
  GdkWindow* window = st.gdk();
  if (!window) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  GdkModifierType mask{};
  gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
  return (mask & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  guarded("page load", [&] {
    LinuxShellState& st = state_of(data);
    if (event == WEBKIT_LOAD_FINISHED && st.on_shown) std::exchange(st.on_shown, nullptr)();
  });
}

std::optional<Monitor> monitor_record(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int s = gdk_monitor_get_scale_factor(monitor);
  return Monitor{static_cast<double>(s), area.x * s, area.y * s, static_cast<std::uint32_t>(std::max(0, area.width * s)),
                 static_cast<std::uint32_t>(std::max(0, area.height * s))};
}

// The window and the view start in the page's own background colour: until
// the web process paints its first frame they show that, not a light frame.
void set_background(const LinuxShellState& st) {
  GdkRGBA colour;
  if (st.config.background.empty() || !gdk_rgba_parse(&colour, st.config.background.c_str())) return;
  webkit_web_view_set_background_color(st.view, &colour);
  const auto css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  const std::string rule = "window { background-color: " + st.config.background + "; }";
  if (!gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) return;
  gtk_style_context_add_provider(gtk_widget_get_style_context(st.window), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_window_icon(const LinuxShellState& st) {
  const auto loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  const auto* png = reinterpret_cast<const guchar*>(st.config.icon_png.data());
  if (gdk_pixbuf_loader_write(loader.get(), png, st.config.icon_png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(GTK_WINDOW(st.window), pixbuf);
  }
}

}  // namespace

// WebKit draws through DMA-BUF buffers of a GPU render node. Without one it
// can draw nothing at all (a blank window, as in virtual machines or under
// Xvfb); its shared-memory path is then the one that works. Told that there is
// no render node either, WebKit does not ask EGL for one as it starts the web
// process: that question alone loads Mesa's software driver and LLVM into our
// process (about 40 ms, and 23 MiB that nothing here draws with). Values the
// user set are kept.
void choose_webkit_renderer() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD") && access(it->path().c_str(), R_OK | W_OK) == 0) return;
  }
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (std::string_view(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) != "0")
    g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", FALSE);  // not a render node: none
}

// As it opens the display GTK probes the X server's GL visuals, loading Mesa
// on the way: a good part of its start. Only the DMA-BUF path draws the view
// with GTK's GL; on the shared-memory path the frames come as plain pixels, so
// there the probe is skipped. The switch is GTK's own GDK_GL, read once as GTK
// starts and then taken away again, so the web engine's processes never see it.
bool start_gtk() {
  const char* shared_memory = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  const bool skip_gl = shared_memory && std::string_view(shared_memory) != "0" && !g_getenv("GDK_GL");
  if (skip_gl) g_setenv("GDK_GL", "disable", TRUE);
  const bool started = gtk_init_check(nullptr, nullptr);
  if (skip_gl) g_unsetenv("GDK_GL");
  return started;
}

void start_dragging(LinuxShellState& st) {
  const guint button = std::exchange(st.press_button, 0);  // the move takes its release
  if (button == 0 || !button_held(st, button)) return;
  gtk_window_begin_move_drag(GTK_WINDOW(st.window), static_cast<gint>(button), st.press_x, st.press_y, st.press_time);
}

Status build_window(LinuxShellState& st) {
  const ShellConfig& config = st.config;
  st.context = make_web_context();
  WebKitWebContext* context = st.context.get();
  register_asset_scheme(context, st);
  const GRef<WebKitUserContentManager> content = TRY(make_bridge_content(st));

  st.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(st.view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(st.view, "decide-policy", G_CALLBACK(decide_policy), &st);
  g_signal_connect(st.view, "create", G_CALLBACK(refuse_new_window), &st);
  g_signal_connect(st.view, "permission-request", G_CALLBACK(decide_permission), &st);
  g_signal_connect(st.view, "show-notification", G_CALLBACK(show_notification), &st);
  g_signal_connect(st.view, "button-press-event", G_CALLBACK(on_press), &st);
  g_signal_connect(st.view, "button-release-event", G_CALLBACK(on_release), &st);
  g_signal_connect(st.view, "load-changed", G_CALLBACK(on_load_changed), &st);

  st.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(st.window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(st.window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(st.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(st.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(st.window), GTK_WIN_POS_CENTER);
  if (!config.icon_png.empty()) set_window_icon(st);
  set_background(st);
  gtk_container_add(GTK_CONTAINER(st.window), GTK_WIDGET(st.view));
  g_signal_connect(st.window, "configure-event", G_CALLBACK(on_configure), &st);
  g_signal_connect(st.window, "delete-event", G_CALLBACK(on_delete), &st);
  gtk_widget_realize(st.window);
  return {};
}

bool LinuxShell::has_window() { return state_->window != nullptr; }

Result<bool> LinuxShell::is_minimized() {
  GdkWindow* w = state_->gdk();
  if (!w) return fail("window not realized");
  return (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> LinuxShell::is_maximized() {
  if (!state_->window) return fail("no window");
  return gtk_window_is_maximized(GTK_WINDOW(state_->window)) != FALSE;
}

Result<bool> LinuxShell::is_visible() {
  if (!state_->window) return fail("no window");
  return gtk_widget_get_visible(state_->window) != FALSE;
}

Result<Point> LinuxShell::outer_position() {
  if (!state_->window) return fail("no window");
  gint x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(state_->window), &x, &y);  // undecorated: frame = window
  int s = state_->scale();
  return Point{x * s, y * s};
}

Result<Size> LinuxShell::inner_size() {
  if (!state_->window) return fail("no window");
  gint w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(state_->window), &w, &h);
  int s = state_->scale();
  return Size{static_cast<std::uint32_t>(std::max(0, w * s)), static_cast<std::uint32_t>(std::max(0, h * s))};
}

Result<double> LinuxShell::scale_factor() {
  if (!state_->window) return fail("no window");
  return static_cast<double>(state_->scale());
}

Status LinuxShell::set_inner_size(double width, double height) {
  if (!state_->window) return fail("no window");
  gtk_window_resize(GTK_WINDOW(state_->window), static_cast<gint>(std::lround(width)), static_cast<gint>(std::lround(height)));
  return {};
}

Status LinuxShell::set_outer_position(std::int32_t x, std::int32_t y) {
  if (!state_->window) return fail("no window");
  int s = state_->scale();
  gtk_window_set_position(GTK_WINDOW(state_->window), GTK_WIN_POS_NONE);
  gtk_window_move(GTK_WINDOW(state_->window), x / s, y / s);
  return {};
}

Status LinuxShell::center() {
  if (!state_->window) return fail("no window");
  auto monitor = current_monitor();
  if (!monitor) return fail("no monitor");
  gint w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(state_->window), &w, &h);
  int s = state_->scale();
  gint x = monitor->x / s + (static_cast<gint>(monitor->width) / s - w) / 2;
  gint y = monitor->y / s + (static_cast<gint>(monitor->height) / s - h) / 2;
  gtk_window_set_position(GTK_WINDOW(state_->window), GTK_WIN_POS_NONE);
  gtk_window_move(GTK_WINDOW(state_->window), x, y);
  return {};
}

std::vector<Monitor> LinuxShell::monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    if (auto m = monitor_record(gdk_display_get_monitor(display, i))) out.push_back(*m);
  return out;
}

std::optional<Monitor> LinuxShell::current_monitor() {
  GdkWindow* w = state_->gdk();
  GdkDisplay* display = gdk_display_get_default();
  if (!w || !display) return std::nullopt;
  return monitor_record(gdk_display_get_monitor_at_window(display, w));
}

Status LinuxShell::show() {
  if (!state_->window) return fail("no window");
  gtk_widget_show(state_->window);
  return {};
}

Status LinuxShell::unminimize() {
  if (!state_->window) return fail("no window");
  gtk_window_deiconify(GTK_WINDOW(state_->window));
  return {};
}

Status LinuxShell::focus() {
  if (!state_->window) return fail("no window");
  gtk_window_present(GTK_WINDOW(state_->window));
  return {};
}

Status LinuxShell::hide_to_tray() {
  if (!state_->window) return fail("no window");
  if (state_->tray && tray_host_available()) {
    TRY(set_tray_visible(true));
    gtk_widget_hide(state_->window);
  } else {
    gtk_window_iconify(GTK_WINDOW(state_->window));  // no tray host: the taskbar brings it back
  }
  return {};
}

// WebKitGTK has no memory target for a running view; the level is a hint we
// cannot pass on.
void LinuxShell::set_memory_target(int) {}

}  // namespace orvane::platform
