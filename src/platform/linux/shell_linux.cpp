// The shell on Linux: GTK 3 (X11) window, WebKitGTK 4.1 web view serving the
// embedded page on the "orvane" URI scheme, the page bridge over one
// script-message handler with reply, and an Ayatana AppIndicator tray icon.
//
// Every GTK/WebKit call happens on the main loop. Replies to the page may be
// produced on other threads; they are posted to the main loop first.
#include "platform/linux/shell_linux.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/files.h"
#include "net/page_fetch.h"

namespace orvane::platform {
namespace {

constexpr const char* kScheme = "orvane";
constexpr std::string_view kOrigin = "orvane://app";
constexpr std::string_view kPageUri = "orvane://app/index.html";

bool is_our_page(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
}

// Runs a job on the main loop (GLib's default context) from any thread.
void post_to_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* fn = static_cast<std::function<void()>*>(data);
        try {
          (*fn)();
        } catch (...) {
          std::fputs("main-loop job ended with an exception\n", stderr);
        }
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string reply_text(bool ok, const Json& value) {
  Json reply = Json::object();
  reply["ok"] = ok;
  reply["value"] = value;
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string base64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

std::string unbase64(const std::string& text) {
  gsize length = 0;
  guchar* decoded = g_base64_decode(text.c_str(), &length);
  std::string out(reinterpret_cast<char*>(decoded), length);
  g_free(decoded);
  return out;
}

// WebKit draws through DMA-BUF buffers of a GPU render node. Without one it
// can draw nothing at all (a blank window, as in virtual machines or under
// Xvfb); its shared-memory path is then the one that works. A value the user
// set is kept.
void choose_webkit_renderer() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD") && access(entry.path().c_str(), R_OK | W_OK) == 0)
      return;
  }
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

}  // namespace

struct LinuxShellState {
  LinuxShell* self = nullptr;
  ShellConfig config;
  ShellCallbacks callbacks;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  AppIndicator* tray = nullptr;
  std::string tray_id;
  int exit_code = 0;
  bool quitting = false;
  bool shown = false;

  // Last geometry GTK reported; a configure event that repeats it is no move.
  bool have_last = false;
  GdkRectangle last{};

  // The press that a startDragging call continues.
  guint press_button = 0;
  gint press_x = 0, press_y = 0;
  guint32 press_time = 0;

  std::vector<std::string> test_scripts;
  std::string test_navigation_allowed;
  std::function<void()> on_shown;

  int scale() const { return window ? gtk_widget_get_scale_factor(window) : 1; }
  GdkWindow* gdk() const { return window ? gtk_widget_get_window(window) : nullptr; }

  void quit(int code) {
    if (quitting) return;
    quitting = true;
    exit_code = code;
    gtk_main_quit();
  }

