// The floor of the start-up benchmark: the least a GTK 3 + WebKitGTK 4.1
// program can do to show a page — one undecorated window of the launcher's
// size, one web view, a one-line page. Nothing of the launcher is linked in.
//
// Prints {"event": "ready"} once the page has loaded; then reads one command
// a line on standard input: "hide" hides the window (as the launcher hides to
// its tray), "show" shows it again.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::fputs("{\"event\": \"ready\"}\n", stdout);
  std::fflush(stdout);
}

gboolean on_command(GIOChannel* channel, GIOCondition condition, gpointer window) {
  if (condition & (G_IO_HUP | G_IO_ERR)) return G_SOURCE_REMOVE;
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
  if (std::strncmp(line, "hide", 4) == 0) gtk_widget_hide(GTK_WIDGET(window));
  if (std::strncmp(line, "show", 4) == 0) gtk_widget_show(GTK_WIDGET(window));
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");

  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 720);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Orvane Kell</p>", "about:blank");
  gtk_widget_show_all(window);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command, window);
  gtk_main();
  return 0;
}
