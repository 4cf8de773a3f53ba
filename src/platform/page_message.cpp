/*
 * Parses a page message, clears its source text before handling, and turns an invoke message into
 * a Call.
 */
#include "platform/page_message.h"

#include "core/wiped.h"
#include "core/wiped_json.h"
#include "platform/memory.h"

namespace orvane::platform {

void with_page_message(char* text, std::size_t size, const std::function<void(Json& message)>& handle) {
  // Declared before `message` so that it is destroyed after it and still covers the blocks the
  // message frees.
  const WipeFreedMemory wiping;  // the parser's buffers, the message, what handling copies
  Json message = Json::parse(std::string_view(text, size), nullptr, false);
  OPENSSL_cleanse(text, size);
  handle(message);
  wipe_json_strings(message);
}

Call take_invoke_call(Json& message, Responder responder) {
  Call call;
  // A missing or non-string command leaves the name empty instead of throwing.
  if (message.contains("command") && message["command"].is_string()) call.name = message["command"];
  call.bytes_payload = message.contains("bytes") && message["bytes"] == true;
  if (message.contains("args")) call.args = std::move(message["args"]);
  call.responder = std::move(responder);
  return call;
}

}  // namespace orvane::platform
