#pragma once
// Where the analytics session meets start-up and shutdown. The analytics
// module fills these in; until then a start opens no session and the exit
// sends nothing.
#include "core/context.h"

namespace orvane {

// setup step: opens the anonymous session unless ORVANE_ANALYTICS is "off".
void start_analytics_session(const Context& ctx);
// exit step: sends "session_length", waiting at most 2 s.
void send_session_length(const Context& ctx);

}  // namespace orvane
