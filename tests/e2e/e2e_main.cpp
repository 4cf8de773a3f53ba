// The launcher as the end-to-end test drives it: the same app and shell as
// the product, plus a control channel on standard input/output through which
// the test runs JavaScript in the page (so every command goes through the real
// bridge) and loads a foreign page into the view. Only the test build has it.
//
// Protocol, one JSON object per line:
//   in:  {"id": 1, "op": "eval", "js": "<async function body>"}
//        {"id": 2, "op": "load", "uri": "http://127.0.0.1:1234/page.html"}
//          answered once the page has loaded
//        {"id": 3, "op": "emit", "event": "orvane-client-exit", "payload": 4242}
//        {"id": 4, "op": "hide"}  hides the window to the tray (or minimises it)
//        {"id": 5, "op": "show"}
//        {"id": 6, "op": "recognise", "frame": "<file of BGRA pixels>", "width": 1276, "height": 717}
//          recognises the login form in the frame with the launcher's own
//          recogniser on a thread of its own, as the automatic login does;
//          the value: {"found": <bool>, "threads": <threads bearing that
//          thread's name afterwards, itself included>} (threads it started,
//          an OpenMP team for instance, inherit its name)
//        {"id": 9, "op": "tray-host"}  the value: whether the shell knows of
//          a tray host on the session bus (hiding then hides, else minimises)
//        {"id": 7, "op": "tooltip"}  the value: the text of the tooltip on
//          screen, or null while none shows
//        {"id": 8, "op": "loads"}  the value: the address of every resource
//          load the view has started since the program began, in order (a
//          resource the engine keeps in its memory cache is not loaded again)
//        {"id": 10, "op": "file-dialog"}  the value: the open file or folder
//          dialog as the player sees it, {"title", "folder": the folder it
//          shows (null on its recent files), "selected": what "Open" would
//          answer now}, or null while none is shown
//   out: {"event": "ready", "origin": "https://<product host>", "main_at": <ms>}
//        once the page has loaded (main_at: when main() began, Unix time in
//        milliseconds, for the start-up benchmark), then
//        {"id": 1, "ok": true, "value": <result>} per request, and
//        {"event": "navigation-decided", "uri": "<target>"} each time the view
//        has decided whether a navigation may go ahead.
// A relaunch after an update hands the standard streams to the new process,
// so the channel goes on with it (its own "ready" first) once the old one ends.
//
// --dev-settings=<file> (tools/demo/dev_settings.h) points the program at a
// loopback HTTPS site, as the product's own settings point it at the product site.
//
// ORVANE_E2E_TRAY_BUS_LATE=1 gives the tray library its two session-bus
// answers in the order a busy machine sometimes does (late_tray_bus.cpp).
// ORVANE_E2E_RELEASE_LATE=1 hands the page's move request to the window ahead
// of the release of the press it came from (late_release.cpp).
//
// The version is the product's unless the target gives ORVANE_E2E_VERSION:
// the self-update test's newer build is this file compiled once more with the
// next version and linked with the same libraries (tests/e2e/CMakeLists.txt).
#include <glib-object.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "login/login_recognition.h"
#include "demo/dev_settings.h"
#include "late_release.h"
#include "core/boundary.h"
#include "platform/linux/glib_ref.h"
#include "platform/linux/shell_linux.h"

#ifndef ORVANE_E2E_VERSION
#define ORVANE_E2E_VERSION ORVANE_VERSION
#endif

namespace {

using orvane::Json;

// Records the page's policy violations from the very start of each document.
constexpr const char* kViolationRecorder = R"js(
  window.__E2E_CSP__ = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__E2E_CSP__.push({ directive: e.violatedDirective, blocked: e.blockedURI });
  });
)js";

