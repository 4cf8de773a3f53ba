// open_store_url as the page calls it: through the dispatcher, with the real
// Linux opener backend starting a stand-in `xdg-open` that is first on PATH.
// The stand-in records its process id and arguments, then stays until the
// test releases it, so the test sees the command answer while it still runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/app.h"
#include "platform/desktop.h"
#include "platform/linux/process_linux.h"
#include "support/inline_command_env.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Appends "<pid> <argument count>" to runs, writes the first argument to
// arg-<pid>, waits for the file release (or for its folder to vanish), then
// writes ended-<pid> and ends as the file ending says: "exit N" with code N,
// "signal" killed by SIGKILL; without the file it exits 0.
constexpr const char* kStandInOpener = R"sh(#!/bin/sh
dir=$(dirname "$0")/..
printf '%s' "$1" > "$dir/arg-$$.tmp"
mv "$dir/arg-$$.tmp" "$dir/arg-$$"
printf '%s %s\n' "$$" "$#" >> "$dir/runs"
while [ ! -e "$dir/release" ] && [ -d "$dir/bin" ]; do sleep 0.02; done
: > "$dir/ended-$$"
ending=$(cat "$dir/ending" 2>/dev/null)
case "$ending" in
  "exit "*) exit "${ending#exit }" ;;
  signal) kill -KILL $$ ;;
esac
exit 0
)sh";

template <class Predicate>
bool wait_until(Predicate holds, std::chrono::milliseconds limit = 10s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (holds()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return holds();
}

std::vector<std::pair<int, int>> read_runs(const fs::path& file) {
  std::vector<std::pair<int, int>> runs;
  std::ifstream in(file);
  for (int pid, argc; in >> pid >> argc;) runs.emplace_back(pid, argc);
  return runs;
}

// Process state letter from /proc/<pid>/stat ('Z' for a zombie), or 0 when gone.
char process_state(int pid) {
  const std::string stat = platform::linux_backend::read_proc_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

class OpenStoreUrlTest : public ::testing::Test {
 protected:
  OpenStoreUrlTest() : dispatcher(CommandEnv{ctx, blocking}, tasks) {
    opener = dir.write("bin/xdg-open", kStandInOpener);
    fs::permissions(opener, fs::perms::owner_all);
    ctx.env = {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}, {"HOME", dir.path().string()}};
    ctx.product.product_host = "orvane-kell.test";
    ctx.product.payment_hosts = {"pay.alpha.test", "checkout.beta.test", "gamma-pay.test"};
    desktop = platform::make_desktop(ctx.env);
    ctx.desktop = desktop.get();
    CommandTable table;
    register_link_commands(table);
    dispatcher.add(table);
  }
  ~OpenStoreUrlTest() override {
    // Releases any stand-in still waiting, and waits for every one to end,
    // also one started so late that it has not noted its run yet: a stand-in
    // still writing into the folder would keep it from being removed.
    dir.write("release", "");
    wait_until([&] { return !stand_in_running(); });
  }

  // The processes whose command line names the stand-in in this test's folder:
  // all of them, or only the openers this process started (not the stand-in's
  // own forks, which carry its command line until they run their program).
  int stand_ins_running(bool only_ours = false) const {
    const std::string own = opener.string();
    int running = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string cmdline = platform::linux_backend::read_proc_file(entry.path() / "cmdline").value_or("");
      if (cmdline.find(own) == std::string::npos) continue;
      if (!only_ours || parent_of(entry.path()) == ::getpid()) ++running;
    }
    return running;
  }
  bool stand_in_running() const { return stand_ins_running() > 0; }
  int openers_started_here() const { return stand_ins_running(true); }

  static int parent_of(const fs::path& process) {
    const std::string stat = platform::linux_backend::read_proc_file(process / "stat").value_or("");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    int parent = -1;
    fields >> state >> parent;
    return parent;
  }

  Json call(Json args) {
    Json out;
    platform::Call c;
    c.name = "open_store_url";
    c.args = std::move(args);
    c.responder = test::checked_responder("open_store_url", [&out](bool ok, Json v) { out = Json{{ok ? "ok" : "err", std::move(v)}}; });
    dispatcher.invoke_handler_call_once(std::move(c));
    return out;
  }

  test::TempDir dir;
  fs::path opener;
  Context ctx;
  std::unique_ptr<platform::Desktop> desktop;
  test::InlineBlocking blocking;
  test::InlineTasks tasks;
  Dispatcher dispatcher;
};