  // ---- assets ----
  static void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* st = static_cast<LinuxShellState*>(data);
    std::string host;
    if (const char* uri = webkit_uri_scheme_request_get_uri(request)) {
      std::string_view u(uri);
      if (u.starts_with(kOrigin) && (u.size() == kOrigin.size() || u[kOrigin.size()] == '/')) host = "app";
    }
    std::optional<ServedAsset> asset;
    if (host == "app" && st->config.serve_asset) {
      const char* path = webkit_uri_scheme_request_get_path(request);
      std::string key = path && *path ? path : "/";
      if (key == "/") key = "/index.html";
      asset = st->config.serve_asset(key);
    }
    std::string* bytes = new std::string(asset ? std::move(asset->bytes) : std::string());
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()),
                                                               [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "orvane-bytes", bytes,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Security-Policy", st->config.content_security_policy.c_str());
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    // The content type goes into the headers too: a header set replaces the
    // response's own content type.
    const char* type = asset ? asset->content_type.c_str() : "text/plain";
    soup_message_headers_replace(headers, "Content-Type", type);
    webkit_uri_scheme_response_set_content_type(response, type);
    if (asset) {
      webkit_uri_scheme_response_set_status(response, 200, "OK");
    } else {
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ---- navigation ----
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* st = static_cast<LinuxShellState*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    if (is_our_page(uri)) return FALSE;
    if (!st->test_navigation_allowed.empty() && target == st->test_navigation_allowed) {
      st->test_navigation_allowed.clear();
      return FALSE;
    }
    // Off our origin (a link, a dropped file, a script): refused.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // ---- page messages ----
  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  // A responder sink that answers the page's promise on the main loop.
  Responder::Sink reply_sink(WebKitScriptMessageReply* reply, JSCValue* message) {
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    auto shared = std::shared_ptr<PendingReply>(pending, [](PendingReply* p) {
      // Released on the main loop only (GObjects of the web view).
      post_to_main([p] {
        webkit_script_message_reply_unref(p->reply);
        g_object_unref(p->context);
        delete p;
      });
    });
    return [shared](bool ok, Json value) {
      std::string text = reply_text(ok, value);
      post_to_main([shared, text = std::move(text)] {
        JSCValue* js = jsc_value_new_string(shared->context, text.c_str());
        webkit_script_message_reply_return_value(shared->reply, js);
        g_object_unref(js);
      });
    };
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* st = static_cast<LinuxShellState*>(data);
    Responder responder(st->reply_sink(reply, value));
    try {
      // IPC only from our own page: the view must show our origin right now.
      if (!is_our_page(webkit_web_view_get_uri(st->view))) {
        responder.reject("IPC refused: not the launcher page");
        return TRUE;
      }
      if (!jsc_value_is_string(value)) {
        responder.reject("bad bridge message");
        return TRUE;
      }
      char* raw = jsc_value_to_string(value);
      Json message = Json::parse(raw, nullptr, false);
      g_free(raw);
      if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
        responder.reject("bad bridge message");
        return TRUE;
      }
      st->handle(message, std::move(responder));
    } catch (const std::exception& e) {
      responder.reject(std::string("bridge failed: ") + e.what());
    }
    return TRUE;
  }

  // A malformed message may throw from the JSON accessors; on_message turns
  // that into a rejection.
  void handle(const Json& message, Responder responder) {
    const std::string kind = message["kind"];
    if (kind == "invoke") {
      Call call;
      if (message.contains("command") && message["command"].is_string()) call.name = message["command"];
      call.bytes_payload = message.contains("bytes") && message["bytes"] == true;
      if (message.contains("args")) call.args = message["args"];
      call.responder = std::move(responder);
      if (callbacks.invoke) callbacks.invoke(std::move(call));
      return;
    }
    if (kind == "window") return window_op(message.value("op", ""), std::move(responder));
    if (kind == "dialog") return open_dialog(message, std::move(responder));
    if (kind == "fetch") return fetch(message, std::move(responder));
    responder.reject("bad bridge message");
  }

  void window_op(const std::string& op, Responder responder) {
    if (op == "minimize") {
      gtk_window_iconify(GTK_WINDOW(window));
    } else if (op == "close") {
      quit(0);  // closing the only window ends the program
    } else if (op == "startDragging") {
      if (press_button != 0)
        gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(press_button), press_x, press_y, press_time);
    } else {
      return responder.reject("window operation not allowed");
    }
    responder.resolve(nullptr);
  }

  struct DialogRun {
    GtkFileChooserNative* chooser;
    Responder responder;
  };

