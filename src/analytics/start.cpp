/*
 * Turns the stored install identity into the start events and opens the session with them.
 * start_analytics loads analytics.json, picks the events from what it finds, writes the file back
 * with the running version, then sets the cell and dispatches. Reading has two layers:
 * read_analytics_state checks encoding, JSON and fields, and load_state adds the size cap and the
 * id's shape. load_state folds each failure into nullopt, which leads to a new id and "first_run".
 */
#include "analytics/start.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>

#include "analytics/events.h"
#include "analytics/session.h"
#include "analytics/unicode.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/random.h"

namespace orvane {
namespace {

constexpr std::size_t kFromCharacters = 20;

// The first `count` characters (not bytes) of the text.
std::string first_characters(std::string_view text, std::size_t count) {
  // `end` moves by whole characters, so a multi-byte one is kept or left out entirely. With count
  // 2, "aéb" is cut at byte 3: one byte for "a", two for "é".
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) end += code_point_at(text, end).length;
  return std::string(text.substr(0, end));
}

// The valid state of analytics.json, or none (missing, too large, not a
// regular file, unreadable, malformed, a bad id).
std::optional<AnalyticsState> load_state(const std::filesystem::path& file) {
  Result<std::string> bytes = read_capped(file, kAnalyticsStateMaxBytes);
  if (!bytes) return std::nullopt;
  Result<AnalyticsState> state = read_analytics_state(*bytes);
  if (!state || !is_install_id(state->install_id)) return std::nullopt;
  return std::move(*state);
}

struct StartEvent {
  std::string name;
  Json data;
};

}  // namespace

Result<AnalyticsState> read_analytics_state(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return fail("analytics.json is not UTF-8");
  const Json json = TRY(parse_json_strict(bytes));
  const Record record = TRY(Record::open(json, "State", {"install_id", "last_version"}));
  AnalyticsState state;
  state.install_id = TRY(record.required<std::string>("install_id"));
  state.last_version = TRY(record.optional<std::string>("last_version"));
  return state;
}

std::string write_analytics_state(const AnalyticsState& state) {
  Json json = Json::object();
  json["install_id"] = state.install_id;
  json["last_version"] = state.last_version ? Json(*state.last_version) : Json(nullptr);
  return to_compact(json);
}

bool is_install_id(std::string_view id) {
  return id.size() == 32 &&
         std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string new_install_id(Clock& clock) {
  std::array<std::uint8_t, 16> bytes{};
  if (!platform::system_random_bytes(bytes)) {
    const auto since_1970 = clock.system_now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count();
    // A negative count is taken as 0, since the cast would otherwise turn it into a huge unsigned
    // value.
    unsigned __int128 value = nanoseconds > 0 ? static_cast<unsigned __int128>(nanoseconds) : 0;
    // The low byte goes first: a value of 0x0102 gives the bytes 02 01 and then fourteen zeros, so
    // the hex text starts with "0201".
    for (std::uint8_t& byte : bytes) {  // little-endian
      byte = static_cast<std::uint8_t>(value & 0xFF);
      value >>= 8;
    }
  }
  return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void start_analytics(const Context& ctx, StatsSender::Post post) {
  auto config = app_config_dir(ctx);
  if (!config || !ctx.analytics) return;
  const std::string& version = ctx.version;
  // Both checks come before any file access, so with analytics switched off analytics.json is
  // neither read nor created.
  if (analytics_switched_off(ctx) || ctx.analytics->is_set()) return;

  const std::filesystem::path file = *config / "analytics.json";
  std::vector<StartEvent> planned;
  std::string install_id;
  if (std::optional<AnalyticsState> state = load_state(file)) {
    install_id = state->install_id;
    // Only inequality counts, so going back to an older version is reported as well. A file with a
    // null last_version plans just "launch".
    if (state->last_version && *state->last_version != version)
      planned.push_back({"update_applied",
                         Json{{"from", first_characters(*state->last_version, kFromCharacters)}, {"to", version}}});
  } else {
    install_id = new_install_id(*ctx.clock);
    planned.push_back({"first_run", Json::object()});
  }
  planned.push_back({"launch", Json::object()});

  // Errors of the folder and of the write are dropped, and the session still opens with the id in
  // memory. If no file could be stored, the next start finds none, makes another id and plans
  // "first_run" again.
  std::error_code ignored;
  std::filesystem::create_directories(*config, ignored);
  (void)write_file_atomic(file, write_analytics_state({install_id, version}));

  std::vector<Json> events;
  for (const StartEvent& start : planned)
    events.push_back(build_analytics_event(install_id, version, kLauncherHome, "", start.name, start.data));

  // The lambda owns its settings, because the cell keeps it and calls it after this function has
  // returned.
  if (!post) post = [settings = delivery_settings(ctx.product, version)](const Json& event) {
    post_analytics_event(settings, event);
  };
  // The session must be set before the dispatch, which accepts nothing on an unset cell. `recent`
  // starts empty, and the one or two start events fit well within the limit of 90.
  ctx.analytics->set({install_id, version, {}, ctx.clock->steady_now()}, std::move(post));
  dispatch_analytics_events(ctx, std::move(events));
}

}  // namespace orvane
