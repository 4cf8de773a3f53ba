#include "net/download_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

namespace orvane {
namespace {

// A clock whose sleeps return at once, are counted, and can run a step.
class ScriptedSleepClock final : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() override { return {}; }
  std::chrono::steady_clock::time_point steady_now() override { return {}; }
  void sleep_for(std::chrono::milliseconds duration) override {
    ++sleeps;
    slept += duration;
    if (on_sleep) on_sleep(sleeps);
  }

  int sleeps = 0;
  std::chrono::milliseconds slept{0};
  std::function<void(int sleep_number)> on_sleep;
};

class DownloadStateTest : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    BUSY_FLAG = false;
    GAME_FIRST_FLAG = false;
    DOWNLOAD_PROGRESS.set(0, 0);
  }
};

TEST_F(DownloadStateTest, FreeBusyFlagIsTakenAtOnceWithoutTouchingGameFirst) {
  ScriptedSleepClock clock;
  {
    BusyFlagGuard guard = wait_for_busy_flag(clock);
    EXPECT_TRUE(guard.taken());
    EXPECT_TRUE(BUSY_FLAG);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_FALSE(GAME_FIRST_FLAG);
  }
  EXPECT_FALSE(BUSY_FLAG) << "the guard gives the flag back when dropped";
}

TEST_F(DownloadStateTest, HeldBusyFlagGivesUpAfter101TriesAndLeavesGameFirstSet) {
  BUSY_FLAG = true;
  ScriptedSleepClock clock;
  {
    BusyFlagGuard guard = wait_for_busy_flag(clock);
    EXPECT_FALSE(guard.taken());
  }
  EXPECT_EQ(clock.sleeps, 101);
  EXPECT_EQ(clock.slept, std::chrono::milliseconds(10'100));
  EXPECT_TRUE(GAME_FIRST_FLAG);
  EXPECT_TRUE(BUSY_FLAG) << "a guard that did not take the flag must not give back another holder's";
}

TEST_F(DownloadStateTest, BusyFlagFreedDuringASleepIsTakenAtTheNextTry) {
  for (int freed_in_sleep : {1, 50, 101}) {
    SCOPED_TRACE(freed_in_sleep);
    BUSY_FLAG = true;
    GAME_FIRST_FLAG = false;
    ScriptedSleepClock clock;
    bool game_first_before_sleep = true;
    clock.on_sleep = [&](int number) {
      game_first_before_sleep = game_first_before_sleep && GAME_FIRST_FLAG;
      if (number == freed_in_sleep) BUSY_FLAG = false;
    };
    BusyFlagGuard guard = wait_for_busy_flag(clock);
    EXPECT_EQ(guard.taken(), freed_in_sleep <= 100) << "the 101st sleep ends the wait without another try";
    EXPECT_EQ(clock.sleeps, freed_in_sleep);
    EXPECT_TRUE(game_first_before_sleep) << "game-first is set after every failed try";
    guard.release_busy_flag();
    EXPECT_FALSE(BUSY_FLAG);
  }
}

TEST_F(DownloadStateTest, GuardGivesTheFlagBackWhenUnwindingAndOnlyOnce) {
  EXPECT_THROW(
      {
        BusyFlagGuard guard = try_take_busy_flag();
        ASSERT_TRUE(guard.taken());
        throw std::runtime_error("failure after taking the flag");
      },
      std::runtime_error);
  EXPECT_FALSE(BUSY_FLAG);

  BusyFlagGuard first = try_take_busy_flag();
  BusyFlagGuard moved = std::move(first);
  EXPECT_FALSE(first.taken());
  EXPECT_TRUE(moved.taken());
  EXPECT_FALSE(try_take_busy_flag().taken()) << "a second compare-and-swap fails while held";
  moved.release_busy_flag();
  EXPECT_FALSE(BUSY_FLAG);
  BUSY_FLAG = true;  // someone else takes it now
  moved.release_busy_flag();
  EXPECT_TRUE(BUSY_FLAG) << "a guard gives its flag back once, not a later holder's";
}

TEST_F(DownloadStateTest, NewHolderClearsGameFirstAndProgress) {
  GAME_FIRST_FLAG = true;
  DOWNLOAD_PROGRESS.set(5, 10);
  BusyFlagGuard guard = try_take_busy_flag();
  start_download_run(guard);
  EXPECT_FALSE(GAME_FIRST_FLAG);
  EXPECT_EQ(DOWNLOAD_PROGRESS.received, 0u);
  EXPECT_EQ(DOWNLOAD_PROGRESS.total, 0u);
}

TEST_F(DownloadStateTest, ProgressPercent) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t received, total;
    unsigned percent;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0, 0, 0},
           {500, 0, 0},  // a total of 0 never divides
           {0, 1000, 0},
           {250, 1000, 25},
           {1, 3, 33},  // whole percent, rounded down
           {999, 1000, 99},
           {1000, 1000, 100},
           {5000, 1000, 100},  // received above total counts as total
           {max / 2, max, 49},
           {max, max, 100},  // no overflow in received * 100
       }) {
    DOWNLOAD_PROGRESS.set(c.received, c.total);
    EXPECT_EQ(update_online_progress(), c.percent) << c.received << " of " << c.total;
  }
}

}  // namespace
}  // namespace orvane
