#pragma once
// The process's analytics session: start_analytics (analytics/start.h) sets it
// during setup, send_session_length (analytics/session.h) reads it at exit.
#include "core/context.h"

namespace orvane {

// The cell the real process's context points at.
AnalyticsCell& process_analytics_cell();

}  // namespace orvane
