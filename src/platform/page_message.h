#pragma once
// One message of the page bridge, read so that it leaves no copy behind: a
// sign-in's password or token passes through it.
#include <cstddef>
#include <functional>

#include "core/json.h"
#include "platform/shell.h"

namespace orvane::platform {

// Parses the message `text` (`size` bytes, as the page sent it), overwrites
// `text` with zeros and gives the parsed message to `handle` (a text that is
// no JSON arrives as a discarded value). Everything freed on this thread
// until `handle` returns is wiped, and so are the message's texts afterwards.
void with_page_message(char* text, std::size_t size, const std::function<void(Json& message)>& handle);

// The command call that an "invoke" message asks for; its arguments move out
// of the message, so no second copy of them exists.
Call take_invoke_call(Json& message, Responder responder);

}  // namespace orvane::platform
