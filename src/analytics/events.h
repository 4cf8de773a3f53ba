#pragma once
// One statistics event in the collection format of the self-hosted Umami
// server, and the rules every event's data passes before it leaves the
// machine. Pure functions: no session, no network.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace orvane {

// The statistics site an event names (build settings).
struct StatsSite {
  std::string website;   // site identifier, a 36-character UUID text
  std::string hostname;  // the host name the events report
};
const StatsSite& built_in_stats_site();

inline constexpr std::string_view kLauncherHome = "/launcher/home";

// {"payload": {...}, "type": "event"} with every object's keys in byte order.
// With a name the payload carries `name` and `data` (the given data, or an
// empty object, with `version` set last so the launcher's version wins);
// without one it is a page view and any data is discarded.
Json build_analytics_event(std::string_view install_id, std::string_view version, std::string_view url,
                           std::string_view title, const std::optional<std::string>& name,
                           const std::optional<Json>& data);

// The 50 event names the statistics accept, the native ones included.
extern const std::array<std::string_view, 50> ANALYTICS_EVENT_NAMES;
bool is_analytics_event_name(std::string_view name);

// The data reduced to known keys whose values pass their rule, walked in byte
// order and cut after 12 kept keys. Anything that is not an object gives {}.
Json filter_event_data(const Json& data);

// Control characters (below U+0020, U+007F..U+009F) dropped, then the first
// 60 characters.
std::string clean_page_title(std::string_view title);

}  // namespace orvane