  void open_dialog(const Json& message, Responder responder) {
    bool directory = message.value("directory", false) == true;
    std::string title = message.contains("title") && message["title"].is_string() ? message["title"].get<std::string>()
                        : directory ? "Выбор папки" : "Выбор файла";
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (message.contains("filters") && message["filters"].is_array()) {
      for (const Json& f : message["filters"]) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", Json("")).is_string() ? f.value("name", "").c_str() : "");
        if (f.contains("extensions") && f["extensions"].is_array())
          for (const Json& ext : f["extensions"])
            if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      }
    }
    auto* run = new DialogRun{chooser, std::move(responder)};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* r = static_cast<DialogRun*>(data);
                       Json picked = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                           picked = name;
                           g_free(name);
                         }
                       }
                       r->responder.resolve(picked);
                       g_object_unref(r->chooser);
                       delete r;
                     }),
                     run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void fetch(const Json& message, Responder responder) {
    PageFetchRequest request;
    if (!message.contains("url") || !message["url"].is_string()) return responder.reject("fetch refused: bad URL");
    request.url = message["url"];
    if (message.contains("method") && message["method"].is_string()) request.method = message["method"];
    if (message.contains("headers") && message["headers"].is_array()) {
      for (const Json& pair : message["headers"]) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          return responder.reject("fetch refused: bad header");
        request.headers.emplace_back(pair[0], pair[1]);
      }
    }
    if (message.contains("body") && message["body"].is_string()) request.body = unbase64(message["body"]);
    // Refusals (scope, headers) answer before anything leaves the machine.
    for (const auto& [name, value] : request.headers)
      if (auto ok = check_fetch_header(name, value); !ok) return responder.reject(ok.error());
    if (auto scoped = fetch_url_in_scope(request.url, config.product_origin); !scoped)
      return responder.reject(scoped.error());
    PageFetchSettings settings{config.product_origin, config.fetch_ca_pem, config.fetch_connect_to};
    auto shared = std::make_shared<Responder>(std::move(responder));
    auto job = [settings = std::move(settings), request = std::move(request), shared]() mutable {
      auto result = page_fetch(settings, std::move(request));
      if (!result) return shared->reject(result.error());
      Json headers = Json::array();
      for (const auto& [name, value] : result->headers) headers.push_back({name, value});
      shared->resolve(Json{{"status", result->status}, {"url", result->url}, {"headers", headers},
                           {"body", base64(result->body)}});
    };
    if (config.run_blocking) {
      config.run_blocking(std::move(job));
    } else {
      shared->reject("fetch unavailable");
    }
  }

  // ---- window ----
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* st = static_cast<LinuxShellState*>(data);
    GdkRectangle now{event->x, event->y, event->width, event->height};
    if (!st->shown) return FALSE;
    if (!st->have_last) {  // the first report after showing is where we put it
      st->have_last = true;
      st->last = now;
      return FALSE;
    }
    bool moved = now.x != st->last.x || now.y != st->last.y;
    bool resized = now.width != st->last.width || now.height != st->last.height;
    st->last = now;
    if (st->callbacks.window_event) {
      if (resized) st->callbacks.window_event(WindowEvent::resized);
      if (moved) st->callbacks.window_event(WindowEvent::moved);
    }
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<LinuxShellState*>(data)->quit(0);
    return TRUE;
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* st = static_cast<LinuxShellState*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
      st->press_button = event->button;
      st->press_x = static_cast<gint>(event->x_root);
      st->press_y = static_cast<gint>(event->y_root);
      st->press_time = event->time;
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* st = static_cast<LinuxShellState*>(data);
    if (event == WEBKIT_LOAD_FINISHED && st->on_shown) std::exchange(st->on_shown, nullptr)();
  }

  std::optional<Monitor> monitor_record(GdkMonitor* monitor) const {
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int s = gdk_monitor_get_scale_factor(monitor);
    return Monitor{static_cast<double>(s), area.x * s, area.y * s, static_cast<std::uint32_t>(std::max(0, area.width * s)),
                   static_cast<std::uint32_t>(std::max(0, area.height * s))};
  }

  Status build(const ShellConfig& cfg) {
    config = cfg;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kScheme, serve_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto add_script = [&](const std::string& source, const gchar* const* allow) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    };
    for (const auto& s : test_scripts) add_script(s, nullptr);
    // The bridge goes into our own page only; the message handler checks the sender again.
    static const gchar* const kOurPages[] = {"orvane://app/*", nullptr};
    add_script(page_bridge_script(), kOurPages);
    g_signal_connect(content, "script-message-with-reply-received::orvane", G_CALLBACK(on_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvane", nullptr))
      return fail("page bridge handler could not be registered");

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (!config.icon_png.empty()) set_window_icon();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    gtk_widget_realize(window);
    return {};
  }

  void set_window_icon() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(config.icon_png.data()), config.icon_png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    }
    g_object_unref(loader);
  }

  static std::string page_bridge_script();
};

}  // namespace orvane::platform

