#include "analytics/page_events.h"

#include <algorithm>

#include "analytics/events.h"

namespace orvane {
namespace {

constexpr std::string_view kUrlPrefix = "/launcher/";

bool is_segment_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// "/launcher/" and 1 to 3 segments of 1 to 40 bytes [a-z0-9_-].
bool is_page_url(std::string_view url) {
  if (url.size() < kUrlPrefix.size() || !url.starts_with(kUrlPrefix)) return false;
  std::string_view rest = url.substr(kUrlPrefix.size());
  int segments = 0;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment.size() > 40 || !std::ranges::all_of(segment, is_segment_byte)) return false;
    if (++segments > 3) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// 1 to 40 bytes [a-z0-9_], beginning with a letter, and in the table.
bool is_page_event_name(std::string_view name) {
  const auto name_byte = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  return !name.empty() && name.size() <= 40 && name.front() >= 'a' && name.front() <= 'z' &&
         std::ranges::all_of(name, name_byte) && is_analytics_event_name(name);
}

Result<UiEvent> read_ui_event(const Json& value) {
  const Record record = TRY(Record::open(value, "UiEvent", {"kind", "url", "title", "name", "data"}));
  UiEvent event;
  event.kind = TRY(record.required<std::string>("kind"));
  event.url = TRY(record.required<std::string>("url"));
  event.title = TRY(record.optional<std::string>("title"));
  event.name = TRY(record.optional<std::string>("name"));
  if (const Json* data = record.find("data"); data && !data->is_null()) {
    if (!data->is_object()) return fail(invalid_type(*data, "a map"));
    event.data = *data;
  }
  return event;
}

}  // namespace

Result<std::vector<UiEvent>> read_ui_events(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<UiEvent> events;
  events.reserve(value.size());
  for (const Json& element : value) events.push_back(TRY(read_ui_event(element)));
  return events;
}

std::optional<Json> convert_ui_event(const AnalyticsSession& session, const UiEvent& event) {
  if (!is_page_url(event.url)) return std::nullopt;
  if (event.kind == "event") {
    if (!event.name || !is_page_event_name(*event.name)) return std::nullopt;
    std::optional<Json> data;
    if (event.data) data = filter_event_data(*event.data);
    return build_analytics_event(session.install_id, session.version, event.url, "", event.name, data);
  }
  if (event.kind == "pageview")
    return build_analytics_event(session.install_id, session.version, event.url,
                                 clean_page_title(event.title.value_or("")), std::nullopt, std::nullopt);
  return std::nullopt;
}

void analytics_send(const Context& ctx, const std::vector<UiEvent>& events) {
  if (!ctx.analytics) return;
  std::vector<Json> accepted;
  ctx.analytics->with_session([&](AnalyticsSession& session) {
    const std::size_t looked_at = std::min(events.size(), kMaxPageEventsPerCall);
    for (std::size_t i = 0; i < looked_at; ++i)
      if (std::optional<Json> built = convert_ui_event(session, events[i])) accepted.push_back(std::move(*built));
  });
  if (!accepted.empty()) dispatch_analytics_events(ctx, std::move(accepted));
}

}  // namespace orvane
