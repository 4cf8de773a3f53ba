// The tray icon: an Ayatana AppIndicator with a menu. It has no left-click
// signal: a middle click and the menu's first item stand in for "open".
#include <filesystem>

#include "core/boundary.h"
#include "core/files.h"
#include "platform/linux/shell_state_linux.h"

namespace orvane::platform {
namespace {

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
  return {};
}

bool LinuxShell::has_tray(const std::string& id) { return state_->tray && state_->tray_id == id; }

Status LinuxShell::set_tray_visible(bool visible) {
  if (!state_->tray) return fail("no tray icon");
  app_indicator_set_status(state_->tray, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  return {};
}

bool LinuxShell::tray_host_available() {
  if (!state_->tray) return false;
  gboolean connected = FALSE;
  g_object_get(state_->tray, "connected", &connected, nullptr);
  return connected != FALSE;
}

}  // namespace orvane::platform