void write_line(const Json& message) {
  std::string line = message.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Watches the view's navigation decisions through GLib alone (the WebKit
// headers stay inside the platform module): the hook sees each question, and
// an idle reports it once the shell's own handler has answered.
gboolean on_decide_policy(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  constexpr int kNavigationAction = 0;  // WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
  if (count < 3 || g_value_get_enum(&values[2]) != kNavigationAction) return TRUE;
  orvane::guarded("navigation watch", [&] {
    GObject* raw_request = nullptr;
    g_object_get(g_value_get_object(&values[1]), "request", &raw_request, nullptr);
    const auto request = orvane::platform::GRef<GObject>::adopt(raw_request);
    gchar* raw_uri = nullptr;
    if (request) g_object_get(request.get(), "uri", &raw_uri, nullptr);
    const orvane::platform::GText uri(raw_uri);
    g_idle_add(
        [](gpointer data) -> gboolean {
          const std::unique_ptr<std::string> decided(static_cast<std::string*>(data));
          orvane::guarded("navigation report", [&] { write_line({{"event", "navigation-decided"}, {"uri", *decided}}); });
          return G_SOURCE_REMOVE;
        },
        new std::string(uri ? uri.get() : ""));
  });
  return TRUE;  // stay installed
}

void watch_navigation_decisions() {
  static bool watching = false;
  if (std::exchange(watching, true)) return;
  GType view = g_type_from_name("WebKitWebView");
  guint signal = view ? g_signal_lookup("decide-policy", view) : 0;
  if (signal) g_signal_add_emission_hook(signal, 0, on_decide_policy, nullptr, nullptr);
}

// Every resource load of the view, from the first: the hook goes in before the
// shell builds its view. The WebKit headers stay inside the platform module, so
// the view's type is named here; it is in the program through the shell.
extern "C" GType webkit_web_view_get_type();

std::vector<std::string>& started_loads() {
  static std::vector<std::string> loads;
  return loads;
}

gboolean on_resource_load_started(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 3) return TRUE;
  orvane::guarded("resource load watch", [&] {
    gchar* raw_uri = nullptr;
    g_object_get(g_value_get_object(&values[2]), "uri", &raw_uri, nullptr);
    const orvane::platform::GText uri(raw_uri);
    started_loads().push_back(uri ? uri.get() : "");
  });
  return TRUE;  // stay installed
}

void watch_resource_loads() {
  const auto view_class = g_type_class_ref(webkit_web_view_get_type());
  guint signal = g_signal_lookup("resource-load-started", webkit_web_view_get_type());
  if (signal) g_signal_add_emission_hook(signal, 0, on_resource_load_started, nullptr, nullptr);
  g_type_class_unref(view_class);
}

// The shown file chooser among the program's windows (the shell's dialog is
// GTK's own file chooser dialog where no desktop portal stands in for it).
Json shown_file_dialog() {
  Json shown = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    auto* chooser = GTK_FILE_CHOOSER(w->data);
    const orvane::platform::GText folder(gtk_file_chooser_get_current_folder(chooser));
    const orvane::platform::GText selected(gtk_file_chooser_get_filename(chooser));
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    shown = {{"title", title ? title : ""},
             {"folder", folder ? Json(folder.get()) : Json(nullptr)},
             {"selected", selected ? Json(selected.get()) : Json(nullptr)}};
  }
  g_list_free(windows);
  return shown;
}

struct Control {
  orvane::platform::LinuxShell* shell;
  const orvane::Context* ctx;
};

int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    count += std::getline(comm, line) && line == name;
  }
  return count;
}

void recognise_on_own_thread(const orvane::Context& ctx, const Json& request, Json id) {
  std::string path = request.value("frame", "");
  std::uint64_t width = request.value("width", std::uint64_t{0}), height = request.value("height", std::uint64_t{0});
  std::thread([&ctx, path, width, height, id] {
    orvane::guarded("recognition request", [&] {
      const std::string name = "e2e-recognise";
      pthread_setname_np(pthread_self(), name.c_str());
      std::ifstream in(path, std::ios::binary);
      std::vector<std::uint8_t> pixels{std::istreambuf_iterator<char>(in), {}};
      bool found = ctx.ocr && orvane::recognise_login_profile({width, height, pixels}, std::nullopt, *ctx.ocr);
      auto* answer = new Json{{"id", id}, {"ok", true}, {"value", {{"found", found}, {"threads", threads_named(name)}}}};
      g_idle_add(
          [](gpointer data) -> gboolean {
            const std::unique_ptr<Json> line(static_cast<Json*>(data));
            orvane::guarded("recognition report", [&] { write_line(*line); });
            return G_SOURCE_REMOVE;
          },
          answer);
    });
  }).detach();
}

