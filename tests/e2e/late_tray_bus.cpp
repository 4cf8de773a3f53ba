// Test build only. With ORVANE_E2E_TRAY_BUS_LATE=1 in the environment, the
// tray indicator library hears that the tray host's name has an owner before
// it gets its own connection to the session bus: the order a busy machine
// sometimes gives those two answers. The two GLib calls the library asks them
// with are defined here as well (the program's own definitions come before
// the library's: the linker exports them, tests/e2e/CMakeLists.txt) and passed
// on to GLib; only the library's connection answer is held back until its
// name answer has been delivered. Every other caller is passed straight on.
#include <dlfcn.h>
#include <gio/gio.h>

#include <string_view>
#include <utility>

namespace {

bool late_bus_wanted() {
  static const bool wanted = g_strcmp0(g_getenv("ORVANE_E2E_TRAY_BUS_LATE"), "1") == 0;
  return wanted;
}

bool from_indicator_library(const void* caller) {
  Dl_info info{};
  return dladdr(caller, &info) != 0 && info.dli_fname &&
         std::string_view(info.dli_fname).find("appindicator") != std::string_view::npos;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The library's connection request, held until the name's answer was delivered.
struct HeldBus {
  GAsyncReadyCallback callback;
  gpointer data;
  GAsyncResult* result = nullptr;
};
HeldBus* held = nullptr;
bool name_answered = false;

void deliver_held() {
  if (!held || !held->result) return;
  HeldBus* h = std::exchange(held, nullptr);
  h->callback(nullptr, h->result, h->data);
  g_object_unref(h->result);
  delete h;
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<HeldBus*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
  if (name_answered) deliver_held();
}

struct Watch {
  GBusNameAppearedCallback appeared;
  GBusNameVanishedCallback vanished;
  gpointer data;
  GDestroyNotify free_data;
};

void on_appeared(GDBusConnection* connection, const gchar* name, const gchar* owner, gpointer data) {
  const auto* w = static_cast<Watch*>(data);
  if (w->appeared) w->appeared(connection, name, owner, w->data);
  name_answered = true;
  deliver_held();
}

void on_vanished(GDBusConnection* connection, const gchar* name, gpointer data) {
  const auto* w = static_cast<Watch*>(data);
  if (w->vanished) w->vanished(connection, name, w->data);
  name_answered = true;
  deliver_held();
}

void free_watch(gpointer data) {
  const auto* w = static_cast<Watch*>(data);
  if (w->free_data) w->free_data(w->data);
  delete w;
}

}  // namespace

extern "C" guint g_bus_watch_name(GBusType bus_type, const gchar* name, GBusNameWatcherFlags flags,
                                  GBusNameAppearedCallback appeared, GBusNameVanishedCallback vanished,
                                  gpointer data, GDestroyNotify free_data) {
  using Fn = guint (*)(GBusType, const gchar*, GBusNameWatcherFlags, GBusNameAppearedCallback,
                       GBusNameVanishedCallback, gpointer, GDestroyNotify);
  static const Fn pass_on = real<Fn>("g_bus_watch_name");
  if (!late_bus_wanted() || name_answered || !from_indicator_library(__builtin_return_address(0)))
    return pass_on(bus_type, name, flags, appeared, vanished, data, free_data);
  return pass_on(bus_type, name, flags, on_appeared, on_vanished, new Watch{appeared, vanished, data, free_data},
                 free_watch);
}

extern "C" void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer data) {
  using Fn = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static const Fn pass_on = real<Fn>("g_bus_get");
  if (!late_bus_wanted() || name_answered || held || !from_indicator_library(__builtin_return_address(0)))
    return pass_on(bus_type, cancellable, callback, data);
  held = new HeldBus{callback, data};
  pass_on(bus_type, cancellable, on_bus, held);
}