#include "platform/page_bridge_js.inc"  // kPageBridgeJs, generated from page_bridge.js

namespace orvane::platform {

std::string LinuxShellState::page_bridge_script() { return std::string(kPageBridgeJs); }

LinuxShell::LinuxShell() : state_(std::make_unique<LinuxShellState>()) { state_->self = this; }
LinuxShell::~LinuxShell() = default;

int LinuxShell::run(const ShellConfig& config, ShellCallbacks callbacks) {
  auto& st = *state_;
  st.callbacks = std::move(callbacks);
  gdk_set_allowed_backends("x11");
  choose_webkit_renderer();
  if (!gtk_init_check(nullptr, nullptr)) fatal("error while running Orvane Kell launcher");
  if (auto built = st.build(config); !built) fatal("error while running Orvane Kell launcher");

  if (st.callbacks.setup) {
    if (auto ok = st.callbacks.setup(); !ok) fatal("Failed to setup app: " + ok.error());
  }
  webkit_web_view_load_uri(st.view, std::string(kPageUri).c_str());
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
    if (auto m = state_->monitor_record(gdk_display_get_monitor(display, i))) out.push_back(*m);
  return out;
}

std::optional<Monitor> LinuxShell::current_monitor() {
  GdkWindow* w = state_->gdk();
  GdkDisplay* display = gdk_display_get_default();
  if (!w || !display) return std::nullopt;
  return state_->monitor_record(gdk_display_get_monitor_at_window(display, w));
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

Status LinuxShell::create_tray(const std::string& id, const std::string& tooltip, const std::vector<TrayMenuItem>& menu) {
  auto& st = *state_;
  GtkWidget* gtk_menu = gtk_menu_new();
  if (!gtk_menu) return fail("tray menu could not be created");
  GtkWidget* first = nullptr;
  for (const TrayMenuItem& item : menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.caption.c_str());
    if (!entry) return fail("tray menu item could not be created");
    g_object_set_data_full(G_OBJECT(entry), "orvane-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                       auto* s = static_cast<LinuxShellState*>(data);
                       const char* chosen = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "orvane-id"));
                       if (s->callbacks.tray_menu && chosen) s->callbacks.tray_menu(chosen);
                     }),
                     &st);
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), entry);
    if (!first) first = entry;
  }
  gtk_widget_show_all(gtk_menu);

  std::string icon;
  if (!st.config.icon_png.empty() && !st.config.tray_icon_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(st.config.tray_icon_dir, ec);
    std::filesystem::path file = std::filesystem::path(st.config.tray_icon_dir) / "orvane-kell-tray.png";
    // Through a fresh temporary file and a rename: never written through a link or into a FIFO.
    if (replace_file_atomic(file, st.config.icon_png)) icon = file.string();
  }
  st.tray = app_indicator_new(id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!st.tray) return fail("tray icon could not be created");
  st.tray_id = id;
  app_indicator_set_title(st.tray, tooltip.c_str());
  app_indicator_set_menu(st.tray, GTK_MENU(gtk_menu));
  // No left-click signal exists: a middle click (the secondary target) and the
  // menu's first item stand in for it.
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

void LinuxShell::add_test_user_script(std::string source) { state_->test_scripts.push_back(std::move(source)); }

void LinuxShell::load_uri_for_test(const std::string& uri) {
  state_->test_navigation_allowed = uri;
  webkit_web_view_load_uri(state_->view, uri.c_str());
}

void LinuxShell::run_javascript_for_test(const std::string& body, std::function<void(bool, std::string)> done) {
  auto* callback = new std::function<void(bool, std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      state_->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool, std::string)>> cb(static_cast<std::function<void(bool, std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          (*cb)(false, Json(error ? error->message : "script failed").dump());
          if (error) g_error_free(error);
          return;
        }
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        (*cb)(true, json ? json : "null");
        g_free(json);
        g_object_unref(value);
      },
      callback);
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
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
        try {
          (*fn)();
        } catch (...) {
          std::fputs("thread ended with an exception\n", stderr);
        }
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
