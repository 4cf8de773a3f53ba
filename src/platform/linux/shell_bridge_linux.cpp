// The page bridge: the script injected into our own page at document start,
// and the one script-message handler (with reply) that receives its messages
// — command calls, window operations, the open dialog and the scoped fetch.
// Replies may be produced on any thread; they are posted to the main loop.
#include <cstring>
#include <memory>

#include "core/boundary.h"
#include "core/wiped_json.h"
#include "platform/dialog_request.h"
#include "platform/memory.h"
#include "platform/page_message.h"
#include "net/page_fetch.h"
#include "platform/linux/shell_state_linux.h"
#include "platform/page_bridge_js.inc"  // kPageBridgeJs, generated from page_bridge.js

namespace orvane::platform {
namespace {

// The answer's texts (a loaded token among them) are wiped once written out.
std::string reply_text(bool ok, Json value) {
  Json reply = Json::object();
  reply["ok"] = ok;
  reply["value"] = std::move(value);
  std::string text = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
  wipe_json_strings(reply);
  return text;
}

// A fetch's body may be a sign-in (the password) or its answer (the token):
// GLib's buffers are wiped before they are freed.
std::string base64(const std::string& bytes) {
  const GText encoded(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  std::string text = encoded.get();
  explicit_bzero(encoded.get(), text.size());
  return text;
}

std::string unbase64(const std::string& text) {
  gsize length = 0;
  const GOwned<guchar, g_free> decoded(g_base64_decode(text.c_str(), &length));
  std::string bytes(reinterpret_cast<const char*>(decoded.get()), length);
  explicit_bzero(decoded.get(), length);
  return bytes;
}

// The page's promise, answerable from any thread; its WebKit objects are
// touched and released on the main loop only.
struct PendingReply {
  GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  GRef<JSCContext> context;
};

Responder::Sink reply_sink(WebKitScriptMessageReply* reply, JSCValue* message) {
  auto* pending = new PendingReply{GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref>(
                                       webkit_script_message_reply_ref(reply)),
                                   GRef<JSCContext>::share(jsc_value_get_context(message))};
  auto shared = std::shared_ptr<PendingReply>(pending, [](PendingReply* p) { post_to_main([p] { delete p; }); });
  return [shared](bool ok, Json value) {
    const WipeFreedMemory wiping;
    std::string text = reply_text(ok, std::move(value));
    wipe_json_strings(value);  // what a moved-from value may still hold
    post_to_main([shared, text = std::move(text)]() mutable {
      const WipeFreedMemory wiping_on_main;
      const auto js = GRef<JSCValue>::adopt(jsc_value_new_string(shared->context.get(), text.c_str()));
      webkit_script_message_reply_return_value(shared->reply.get(), js.get());
      wipe_string(text);
    });
  };
}

void window_op(LinuxShellState& st, const std::string& op, Responder responder) {
  if (op == "minimize") {
    gtk_window_iconify(GTK_WINDOW(st.window));
  } else if (op == "close") {
    st.quit(0);  // closing the only window ends the program
  } else if (op == "startDragging") {
    start_dragging(st);
  } else {
    return responder.reject("window operation not allowed");
  }
  responder.resolve(nullptr);
}

struct DialogRun {
  GRef<GtkFileChooserNative> chooser;
  Responder responder;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  const std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));  // one response ends the run
  guarded("open dialog response", [&] {
    Json picked = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (const GText name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))}) picked = name.get();
    }
    run->responder.resolve(picked);
  });
}

void open_dialog(LinuxShellState& st, const Json& message, Responder responder) {
  const DialogRequest request = read_dialog_request(message, g_get_home_dir());
  auto chooser = GRef<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      request.title.c_str(), GTK_WINDOW(st.window),
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
  for (const FileFilter& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(files, filter);
  }
  // Without a folder of its own GTK opens on its recent files, where nothing is
  // selected, "Open" stays disabled and a typed location with Enter does nothing.
  if (!request.folder.empty()) gtk_file_chooser_set_current_folder(files, request.folder.c_str());
  if (!request.selected.empty()) gtk_file_chooser_select_filename(files, request.selected.c_str());
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(chooser.get());
  auto* run = new DialogRun{std::move(chooser), std::move(responder)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), run);
  gtk_native_dialog_show(dialog);
}

void fetch(const LinuxShellState& st, const Json& message, Responder responder) {
  const ShellConfig& config = st.config;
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
  // A sign-in sends the password and gets the token back: what the job frees is wiped.
  auto job = [settings = std::move(settings), request = std::move(request), shared]() mutable {
    const WipeFreedMemory wiping;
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

// A malformed message may throw from the JSON accessors; on_message turns
// that into a rejection.
void handle(LinuxShellState& st, Json& message, Responder responder) {
  const std::string kind = message["kind"];
  if (kind == "invoke") {
    Call call = take_invoke_call(message, std::move(responder));
    if (st.callbacks.invoke) st.callbacks.invoke(std::move(call));
    return;
  }
  if (kind == "window") return window_op(st, message.value("op", ""), std::move(responder));
  if (kind == "dialog") return open_dialog(st, message, std::move(responder));
  if (kind == "fetch") return fetch(st, message, std::move(responder));
  responder.reject("bad bridge message");
}

void receive(LinuxShellState& st, JSCValue* value, Responder responder) {
  try {
    // IPC only from our own page: the view must show our origin right now.
    if (!is_our_page(webkit_web_view_get_uri(st.view))) return responder.reject("IPC refused: not the launcher page");
    if (!jsc_value_is_string(value)) return responder.reject("bad bridge message");
    // The message may carry a password or a token: no copy of it stays.
    const GText raw(jsc_value_to_string(value));
    with_page_message(raw.get(), std::strlen(raw.get()), [&](Json& message) {
      if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string())
        return responder.reject("bad bridge message");
      handle(st, message, std::move(responder));
    });
  } catch (const std::exception& e) {
    responder.reject(std::string("bridge failed: ") + e.what());
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  // A responder dropped unanswered rejects the page's promise, on every way out.
  {
    const WipeFreedMemory wiping;
    guarded("page message", [&] { receive(*static_cast<LinuxShellState*>(data), value, Responder(reply_sink(reply, value))); });
  }
  burn_stack();  // the parser's short texts stay on the stack otherwise
  return TRUE;
}

}  // namespace

Result<GRef<WebKitUserContentManager>> make_bridge_content(LinuxShellState& state) {
  auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const auto add_script = [&](const std::string& source, const gchar* const* allow) {
    const GOwned<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow,
        nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  };
  for (const auto& s : state.test_scripts) add_script(s, nullptr);
  // The bridge goes into our own page only; the message handler checks the sender again.
  static const gchar* const kOurPages[] = {"orvane://app/*", nullptr};
  add_script(std::string(kPageBridgeJs), kOurPages);
  g_signal_connect(content.get(), "script-message-with-reply-received::orvane", G_CALLBACK(on_message), &state);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "orvane", nullptr))
    return fail("page bridge handler could not be registered");
  return content;
}

}  // namespace orvane::platform