gboolean read_request(GIOChannel* channel, GIOCondition condition, const Control& control) {
  orvane::platform::LinuxShell* shell = control.shell;
  if (condition & (G_IO_HUP | G_IO_ERR)) return G_SOURCE_REMOVE;
  gchar* raw = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
  const orvane::platform::GText line(raw);
  Json request = Json::parse(std::string(line.get(), length), nullptr, false);
  if (!request.is_object()) return G_SOURCE_CONTINUE;
  Json id = request.value("id", Json(nullptr));
  std::string op = request.value("op", "");
  if (op == "eval") {
    shell->run_javascript_for_test(request.value("js", ""), [id](bool ok, std::string json) {
      write_line({{"id", id}, {"ok", ok}, {"value", Json::parse(json, nullptr, false)}});
    });
  } else if (op == "load") {
    shell->load_uri_for_test(request.value("uri", ""),
                             [id] { write_line({{"id", id}, {"ok", true}, {"value", nullptr}}); });
  } else if (op == "emit") {
    shell->emit(request.value("event", ""), request.value("payload", Json(nullptr)));
    write_line({{"id", id}, {"ok", true}, {"value", nullptr}});
  } else if (op == "hide" || op == "show") {
    const orvane::Status done = op == "hide" ? shell->hide_to_tray() : shell->show();
    write_line({{"id", id}, {"ok", bool(done)}, {"value", done ? Json(nullptr) : Json(done.error())}});
  } else if (op == "tray-host") {
    write_line({{"id", id}, {"ok", true}, {"value", shell->tray_host_available()}});
  } else if (op == "tooltip") {
    const std::optional<std::string> shown = shell->shown_tooltip_for_test();
    write_line({{"id", id}, {"ok", true}, {"value", shown ? Json(*shown) : Json(nullptr)}});
  } else if (op == "file-dialog") {
    write_line({{"id", id}, {"ok", true}, {"value", shown_file_dialog()}});
  } else if (op == "loads") {
    write_line({{"id", id}, {"ok", true}, {"value", started_loads()}});
  } else if (op == "recognise") {
    recognise_on_own_thread(*control.ctx, request, id);
  } else {
    write_line({{"id", id}, {"ok", false}, {"value", "unknown op"}});
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
  return orvane::guarded("control channel", gboolean{G_SOURCE_REMOVE}, [&] {
    return read_request(channel, condition, *static_cast<const Control*>(data));
  });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane;
  const double main_at = static_cast<double>(g_get_real_time()) / 1000.0;
  static SystemClock clock;
  Context ctx = process_context(argc, argv, clock);
  ctx.version = ORVANE_E2E_VERSION;
  if (Result<bool> applied = apply_dev_settings_arg(ctx); !applied) {
    std::fprintf(stderr, "orvane-kell-e2e: %s\n", applied.error().c_str());
    return 2;
  }
  platform::LinuxShell shell;
  shell.add_test_user_script(kViolationRecorder);
  watch_resource_loads();
  std::string origin = "https://" + ctx.product.product_host;
  shell.on_shown_for_test([origin, main_at] {
    watch_navigation_decisions();
    release_after_move_request_if_asked();
    write_line({{"event", "ready"}, {"origin", origin}, {"main_at", main_at}});
  });
  GIOChannel* input = g_io_channel_unix_new(0);
  Control control{&shell, &ctx};  // main ends the process without returning
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &control);
  int code = run(ctx, shell);
  std::fflush(nullptr);
  std::_Exit(code);
}
