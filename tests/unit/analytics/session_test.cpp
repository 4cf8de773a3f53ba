// The session: the rate limit on the monotonic clock, the one bounded sender,
// game_start and the exit's session_length.
#include "analytics/session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/fake_clock.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Records the posted events; can hold every post until released.
class Recorder {
 public:
  StatsSender::Post post() {
    return [this](const Json& event) {
      std::unique_lock lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !holding_; });
      events_.push_back(event);
      changed_.notify_all();
    };
  }
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  // Waits (bounded) for `count` finished posts; the sender's own pace, not a deadline.
  std::vector<Json> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    return events_;
  }
  void wait_started(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return started_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  int started_ = 0;
  std::vector<Json> events_;
};

Json numbered(int n) { return Json{{"n", n}}; }

std::vector<Json> batch(int from, int count) {
  std::vector<Json> events;
  for (int i = 0; i < count; ++i) events.push_back(numbered(from + i));
  return events;
}

class SessionTest : public testing::Test {
 protected:
  SessionTest() {
    ctx.clock = &clock;
    ctx.analytics = &cell;
  }
  void open() { ASSERT_TRUE(cell.set({"0123456789abcdef0123456789abcdef", "0.2.42", {}, clock.steady_now()}, recorder.post())); }

  test::FakeClock clock;
  Recorder recorder;
  AnalyticsCell cell;  // after the recorder: its sender stops first
  Context ctx;
};

TEST_F(SessionTest, NothingHappensWhileTheSessionIsUnset) {
  EXPECT_EQ(dispatch_analytics_events(ctx, batch(0, 3)), 0u);
  track_game_start(ctx, Json::object());
  send_session_length(ctx, 10ms);
  EXPECT_FALSE(cell.with_session([](AnalyticsSession&) { FAIL() << "no session to lock"; }));
  Context none;
  none.clock = &clock;
  EXPECT_EQ(dispatch_analytics_events(none, batch(0, 3)), 0u);
}

TEST_F(SessionTest, TheSessionIsSetOnce) {
  open();
  EXPECT_FALSE(cell.set({"ffffffffffffffffffffffffffffffff", "9.9.9", {}, clock.steady_now()}, recorder.post()));
  cell.with_session([](AnalyticsSession& session) { EXPECT_EQ(session.version, "0.2.42"); });
}

// Batches handed over at given offsets from the start; how many each lets through.
struct RateCase {
  const char* name;
  std::vector<std::pair<std::chrono::milliseconds, int>> batches;
  std::vector<std::size_t> accepted;
};

TEST_F(SessionTest, RateLimitTable) {
  const std::vector<RateCase> cases{
      {"95 at once: the first 90", {{0ms, 95}}, {90}},
      {"a further batch in the same minute is dropped whole", {{0ms, 90}, {59'999ms, 1}}, {90, 0}},
      {"an instant exactly 60 s old no longer counts", {{0ms, 90}, {60'000ms, 5}}, {90, 5}},
      {"partly used window", {{0ms, 50}, {30'000ms, 50}, {60'000ms, 60}}, {50, 40, 50}},
  };
  for (const RateCase& c : cases) {
    test::FakeClock case_clock;
    Recorder case_recorder;
    AnalyticsCell case_cell;
    Context case_ctx;
    case_ctx.clock = &case_clock;
    case_ctx.analytics = &case_cell;
    const auto start = case_clock.steady_now();
    ASSERT_TRUE(case_cell.set({"0123456789abcdef0123456789abcdef", "0.2.42", {}, start}, case_recorder.post()));
    std::chrono::nanoseconds at{0};
    std::size_t total = 0;
    for (std::size_t i = 0; i < c.batches.size(); ++i) {
      case_clock.advance(c.batches[i].first - at);
      at = c.batches[i].first;
      const std::size_t accepted = dispatch_analytics_events(case_ctx, batch(static_cast<int>(i) * 1000, c.batches[i].second));
      EXPECT_EQ(accepted, c.accepted[i]) << c.name << ", batch " << i;
      total += accepted;
      case_recorder.wait_for(total);  // posted before the next batch: the queue's bound is another test
    }
    const std::vector<Json> posted = case_recorder.wait_for(total);
    ASSERT_EQ(posted.size(), total) << c.name;
    EXPECT_EQ(posted.front(), numbered(0)) << c.name;  // in order, first come first served
    if (c.batches.size() == 1) {
      EXPECT_EQ(posted.back(), numbered(89)) << c.name;
    }
  }
}

TEST(StatsSender, ABoundedQueueDropsWhatArrivesWhileAPostHangs) {
  Recorder recorder;
  recorder.hold();  // the endpoint never answers
  {
    StatsSender sender(recorder.post(), 8);
    sender.send(batch(0, 1));
    recorder.wait_started(1);  // the worker hangs in its post
    for (int i = 0; i < 10'000; ++i) sender.send(batch(i, 1));
    EXPECT_EQ(sender.queued(), 8u);  // the rest was dropped, not queued
    recorder.release();
    const std::vector<Json> posted = recorder.wait_for(9);
    EXPECT_EQ(posted.size(), 9u);
    EXPECT_EQ(posted[1], numbered(0));  // the first eight that arrived while it hung
    EXPECT_EQ(posted[8], numbered(7));
  }
}

TEST_F(SessionTest, GameStartIsFilteredAndRateLimited) {
  open();
  track_game_start(ctx, Json{{"where", "play"}, {"password", "hunter2"}});
  const std::vector<Json> posted = recorder.wait_for(1);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["payload"]["name"], "game_start");
  EXPECT_EQ(posted[0]["payload"]["url"], "/launcher/home");
  EXPECT_EQ(posted[0]["payload"]["data"], Json({{"version", "0.2.42"}, {"where", "play"}}));
  cell.with_session([](AnalyticsSession& session) { EXPECT_EQ(session.recent.size(), 1u); });
}

TEST_F(SessionTest, SessionLengthCountsWholeSecondsAndBypassesTheLimit) {
  open();
  EXPECT_EQ(dispatch_analytics_events(ctx, batch(0, 90)), 90u);
  recorder.wait_for(90);
  clock.advance(125'900ms);
  send_session_length(ctx, 10s);  // returns as soon as the post is over
  const std::vector<Json> posted = recorder.wait_for(91);
  ASSERT_EQ(posted.size(), 91u);
  EXPECT_EQ(posted.back()["payload"]["name"], "session_length");
  EXPECT_EQ(posted.back()["payload"]["data"], Json({{"seconds", 125}, {"version", "0.2.42"}}));
}

// A post that never ends is waited for 200 ms. The fault: waiting for the
// post itself (the test then hangs) or for the exit's default bound (2 s)
// in place of the one given; under 1 s tells that from a busy machine.
TEST_F(SessionTest, SessionLengthWaitsNoLongerThanItsBound) {
  open();
  recorder.hold();
  const auto before = std::chrono::steady_clock::now();
  send_session_length(ctx, 200ms);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, 1s);
  recorder.release();
  recorder.wait_for(1);  // the detached post ends on its own
}

}  // namespace
}  // namespace orvane
