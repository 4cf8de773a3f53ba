// The tray icon: an Ayatana AppIndicator with a menu. It has no left-click
// signal: a middle click and the menu's first item stand in for "open".
//
// The indicator finds the tray host with two questions to the session bus that
// it asks at once as it is made: its own connection to the bus, and whether
// the host's name has an owner. When the second answer comes first (a busy
// machine), it asks the host with no connection (GLib says "g_dbus_proxy_new:
// assertion 'G_IS_DBUS_CONNECTION (connection)' failed"): it still puts its
// item on the bus, but never tells the host of it, nor tries again while that
// host runs. So the shell watches the host's name itself, and when the icon is
// to be shown and the indicator has not reached a host that is there, tells
// the host of the item itself.
#include <filesystem>
#include <string_view>

#include "core/boundary.h"
#include "core/files.h"
#include "platform/linux/shell_state_linux.h"

namespace orvane::platform {
namespace {

constexpr const char* kTrayHost = "org.kde.StatusNotifierWatcher";

void on_menu_item(GtkMenuItem* item, gpointer data) {
  guarded("tray menu", [&] {
    const auto& st = *static_cast<LinuxShellState*>(data);
    const char* chosen = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvane-id"));
    if (st.callbacks.tray_menu && chosen) st.callbacks.tray_menu(chosen);
  });
}

// The icon as a file the indicator can name; empty when there is none.
std::string write_tray_icon(const ShellConfig& config) {
  if (config.icon_png.empty() || config.tray_icon_dir.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(config.tray_icon_dir, ec);
  const std::filesystem::path file = std::filesystem::path(config.tray_icon_dir) / "orvane-kell-tray.png";
  // Through a fresh temporary file and a rename: never written through a link or into a FIFO.
  return replace_file_atomic(file, config.icon_png) ? file.string() : std::string();
}

void on_tray_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  static_cast<LinuxShellState*>(data)->tray_host_on_bus = true;
}

void on_tray_host_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<LinuxShellState*>(data)->tray_host_on_bus = false;
}

bool reached_host(AppIndicator* indicator) {
  gboolean connected = FALSE;
  g_object_get(indicator, "connected", &connected, nullptr);
  return connected != FALSE;
}

// The bus path of the indicator's item: its menu's, one level up; empty while
// it has no menu on the bus.
std::string item_path(AppIndicator* indicator) {
  GObject* menu_server = nullptr;
  g_object_get(indicator, "dbus-menu-server", &menu_server, nullptr);
  if (!menu_server) return {};
  gchar* menu_path = nullptr;
  g_object_get(menu_server, "dbus-object", &menu_path, nullptr);
  g_object_unref(menu_server);
  const GText owned(menu_path);
  const std::string_view path = menu_path ? menu_path : "";
  const std::size_t last = path.rfind('/');
  return last == std::string_view::npos || last == 0 ? std::string() : std::string(path.substr(0, last));
}

// Tells the tray host of the indicator's item, as the indicator would have;
// the host's answer changes nothing here, so none is awaited.
void register_item(AppIndicator* indicator) {
  const std::string path = item_path(indicator);
  if (path.empty()) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);  // the indicator's own, made long ago
  if (!bus) return;
  g_dbus_connection_call(bus, kTrayHost, "/StatusNotifierWatcher", kTrayHost, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
  g_object_unref(bus);
}

}  // namespace

Status LinuxShell::create_tray(const std::string& id, const std::string& tooltip, const std::vector<TrayMenuItem>& menu) {
  auto& st = *state_;
  GtkWidget* gtk_menu = gtk_menu_new();
  if (!gtk_menu) return fail("tray menu could not be created");
  GtkWidget* first = nullptr;
  for (const TrayMenuItem& item : menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.caption.c_str());
    if (!entry) return fail("tray menu item could not be created");
    g_object_set_data_full(G_OBJECT(entry), "orvane-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(on_menu_item), &st);
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), entry);
    if (!first) first = entry;
  }
  gtk_widget_show_all(gtk_menu);

  const std::string icon = write_tray_icon(st.config);
  st.tray = app_indicator_new(id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!st.tray) return fail("tray icon could not be created");
  st.tray_id = id;
  app_indicator_set_title(st.tray, tooltip.c_str());
  app_indicator_set_menu(st.tray, GTK_MENU(gtk_menu));
  if (first) app_indicator_set_secondary_activate_target(st.tray, first);
  app_indicator_set_status(st.tray, APP_INDICATOR_STATUS_PASSIVE);
  g_bus_watch_name(G_BUS_TYPE_SESSION, kTrayHost, G_BUS_NAME_WATCHER_FLAGS_NONE, on_tray_host_appeared,
                   on_tray_host_vanished, &st, nullptr);
  return {};
}

bool LinuxShell::has_tray(const std::string& id) { return state_->tray && state_->tray_id == id; }

Status LinuxShell::set_tray_visible(bool visible) {
  auto& st = *state_;
  if (!st.tray) return fail("no tray icon");
  app_indicator_set_status(st.tray, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  if (visible && st.tray_host_on_bus && !reached_host(st.tray)) register_item(st.tray);
  return {};
}

bool LinuxShell::tray_host_available() { return state_->tray && state_->tray_host_on_bus; }

}  // namespace orvane::platform
