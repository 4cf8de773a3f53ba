// The analytics start: analytics.json, the start events and the switch.
#include "analytics/start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "analytics/session.h"
#include "support/fake_clock.h"
#include "support/posted_events.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Checks how start_analytics turns the state file, the ORVANE_ANALYTICS switch and the
// configuration folder into start events, a stored install id and a set session. A test prepares
// analytics.json under a temporary folder, runs the start, then compares the posted names, the
// file's new bytes and the session in the cell. A set session makes a further start do nothing, so
// the table tests build a FreshStart for each case instead of reusing the fixture.
constexpr const char* kOldId = "00112233445566778899aabbccddeeff";

// A start of its own: a fresh configuration folder and session.
struct FreshStart {
  explicit FreshStart(const Context& base) : ctx(base) {
    ctx.folders.config_dir = dir / "config";
    // The copied context still points at the base's cell; without this line the cases would share
    // one session and only the first would start. The clock stays shared.
    ctx.analytics = &cell;
  }
  void run() { start_analytics(ctx, posted.post()); }

  test::TempDir dir;
  test::PostedEvents posted;
  AnalyticsCell cell;
  Context ctx;
};

class StartTest : public testing::Test {
 protected:
  StartTest() {
    ctx.folders.config_dir = dir / "config";
    ctx.clock = &clock;
    ctx.analytics = &cell;
    ctx.version = "0.2.42";
  }
  fs::path state_file() const { return dir / "config" / "analytics.json"; }
  void write_state(std::string_view bytes) const { dir.write("config/analytics.json", bytes); }
  // value_or lets a test go on after a failed read with an empty state, where dereferencing an
  // empty optional would be undefined.
  AnalyticsState stored() const {
    auto state = read_analytics_state(test::read_file(state_file()));
    EXPECT_TRUE(state.has_value());
    return state.value_or(AnalyticsState{});
  }
  // Stays empty when no session is set, because with_session then does not call the function.
  std::string session_id() {
    std::string id;
    cell.with_session([&](AnalyticsSession& session) { id = session.install_id; });
    return id;
  }

  test::TempDir dir;
  test::FakeClock clock;
  test::PostedEvents posted;
  // Declared after posted and so destroyed before it: the session's sender stops while the
  // recorder it posts to still exists.
  AnalyticsCell cell;
  Context ctx;
};

TEST_F(StartTest, NoFileMeansFirstRunAndANewId) {
  start_analytics(ctx, posted.post());
  EXPECT_EQ(posted.names(2), (std::vector<std::string>{"first_run", "launch"}));
  const AnalyticsState state = stored();
  EXPECT_TRUE(is_install_id(state.install_id)) << state.install_id;
  EXPECT_EQ(state.last_version, "0.2.42");
  // Compares the exact bytes: install_id first, no spaces and no newline at the end.
  EXPECT_EQ(test::read_file(state_file()), "{\"install_id\":\"" + state.install_id + "\",\"last_version\":\"0.2.42\"}");
  EXPECT_EQ(session_id(), state.install_id);
  EXPECT_EQ(posted.wait_for(1)[0]["payload"]["id"], state.install_id);
}

TEST_F(StartTest, AnotherVersionSendsUpdateAppliedWithTwentyCharactersOfIt) {
  const std::string old_version = "0.1.7-" + std::string(24, 'x');  // 30 characters
  write_state(R"({"install_id":")" + std::string(kOldId) + R"(","last_version":")" + old_version + "\"}");
  start_analytics(ctx, posted.post());
  EXPECT_EQ(posted.names(2), (std::vector<std::string>{"update_applied", "launch"}));
  // The old version is cut to 20 characters: the six of "0.1.7-" and 14 of the 24 x's.
  EXPECT_EQ(posted.wait_for(1)[0]["payload"]["data"],
            Json({{"from", old_version.substr(0, 20)}, {"to", "0.2.42"}, {"version", "0.2.42"}}));
  EXPECT_EQ(stored().install_id, kOldId);
  EXPECT_EQ(stored().last_version, "0.2.42");
}

TEST_F(StartTest, FromCountsCharactersNotBytes) {
  // 15 one-byte letters and six two-byte ones make 21 characters in 27 bytes. Cutting at 20
  // characters drops just the last letter, while a cut at 20 bytes would split the third Cyrillic
  // one.
  write_state(R"({"install_id":")" + std::string(kOldId) + R"(","last_version":")" + std::string(15, 'a') +
              "версия\"}");
  start_analytics(ctx, posted.post());
  posted.names(2);
  EXPECT_EQ(posted.wait_for(1)[0]["payload"]["data"]["from"], std::string(15, 'a') + "верси");
}

// events are in posting order; keeps_id is false where the file is rejected and a new id replaces
// the old one.
struct StateCase {
  const char* name;
  std::string content;
  std::vector<std::string> events;
  bool keeps_id;
};