TEST_F(OpenStoreUrlTest, ThePaymentUrlReachesTheOpenerAsOneArgumentAndTheCommandAnswersFirst) {
  // A descriptor the opener must not inherit.
  fs::path marker = dir.write("marker", "");
  int inheritable = ::open(marker.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(inheritable, 0);

  const std::string url = "https://Pay.Alpha.Test/pay?order=1;$(id)`id`|cat&sum=100";
  Json answer = call({{"url", url}});
  ::close(inheritable);
  EXPECT_EQ(answer, (Json{{"ok", nullptr}}));

  ASSERT_TRUE(wait_until([&] { return read_runs(dir / "runs").size() == 1; })) << "the opener never ran";
  auto [pid, argc] = read_runs(dir / "runs")[0];
  EXPECT_EQ(argc, 1);
  // The address as judged: the host lower-cased, the rest as it was.
  EXPECT_EQ(test::read_file(dir / ("arg-" + std::to_string(pid))), "https://pay.alpha.test/pay?order=1;$(id)`id`|cat&sum=100");

  // The command has answered; the opener still runs, held by the test.
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_FALSE(fs::exists(dir / ("ended-" + std::to_string(pid))));
  fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds)) {
    std::error_code error;
    fs::path target = fs::read_symlink(entry.path(), error);
    EXPECT_NE(target, marker) << "descriptor " << entry.path().filename() << " was inherited";
    std::string fd = entry.path().filename().string();
    if (fd == "0" || fd == "1" || fd == "2") {
      EXPECT_EQ(target, "/dev/null") << fd;
    }
  }

  dir.write("release", "");
  EXPECT_TRUE(wait_until([&] { return fs::exists(dir / ("ended-" + std::to_string(pid))); }));
  // Its exit status is collected: no zombie stays behind.
  EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; })) << "state " << process_state(pid);
}

TEST_F(OpenStoreUrlTest, RefusedAndMalformedCallsStartNothing) {
  EXPECT_EQ(call({{"url", "https://evil.test/legal/terms.html"}}), (Json{{"err", "payment URL refused"}}));
  EXPECT_EQ(call({{"url", "https://orvane-kell.test/legal/terms.html?x"}}), (Json{{"err", "payment URL refused"}}));
  EXPECT_EQ(call(Json::object()),
            (Json{{"err", "invalid args `url` for command `open_store_url`: command open_store_url missing required key url"}}));
  EXPECT_EQ(call({{"url", 5}}),
            (Json{{"err", "invalid args `url` for command `open_store_url`: invalid type: integer `5`, expected a string"}}));

  // An allowed call afterwards is the only one the opener ever saw.
  EXPECT_EQ(call({{"url", "https://orvane-kell.test/legal/terms.html"}}), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([&] { return !read_runs(dir / "runs").empty(); }));
  auto runs = read_runs(dir / "runs");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(test::read_file(dir / ("arg-" + std::to_string(runs[0].first))), "https://orvane-kell.test/legal/terms.html");
}

// The opener's verdict within its short wait decides the answer; an opener
// that ends at once is collected at once.
struct OpenerEnding {
  const char* name;
  const char* ending;  // the stand-in's "ending" file; empty: none
  Json answer;
};

void PrintTo(const OpenerEnding& ending, std::ostream* out) { *out << ending.name; }

class OpenerEndingTest : public OpenStoreUrlTest, public ::testing::WithParamInterface<OpenerEnding> {};

