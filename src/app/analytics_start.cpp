#include "app/analytics_start.h"

namespace orvane {

// No analytics module yet: no session is opened, so the exit has nothing to send.
void start_analytics_session(const Context&) {}
void send_session_length(const Context&) {}

}  // namespace orvane