TEST_F(StartTest, StateFileTable) {
  const std::string id = kOldId;
  // Trailing spaces keep the JSON valid, so size alone decides the outcome. The text is 73 bytes,
  // so 4,095 takes 4,022 spaces; a size below 73 would wrap the unsigned subtraction.
  const auto padded = [&](std::size_t size) {
    std::string json = R"({"install_id":")" + id + R"(","last_version":"0.2.42"})";
    return json + std::string(size - json.size(), ' ');
  };
  // A missing or null version counts as no update. A rejected file is a first run even when it
  // names an older version: the upper-case id with 0.1.0 gives first_run, not update_applied.
  const std::vector<StateCase> cases{
      {"same version", R"({"install_id":")" + id + R"(","last_version":"0.2.42"})", {"launch"}, true},
      {"null version", R"({"install_id":")" + id + R"(","last_version":null})", {"launch"}, true},
      {"no version", R"({"install_id":")" + id + R"("})", {"launch"}, true},
      {"other keys ignored", R"({"x":1,"install_id":")" + id + R"("})", {"launch"}, true},
      {"upper-case id", R"({"install_id":"00112233445566778899AABBCCDDEEFF","last_version":"0.1.0"})",
       {"first_run", "launch"}, false},
      {"31-character id", R"({"install_id":"0011223344556677889aabbccddeeff","last_version":"0.1.0"})",
       {"first_run", "launch"}, false},
      {"duplicate key", R"({"install_id":")" + id + R"(","install_id":")" + id + R"("})", {"first_run", "launch"},
       false},
      {"missing id", R"({"last_version":"0.2.42"})", {"first_run", "launch"}, false},
      {"id of the wrong type", R"({"install_id":7})", {"first_run", "launch"}, false},
      {"not JSON", "install_id=" + id, {"first_run", "launch"}, false},
      {"not UTF-8", R"({"install_id":")" + id + "\",\"last_version\":\"\xff\"}", {"first_run", "launch"}, false},
      {"4,095 bytes", padded(4'095), {"launch"}, true},
      {"4,096 bytes", padded(4'096), {"first_run", "launch"}, false},
      {"4,097 bytes", padded(4'097), {"first_run", "launch"}, false},
  };
  for (const StateCase& c : cases) {
    FreshStart start(ctx);
    start.dir.write("config/analytics.json", c.content);
    start.run();
    EXPECT_EQ(start.posted.names(c.events.size()), c.events) << c.name;
    auto state = read_analytics_state(test::read_file(start.dir / "config" / "analytics.json"));
    // ASSERT, since the checks below dereference state.
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(state->install_id == id, c.keeps_id) << c.name;
    EXPECT_TRUE(is_install_id(state->install_id)) << c.name;
  }
}

TEST_F(StartTest, AFifoInPlaceOfTheFileIsNotWaitedOn) {
  // mkfifo does not create parent folders.
  fs::create_directories(dir / "config");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a plain open would hang the start.
  ASSERT_EQ(::mkfifo(state_file().c_str(), 0600), 0);
  start_analytics(ctx, posted.post());
  EXPECT_EQ(posted.names(2), (std::vector<std::string>{"first_run", "launch"}));
  EXPECT_TRUE(fs::is_regular_file(state_file()));  // replaced by the new state
}

TEST_F(StartTest, OnlyOffExactlySwitchesItOff) {
  for (const char* value : {"OFF", "off ", " off", "Off", "0"}) {
    FreshStart start(ctx);
    start.ctx.env["ORVANE_ANALYTICS"] = value;
    start.run();
    EXPECT_TRUE(start.cell.is_set()) << value;
    EXPECT_EQ(start.posted.names(2), (std::vector<std::string>{"first_run", "launch"})) << value;
  }
  ctx.env["ORVANE_ANALYTICS"] = "off";
  // Text that is not JSON would count as a first run and be overwritten, so finding it unchanged
  // shows that the switch is checked before the file is handled.
  write_state("not even read");
  start_analytics(ctx, posted.post());
  EXPECT_FALSE(cell.is_set());
  EXPECT_EQ(test::read_file(state_file()), "not even read");  // neither read nor written
}

TEST_F(StartTest, NoConfigFolderOrASecondStartDoNothing) {
  // The copy points at the same cell, so the is_set check below covers this start too.
  Context no_folder = ctx;
  no_folder.folders.config_dir.reset();
  start_analytics(no_folder, posted.post());
  EXPECT_FALSE(cell.is_set());

  start_analytics(ctx, posted.post());
  EXPECT_EQ(posted.names(2).size(), 2u);
  write_state("changed meanwhile");
  start_analytics(ctx, posted.post());  // the session is set: nothing is read, written or sent
  EXPECT_EQ(test::read_file(state_file()), "changed meanwhile");
  // Two entries are first_run and launch from the first start. Had the second one run, the
  // unreadable file would have added two more.
  cell.with_session([](AnalyticsSession& session) { EXPECT_EQ(session.recent.size(), 2u); });
}

TEST(InstallId, WriteAndReadBack) {
  test::FakeClock clock;
  const std::string id = new_install_id(clock);
  EXPECT_TRUE(is_install_id(id));
  // Nothing advances the clock between the calls, so ids made at the same instant must differ too.
  EXPECT_NE(new_install_id(clock), id);
  const std::string bytes = write_analytics_state({id, std::nullopt});
  EXPECT_EQ(bytes, "{\"install_id\":\"" + id + "\",\"last_version\":null}");
  EXPECT_EQ(read_analytics_state(bytes)->install_id, id);
}

}  // namespace
}  // namespace orvane
