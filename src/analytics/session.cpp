/*
 * Keeps the one session behind a lock and lets events out under a sliding-window limit. Both event
 * paths build their JSON inside with_session, where the install id and version can be read, and
 * send only after it has returned. track_game_start goes on through dispatch_analytics_events,
 * while send_session_length calls the cell's post on its own thread. Until AnalyticsCell::set has
 * succeeded, both end early.
 */
#include "analytics/session.h"

#include <future>
#include <thread>

#include "analytics/events.h"
#include "core/boundary.h"

namespace orvane {
namespace {

constexpr std::size_t kEventsPerWindow = 90;
constexpr auto kWindow = std::chrono::seconds(60);

}  // namespace

bool AnalyticsCell::set(AnalyticsSession session, StatsSender::Post post) {
  std::lock_guard lock(set_mutex_);
  if (is_set()) return false;
  *session_.lock() = std::move(session);
  post_ = std::move(post);
  sender_ = std::make_unique<StatsSender>(post_);
  // The release store comes last. is_set() loads with acquire, so a thread that sees true also
  // sees the finished post_ and sender_, which sender() and post() read without a lock.
  set_.store(true, std::memory_order_release);
  return true;
}

bool AnalyticsCell::with_session(const std::function<void(AnalyticsSession&)>& use) {
  if (!is_set()) return false;
  auto guard = session_.lock();
  if (guard.poisoned()) return false;
  use(*guard);
  return true;
}

bool analytics_switched_off(const Context& ctx) { return ctx.getenv("ORVANE_ANALYTICS") == "off"; }

std::size_t dispatch_analytics_events(const Context& ctx, std::vector<Json> events) {
  AnalyticsCell* cell = ctx.analytics;
  if (!cell || events.empty()) return 0;
  std::size_t accepted = 0;
  const bool on = cell->with_session([&](AnalyticsSession& session) {
    const auto now = ctx.clock->steady_now();
    while (!session.recent.empty() && now - session.recent.front() >= kWindow) session.recent.pop_front();
    // The min keeps the unsigned subtraction from wrapping. With 88 times left in the window and 5
    // events, allowed is 2, so the first 2 are accepted and the last 3 dropped.
    const std::size_t allowed = kEventsPerWindow - std::min(kEventsPerWindow, session.recent.size());
    accepted = std::min(allowed, events.size());
    // The slots are taken under the same lock that counted them, so two threads dispatching at
    // once cannot both use the same room.
    session.recent.insert(session.recent.end(), accepted, now);
  });
  if (!on || accepted == 0) return 0;
  events.resize(accepted);
  cell->sender().send(std::move(events));
  return accepted;
}

void track_game_start(const Context& ctx, const Json& data) {
  static constexpr std::string_view kName = "game_start";
  if (!is_analytics_event_name(kName) || !ctx.analytics) return;
  std::optional<Json> event;
  ctx.analytics->with_session([&](AnalyticsSession& session) {
    event = build_analytics_event(session.install_id, session.version, kLauncherHome, "", std::string(kName),
                                  filter_event_data(data));
  });
  // Dispatch locks the session again, so it must stay outside the callback above.
  if (event) dispatch_analytics_events(ctx, {std::move(*event)});
}

void send_session_length(const Context& ctx, std::chrono::milliseconds bound) {
  AnalyticsCell* cell = ctx.analytics;
  if (!cell) return;
  std::optional<Json> event;
  cell->with_session([&](AnalyticsSession& session) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(ctx.clock->steady_now() - session.started);
    const Json data{{"seconds", std::max<std::int64_t>(0, elapsed.count())}};
    event = build_analytics_event(session.install_id, session.version, kLauncherHome, "", "session_length", data);
  });
  if (!event) return;

  // Shared with the detached thread, because this function may return after `bound` while the post
  // still runs, and set_value then needs a promise that outlives this frame.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  try {
    std::thread([post = cell->post(), last = std::move(*event), done] {
      guarded("exit statistics post", [&] { post(last); });
      done->set_value();
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread: the last event is lost, the exit goes on
  }
  finished.wait_for(bound);
}

}  // namespace orvane
