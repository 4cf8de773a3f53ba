#pragma once
// The process-wide analytics session (ANALYTICS_SESSION): set at most once, at
// start, and then only locked. Analytics counts as on exactly when it is set;
// while it is unset every analytics path does nothing.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <atomic>
#include <string>
#include <vector>

#include "analytics/delivery.h"
#include "core/context.h"
#include "core/json.h"
#include "core/locked.h"

namespace orvane {

struct AnalyticsSession {
  std::string install_id;
  std::string version;
  std::deque<std::chrono::steady_clock::time_point> recent;  // one per event accepted in the last 60 s
  std::chrono::steady_clock::time_point started;
};

class AnalyticsCell {
 public:
  // Sets the session with the way its events are posted; false (and nothing
  // changes) when it was set before.
  bool set(AnalyticsSession session, StatsSender::Post post);
  bool is_set() const { return set_.load(std::memory_order_acquire); }

  // lock_analytics_session: runs `use` with the session locked and answers
  // true; answers false without running it when the session is unset or its
  // lock poisoned.
  bool with_session(const std::function<void(AnalyticsSession&)>& use);

  // The background sender and the plain post; only valid once set.
  StatsSender& sender() { return *sender_; }
  const StatsSender::Post& post() const { return post_; }

 private:
  std::mutex set_mutex_;
  std::atomic<bool> set_{false};
  Locked<AnalyticsSession> session_;
  StatsSender::Post post_;
  std::unique_ptr<StatsSender> sender_;
};

// ORVANE_ANALYTICS exactly "off".
bool analytics_switched_off(const Context& ctx);

// At most 90 events in any 60 s on the context's monotonic clock, counted at
// hand-off, first come first served; the accepted ones go to the background
// sender in order, the rest are dropped. Returns at once; does nothing when
// the session is unset or poisoned. Returns how many were accepted.
std::size_t dispatch_analytics_events(const Context& ctx, std::vector<Json> events);

// "game_start" with the filtered data, through the rate limit.
void track_game_start(const Context& ctx, const Json& data);

// The exit's "session_length": posted on a thread of its own, bypassing the
// rate limit and the queue; waits until it is over or `bound` has passed.
void send_session_length(const Context& ctx, std::chrono::milliseconds bound = std::chrono::seconds(2));

}  // namespace orvane
