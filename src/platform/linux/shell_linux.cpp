// The shell on Linux: GTK 3 (X11) and WebKitGTK 4.1. This file holds the
// Shell facade: the start, the main loop and posting to it, events to the
// page and the test hooks. The window, the page bridge, the asset scheme and
// the tray live in their own files (shell_state_linux.h lists them).
#include "platform/linux/shell_linux.h"

#include <pthread.h>

#include <optional>
#include <string>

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

namespace {

// The text of the first label in `widget` or below it.
std::optional<std::string> label_text(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return std::string(gtk_label_get_text(GTK_LABEL(widget)));
  if (!GTK_IS_CONTAINER(widget)) return std::nullopt;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  std::optional<std::string> found;
  for (GList* child = children; child && !found; child = child->next) found = label_text(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// GTK draws a tooltip in a popup window of its own: the one mapped now is the
// tooltip on screen, and its label holds the text.
std::optional<std::string> shown_tooltip() {
  GList* windows = gtk_window_list_toplevels();
  std::optional<std::string> shown;
  for (GList* item = windows; item && !shown; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_TOOLTIP && gtk_widget_get_mapped(GTK_WIDGET(window)))
      shown = label_text(GTK_WIDGET(window));
  }
  g_list_free(windows);
  return shown;
}

// A tooltip that names a control's state must change with it. WebKit takes a
// tooltip's text from the page only when the pointer moves: a title that the
// page changes under a resting pointer leaves the old text on screen, and a
// move just before a click is answered after the click, so the text the
// control had before the click shows half a second later. While a tooltip is
// on screen, the keeper reads the title under the pointer a few times a
// second; when it differs from the tooltip, a motion event at the same spot
// makes WebKit look again, and WebKit updates or hides its tooltip itself.
// One motion per changed title, so a resting pointer stays at rest for the page.
struct TooltipKeeper {
  WebKitWebView* view = nullptr;
  guint timer = 0;
  bool asking = false;
  std::optional<std::string> looked_again_for;  // the title a motion was last sent for
  GRef<GCancellable> cancel = GRef<GCancellable>::adopt(g_cancellable_new());
};

constexpr guint kTooltipFirstCheckMs = 20;  // just after GTK shows the tooltip it asked for
constexpr guint kTooltipCheckMs = 200;

// Runs in a world of its own: the page's scripts cannot change what it reads.
constexpr const char* kTitleUnderPointer = R"js(
  const hit = document.elementFromPoint(x, y);
  const owner = hit && hit.closest("[title]");
  return owner ? owner.title : "";
)js";

struct Pointer {
  GdkDevice* device = nullptr;
  GdkWindow* window = nullptr;  // the view's
  gint x = 0, y = 0;
  GdkModifierType mask{};
};

std::optional<Pointer> pointer_over(GtkWidget* view) {
  GdkWindow* window = gtk_widget_get_window(view);
  if (!window || !gtk_widget_get_mapped(view)) return std::nullopt;
  GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  if (!device) return std::nullopt;
  Pointer p{device, window};
  gdk_window_get_device_position(window, device, &p.x, &p.y, &p.mask);
  GtkAllocation box;
  gtk_widget_get_allocation(view, &box);
  if (p.x < 0 || p.y < 0 || p.x >= box.width || p.y >= box.height) return std::nullopt;
  return p;
}

// WebKit hit-tests the spot under the resting pointer again, as for a move.
void look_again(GtkWidget* view, const Pointer& p) {
  GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(p.window));
  event->motion.send_event = TRUE;
  event->motion.time = GDK_CURRENT_TIME;
  event->motion.x = p.x;
  event->motion.y = p.y;
  gint origin_x = 0, origin_y = 0;
  gdk_window_get_origin(p.window, &origin_x, &origin_y);
  event->motion.x_root = origin_x + p.x;
  event->motion.y_root = origin_y + p.y;
  event->motion.state = p.mask;
  gdk_event_set_device(event, p.device);
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

void on_title_read(GObject* source, GAsyncResult* result, gpointer data) {
  guarded("tooltip title", [&] {
    GError* raw_error = nullptr;
    const auto value = GRef<JSCValue>::adopt(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    const GErrorOwner error(raw_error);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the keeper is gone
    auto& keeper = *static_cast<TooltipKeeper*>(data);
    keeper.asking = false;
    if (!value || !jsc_value_is_string(value.get())) return;
    const GText title(jsc_value_to_string(value.get()));
    const std::optional<std::string> shown = shown_tooltip();
    const auto p = pointer_over(GTK_WIDGET(keeper.view));
    if (!shown || !p || *shown == title.get() || keeper.looked_again_for == title.get()) return;
    keeper.looked_again_for = title.get();
    look_again(GTK_WIDGET(keeper.view), *p);
  });
}

// One check; while the tooltip shows, the next follows.
gboolean check_tooltip(gpointer data) {
  auto& keeper = *static_cast<TooltipKeeper*>(data);
  keeper.timer = 0;
  guarded("tooltip check", [&] {
    const auto p = pointer_over(GTK_WIDGET(keeper.view));
    if (!shown_tooltip() || !p || !is_our_page(webkit_web_view_get_uri(keeper.view))) {
      keeper.looked_again_for.reset();
      return;
    }
    if (!keeper.asking) {
      keeper.asking = true;
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      g_variant_dict_insert(&args, "x", "d", static_cast<double>(p->x));
      g_variant_dict_insert(&args, "y", "d", static_cast<double>(p->y));
      webkit_web_view_call_async_javascript_function(keeper.view, kTitleUnderPointer, -1, g_variant_dict_end(&args),
                                                     "orvane-tooltip", nullptr, keeper.cancel.get(), on_title_read,
                                                     &keeper);
    }
    keeper.timer = g_timeout_add(kTooltipCheckMs, check_tooltip, &keeper);
  });
  return G_SOURCE_REMOVE;
}

// GTK asks the view for its tooltip when one is about to show, and again while
// it shows; the first question starts the checks, which end with the tooltip.
gboolean on_query_tooltip(GtkWidget*, gint, gint, gboolean keyboard, GtkTooltip*, gpointer data) {
  auto& keeper = *static_cast<TooltipKeeper*>(data);
  if (!keyboard && keeper.timer == 0) keeper.timer = g_timeout_add(kTooltipFirstCheckMs, check_tooltip, &keeper);
  return FALSE;  // WebKit answers
}

void keep_tooltip_current(WebKitWebView* view) {
  auto* keeper = new TooltipKeeper{view};
  g_object_set_data_full(G_OBJECT(view), "orvane-tooltip-keeper", keeper, [](gpointer data) {
    auto* gone = static_cast<TooltipKeeper*>(data);
    if (gone->timer) g_source_remove(gone->timer);
    g_cancellable_cancel(gone->cancel.get());
    delete gone;
  });
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), keeper);
}

}  // namespace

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
  keep_tooltip_current(st.view);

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

void LinuxShell::load_uri_for_test(const std::string& uri, std::function<void()> loaded) {
  state_->test_navigation_allowed = uri;
  state_->on_shown = std::move(loaded);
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

std::optional<std::string> LinuxShell::shown_tooltip_for_test() { return shown_tooltip(); }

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