TEST_P(OpenerEndingTest, DecidesTheAnswer) {
  const OpenerEnding& ending = GetParam();
  // A wait far longer than the stand-in needs on a busy machine: the answer
  // comes as soon as it ends, and its verdict is never cut short.
  desktop = platform::make_desktop(ctx.env, 30s);
  ctx.desktop = desktop.get();
  dir.write("release", "");  // the stand-in ends as soon as it has recorded its run
  if (*ending.ending) dir.write("ending", ending.ending);
  EXPECT_EQ(call({{"url", "https://orvane-kell.test/legal/privacy.html"}}), ending.answer);
  auto runs = read_runs(dir / "runs");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(wait_until([&] { return process_state(runs[0].first) == 0; })) << "state " << process_state(runs[0].first);
}

const Json kOpened = Json{{"ok", nullptr}};
const Json kNotOpened = Json{{"err", "browser could not be opened"}};

INSTANTIATE_TEST_SUITE_P(Endings, OpenerEndingTest,
                         ::testing::Values(OpenerEnding{"Succeeds", "", kOpened},
                                           OpenerEnding{"FailsWithCode4TheActionFailed", "exit 4", kNotOpened},
                                           OpenerEnding{"FailsWithCode3NoMethod", "exit 3", kNotOpened},
                                           OpenerEnding{"IsKilled", "signal", kNotOpened}),
                         [](const auto& run) { return std::string(run.param.name); });

TEST_F(OpenStoreUrlTest, AnOpenerStillRunningAfterTheWaitCountsAsOpenedAndIsCollectedLater) {
  // It fails, but only once the browser it ran is closed: too late to matter.
  dir.write("ending", "exit 4");
  EXPECT_EQ(call({{"url", "https://orvane-kell.test/rank.html"}}), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([&] { return read_runs(dir / "runs").size() == 1; })) << "the opener never ran";
  auto runs = read_runs(dir / "runs");
  const int pid = runs[0].first;
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_FALSE(fs::exists(dir / ("ended-" + std::to_string(pid))));

  dir.write("release", "");
  EXPECT_TRUE(wait_until([&] { return fs::exists(dir / ("ended-" + std::to_string(pid))); }));
  EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; })) << "state " << process_state(pid);
}

TEST_F(OpenStoreUrlTest, CallsForAPageWhoseOpenerIsPendingStartNoOtherOpener) {
  // The stand-ins keep running (a browser that takes its time to start):
  // every call waits out the verdict time, long enough for all to arrive.
  desktop = platform::make_desktop(ctx.env, 3s, 0s);
  ctx.desktop = desktop.get();
  const std::string terms = "https://orvane-kell.test/legal/terms.html";
  const std::string privacy = "https://orvane-kell.test/legal/privacy.html";
  std::vector<Json> answers(6);
  {
    std::vector<std::jthread> calls;
    for (std::size_t i = 0; i < answers.size(); ++i)
      calls.emplace_back([&, i] { answers[i] = call({{"url", i == 0 ? privacy : terms}}); });
  }
  EXPECT_EQ(answers, std::vector<Json>(6, Json{{"ok", nullptr}}));
  // Every opener started has been spawned before its call answered.
  EXPECT_EQ(openers_started_here(), 2) << "one opener for each page, none for the calls that joined";
  ASSERT_TRUE(wait_until([&] { return read_runs(dir / "runs").size() == 2; })) << "the openers never ran";
  std::multiset<std::string> pages;
  for (auto [pid, argc] : read_runs(dir / "runs")) pages.insert(test::read_file(dir / ("arg-" + std::to_string(pid))));
  EXPECT_EQ(pages, (std::multiset<std::string>{terms, privacy}));

  // Once its answer is given (and no repeat window holds it), the same page
  // asked again starts an opener again.
  EXPECT_EQ(call({{"url", terms}}), (Json{{"ok", nullptr}}));
  EXPECT_EQ(openers_started_here(), 3);
}

