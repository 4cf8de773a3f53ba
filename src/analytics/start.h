#pragma once
// The analytics start: the anonymous install identity in analytics.json, the
// start events and the process's session.
#include <optional>
#include <string>
#include <string_view>

#include "analytics/delivery.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"

namespace orvane {

// analytics.json: {"install_id":"<32 lower-hex>","last_version":"0.2.42"}.
struct AnalyticsState {
  std::string install_id;
  std::optional<std::string> last_version;
};

inline constexpr std::size_t kAnalyticsStateMaxBytes = 4'095;

// Strict: a duplicate key, a missing or mistyped field or bad JSON fails;
// other keys are ignored. The id's shape is checked by is_install_id.
Result<AnalyticsState> read_analytics_state(std::string_view bytes);
// The compact form with both keys, install_id first.
std::string write_analytics_state(const AnalyticsState& state);

// Exactly 32 characters 0-9 and a-f.
bool is_install_id(std::string_view id);

// 16 bytes of the system's random source as 32 lower-case hex digits; should
// the source fail, the clock's nanoseconds since 1970 (little-endian, 128 bits).
std::string new_install_id(Clock& clock);

// Opens the session unless ORVANE_ANALYTICS is "off", the configuration folder
// is unknown or the session is already set: reads and rewrites analytics.json
// (atomically) and hands "first_run" or "update_applied", then "launch", to
// the rate limit. Nothing here is reported; nothing waits for the network.
// The session's events go out through `post` (empty: the HTTPS post to the
// product site of the context).
void start_analytics(const Context& ctx, StatsSender::Post post = {});

}  // namespace orvane
