#pragma once
// The page's own usage events (command analytics_send). The page is not
// trusted with what leaves the machine: every event is checked against a
// fixed schema, its data reduced to the known keys, and only then handed to
// the rate limit and the sender.
#include <optional>
#include <string>
#include <vector>

#include "analytics/session.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace orvane {

struct UiEvent {
  std::string kind;  // "pageview" or "event"
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> name;
  std::optional<Json> data;  // an object
};

inline constexpr std::size_t kMaxPageEventsPerCall = 20;

// The `events` argument: a list of UiEvent records. A missing kind or url or a
// mistyped field fails the whole list.
Result<std::vector<UiEvent>> read_ui_events(const Json& value);

// The event built for the session, or none when the page's event breaks a
// rule (url shape, kind, event name).
std::optional<Json> convert_ui_event(const AnalyticsSession& session, const UiEvent& event);

// Converts the first 20 events (rejected ones count) and dispatches the
// accepted ones. Does nothing when analytics is off.
void analytics_send(const Context& ctx, const std::vector<UiEvent>& events);

}  // namespace orvane
