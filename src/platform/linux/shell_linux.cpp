// The shell on Linux: GTK 3 (X11) and WebKitGTK 4.1. This file holds the
// Shell facade: the start, the main loop and posting to it, events to the
// page and the test hooks. The window, the page bridge, the asset scheme and
// the tray live in their own files (shell_state_linux.h lists them).
#include "platform/linux/shell_linux.h"

#include <pthread.h>

#include "core/boundary.h"
#include "platform/linux/shell_state_linux.h"

namespace orvane::platform {

bool is_our_page(const char* uri) { return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/"); }

void post_to_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("main-loop job", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

LinuxShell::LinuxShell() : state_(std::make_unique<LinuxShellState>()) { state_->self = this; }
LinuxShell::~LinuxShell() = default;

int LinuxShell::run(const ShellConfig& config, ShellCallbacks callbacks) {
  auto& st = *state_;
  st.callbacks = std::move(callbacks);
  st.config = config;
  gdk_set_allowed_backends("x11");
  choose_webkit_renderer();
  if (!start_gtk()) fatal("error while running Orvane Kell launcher");
  if (auto built = build_window(st); !built) fatal("error while running Orvane Kell launcher");

  // The load starts first, so the engine launches its web process while the app
  // sets up; serving the page needs nothing that setup makes.
  webkit_web_view_load_uri(st.view, std::string(kPageUri).c_str());
  if (st.callbacks.setup) {
    if (auto ok = st.callbacks.setup(); !ok) fatal("Failed to setup app: " + ok.error());
  }
  gtk_widget_show_all(st.window);
  st.shown = true;
  gtk_main();

  if (st.callbacks.exit) st.callbacks.exit();
  return st.exit_code;
}

void LinuxShell::post(std::function<void()> job) { post_to_main(std::move(job)); }

void LinuxShell::exit(int code) {
  post_to_main([st = state_.get(), code] { st->quit(code); });
}

void LinuxShell::emit(const std::string& event, Json payload) {
  std::string script = "window.__ORVANE_EVENTS__ && window.__ORVANE_EVENTS__(" + Json(event).dump() + ", " +
                       payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
  post_to_main([st = state_.get(), script = std::move(script)] {
    if (!st->view || !is_our_page(webkit_web_view_get_uri(st->view))) return;
    webkit_web_view_evaluate_javascript(st->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void LinuxShell::add_test_user_script(std::string source) { state_->test_scripts.push_back(std::move(source)); }

void LinuxShell::load_uri_for_test(const std::string& uri) {
  state_->test_navigation_allowed = uri;
  webkit_web_view_load_uri(state_->view, uri.c_str());
}

namespace {

using ScriptDone = std::function<void(bool ok, std::string json)>;

void on_test_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
  guarded("test script result", [&] {
    GError* raw_error = nullptr;
    const auto value = GRef<JSCValue>::adopt(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    const GErrorOwner error(raw_error);
    if (!value) return (*done)(false, Json(error ? error->message : "script failed").dump());
    const GText json(jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0));
    (*done)(true, json ? json.get() : "null");
  });
}

}  // namespace

void LinuxShell::run_javascript_for_test(const std::string& body, std::function<void(bool, std::string)> done) {
  webkit_web_view_call_async_javascript_function(state_->view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_test_script_done,
                                                 new ScriptDone(std::move(done)));
}

void LinuxShell::on_shown_for_test(std::function<void()> callback) { state_->on_shown = std::move(callback); }

std::unique_ptr<Shell> make_shell() { return std::make_unique<LinuxShell>(); }

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto* job = new std::function<void()>(body);
  int rc = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        const std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
        guarded("thread", *fn);
        return nullptr;
      },
      job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete job;
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace orvane::platform