// The opener reads the address the allow-list judged, never the text as typed,
// which an opener parsing otherwise could read as another address.
TEST_F(OpenStoreUrlTest, TheOpenerIsHandedTheJudgedAddress) {
  const std::map<std::string, std::string> typed_to_opened = {
      {"https:///orvane-kell.test/legal/terms.html", "https://orvane-kell.test/legal/terms.html"},
      {"https:orvane-kell.test/rank.html", "https://orvane-kell.test/rank.html"},
      {"https://pay%2Ealpha.test/x?a=1", "https://pay.alpha.test/x?a=1"},
      {"HTTPS://Orvane-Kell.TEST:443/legal/./privacy.html", "https://orvane-kell.test/legal/privacy.html"},
      {"https://orvane-kell.test/#faq", "https://orvane-kell.test/#faq"},
  };
  dir.write("release", "");  // each stand-in ends once it has recorded its run
  std::multiset<std::string> expected, opened;
  for (const auto& [typed, address] : typed_to_opened) {
    EXPECT_EQ(call({{"url", typed}}), (Json{{"ok", nullptr}})) << typed;
    expected.insert(address);
  }
  ASSERT_TRUE(wait_until([&] { return read_runs(dir / "runs").size() == typed_to_opened.size(); }));
  for (auto [pid, argc] : read_runs(dir / "runs")) opened.insert(test::read_file(dir / ("arg-" + std::to_string(pid))));
  EXPECT_EQ(opened, expected);
}

// Five clicks on one link a tenth of a second apart are one page: the calls
// after the first, within the repeat window, start nothing and answer as it did.
TEST_F(OpenStoreUrlTest, AnAddressJustOpenedOpensNothingNew) {
  dir.write("release", "");  // the stand-ins end at once, as xdg-open does on a desktop
  desktop = platform::make_desktop(ctx.env, 30s, 60s);  // a verdict never cut short by load
  ctx.desktop = desktop.get();
  for (int click = 0; click < 5; ++click)
    EXPECT_EQ(call({{"url", "https://pay.alpha.test/x"}}), (Json{{"ok", nullptr}})) << click;
  // The same page typed otherwise is the same address.
  EXPECT_EQ(call({{"url", "https://Pay.Alpha.Test/x"}}), (Json{{"ok", nullptr}}));
  dir.write("ending", "exit 4");
  for (int click = 0; click < 3; ++click)
    EXPECT_EQ(call({{"url", "https://orvane-kell.test/rank.html"}}), (Json{{"err", "browser could not be opened"}})) << click;
  ASSERT_TRUE(wait_until([&] { return read_runs(dir / "runs").size() >= 2; }));
  EXPECT_EQ(read_runs(dir / "runs").size(), 2u) << "one opener for each address";

  // Once the window is over, the address opens anew.
  dir.write("ending", "");
  desktop = platform::make_desktop(ctx.env, 50ms, 50ms);
  ctx.desktop = desktop.get();
  EXPECT_EQ(call({{"url", "https://pay.alpha.test/x"}}), (Json{{"ok", nullptr}}));
  std::this_thread::sleep_for(100ms);  // longer than the window, however loaded the machine
  EXPECT_EQ(call({{"url", "https://pay.alpha.test/x"}}), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(wait_until([&] { return read_runs(dir / "runs").size() == 4; })) << read_runs(dir / "runs").size();
}

TEST_F(OpenStoreUrlTest, WithoutAnOpenerTheBrowserCannotBeOpened) {
  fs::remove(opener);
  ctx.env["PATH"] = (dir / "bin").string();
  desktop = platform::make_desktop(ctx.env);
  ctx.desktop = desktop.get();
  EXPECT_EQ(call({{"url", "https://orvane-kell.test/#faq"}}), (Json{{"err", "browser could not be opened"}}));
}

}  // namespace
}  // namespace orvane
