// The orvane:// scheme: the embedded page served straight from the program's
// read-only data with its content type, the page's Content-Security-Policy
// and nosniff.
#include <optional>
#include <string_view>

#include "core/boundary.h"
#include "platform/linux/shell_state_linux.h"

namespace orvane::platform {
namespace {

// The embedded file a request names, or none: only orvane://app/ serves, and
// "/" is the index.
std::optional<ServedAsset> find_requested_asset(WebKitURISchemeRequest* request, const LinuxShellState& state) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !state.config.serve_asset) return std::nullopt;
  const std::string_view u(uri);
  if (!u.starts_with(kOrigin) || (u.size() != kOrigin.size() && u[kOrigin.size()] != '/')) return std::nullopt;
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string key = path && *path ? path : "/";
  if (key == "/") key = "/index.html";
  return state.config.serve_asset(key);
}

void answer(WebKitURISchemeRequest* request, const LinuxShellState& state) {
  const std::optional<ServedAsset> asset = find_requested_asset(request, state);
  const std::string_view bytes = asset ? asset->bytes : std::string_view();
  // The bytes are the program's own and outlive the stream: no copy, nothing to free.
  const auto stream = GRef<GInputStream>::adopt(
      g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  const auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes.size())));

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Security-Policy", state.config.content_security_policy.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  // The content type goes into the headers too: a header set replaces the
  // response's own content type.
  const char* type = asset ? asset->content_type.c_str() : "text/plain";
  soup_message_headers_replace(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  if (asset) {
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  } else {
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const bool answered = guarded("asset request", false, [&] {
    answer(request, *static_cast<LinuxShellState*>(data));
    return true;
  });
  if (answered) return;
  // Every request is finished, or its load would hang.
  const GErrorOwner error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "asset could not be served"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, LinuxShellState& state) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve_request, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace orvane::platform
