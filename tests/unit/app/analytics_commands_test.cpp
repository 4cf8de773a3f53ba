// analytics_send, report_preview and report_save as the page calls them:
// through the dispatcher, with a real session and real folders.
#include <gtest/gtest.h>

#include "analytics/session.h"
#include "app/app.h"
#include "core/files.h"
#include "support/fake_clock.h"
#include "support/inline_command_env.h"
#include "support/posted_events.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the analytics and report commands through a real dispatcher and checks both the answer the
// page gets and what is left behind: posted events, report folders and log lines. The fixture
// points the context at a temporary home, configuration and data folder and registers the
// commands. Event tests call open_session first, since without a session nothing is sent; the
// report tests need none. The clock stands still, which fixes the report folder's name and keeps
// every accepted event in the session's rate window.
class AnalyticsCommandsTest : public ::testing::Test {
 protected:
  // The dispatcher is built before ctx is filled, and some tests change ctx later still, so the
  // commands must see this very object and not a copy. ctx, blocking and tasks are declared ahead
  // of dispatcher so that they exist when it is built.
  AnalyticsCommandsTest() : dispatcher(CommandEnv{ctx, blocking}, tasks) {
    ctx.folders.config_dir = dir / "config";
    ctx.folders.local_data_dir = dir / "data";
    ctx.clock = &clock;
    ctx.analytics = &cell;
    // The home path contains the user name, so a test can tell whether a path was shown as
    // %USERPROFILE% or leaked as it is.
    ctx.env["HOME"] = (dir / "home" / "Vasya").string();
    ctx.env["USER"] = "vasya";
    fs::create_directories(dir / "home" / "Vasya" / "Downloads");
    CommandTable table;
    register_analytics_commands(table);
    dispatcher.add(table);
  }

  // The version in the posted payloads comes from here; the fixture sets none in ctx.
  void open_session() { ASSERT_TRUE(cell.set({"0123456789abcdef0123456789abcdef", "0.2.42", {}, clock.steady_now()}, posted.post())); }

  Json call(const std::string& name, Json args = Json::object()) { return test::call_command(dispatcher, name, std::move(args)); }

  // How many events the last calls handed to the sender.
  std::size_t accepted() {
    // Reads the rate limiter's list of recent sends. With the clock still, no entry ages out, so
    // this is a running total up to the limit of 90, and 0 while no session is set.
    std::size_t count = 0;
    cell.with_session([&](AnalyticsSession& session) { count = session.recent.size(); });
    return count;
  }

  test::TempDir dir;
  test::FakeClock clock;
  test::PostedEvents posted;
  // Destroyed before posted, so the sender stops while its recorder is still there.
  AnalyticsCell cell;
  Context ctx;
  test::InlineBlocking blocking;
  test::InlineTasks tasks;
  Dispatcher dispatcher;
};

// Builds a valid click; keys in more replace the defaults, so a test row states just what it
// breaks. A nullptr value sets the key to null and does not remove it.
Json page_event(std::string url, Json more = Json::object()) {
  Json event = {{"kind", "event"}, {"url", std::move(url)}, {"name", "click"}};
  for (auto it = more.begin(); it != more.end(); ++it) event[it.key()] = it.value();
  return event;
}

// sent tells whether the event reaches the sender; the answer to the page is the same either way.
struct PageCase {
  const char* name;
  Json event;
  bool sent;
};

TEST_F(AnalyticsCommandsTest, PageEventRuleTable) {
  open_session();
  // A url passes with one to three segments after /launcher/, none empty or with capitals, and
  // each at most 40 bytes. A well-formed name is not enough: "clicked" fails because it is not a
  // known name, while "game_start" passes even from the page.
  const std::vector<PageCase> cases{
      {"three segments", page_event("/launcher/store/item-1/buy_now"), true},
      {"one segment", page_event("/launcher/home"), true},
      {"only the prefix", page_event("/launcher/"), false},
      {"trailing slash", page_event("/launcher/home/"), false},
      {"doubled slash", page_event("/launcher//home"), false},
      {"upper case in a segment", page_event("/launcher/Home"), false},
      {"four segments", page_event("/launcher/a/b/c/d"), false},
      {"41-byte segment", page_event("/launcher/" + std::string(41, 'a')), false},
      {"40-byte segment", page_event("/launcher/" + std::string(40, 'a')), true},
      {"other prefix", page_event("/launchers/home"), false},
      {"name with a digit first", page_event("/launcher/home", {{"name", "1click"}}), false},
      {"name in capitals", page_event("/launcher/home", {{"name", "Click"}}), false},
      {"well-formed name outside the table", page_event("/launcher/home", {{"name", "clicked"}}), false},
      {"event without a name", page_event("/launcher/home", {{"name", nullptr}}), false},
      {"a native name", page_event("/launcher/home", {{"name", "game_start"}}), true},
      {"capitalised kind", page_event("/launcher/home", {{"kind", "Event"}}), false},
      {"unknown kind", page_event("/launcher/home", {{"kind", "click"}}), false},
      {"page view with a name ignored", page_event("/launcher/home", {{"kind", "pageview"}, {"name", "Bad Name"}}),
       true},
  };
  for (const PageCase& c : cases) {
    // The total grows through the table, so each row is judged by its difference.
    const std::size_t before = accepted();
    // An event that breaks a rule is dropped silently: the page still gets ok.
    EXPECT_EQ(call("analytics_send", {{"events", Json::array({c.event})}}), Json({{"ok", nullptr}})) << c.name;
    EXPECT_EQ(accepted() - before, c.sent ? 1u : 0u) << c.name;
  }
}

TEST_F(AnalyticsCommandsTest, ClickWithoutDataCarriesOnlyTheVersionAndDataIsFiltered) {
  open_session();
  Json thirteen = Json::object();
  // All 13 keys are allowed ones, one more than the 12 that are kept; "where" sorts last and falls
  // out.
  for (const char* key : {"action", "category", "code", "from", "item", "patch", "reason", "screen", "state", "step",
                          "target", "to", "where"})
    thirteen[key] = "x";
  thirteen["password"] = "hunter2";
  call("analytics_send", {{"events", Json::array({page_event("/launcher/home"),
                                                  page_event("/launcher/store", {{"data", thirteen}})})}});
  const std::vector<Json> sent = posted.wait_for(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["payload"]["data"], Json({{"version", "0.2.42"}}));
  EXPECT_EQ(sent[0]["payload"]["title"], "");
  const Json& data = sent[1]["payload"]["data"];
  // Were "password" counted before being filtered out, it would use up one of the 12 places and
  // leave 12 entries here, not 13.
  EXPECT_EQ(data.size(), 13u);  // 12 kept keys and the version
  EXPECT_FALSE(data.contains("where"));
  EXPECT_FALSE(data.contains("password"));
}

TEST_F(AnalyticsCommandsTest, PageViewTitleIsCleanedAndCut) {
  open_session();
  std::string title = "Ма\tгазин ";
  while (title.size() < 200) title += "ж";
  call("analytics_send", {{"events", Json::array({{{"kind", "pageview"}, {"url", "/launcher/store"}, {"title", title}}})}});
  const std::vector<Json> sent = posted.wait_for(1);
  ASSERT_EQ(sent.size(), 1u);
  const std::string cleaned = sent[0]["payload"]["title"];
  // The tab is removed without leaving a space, which joins the two halves of the word.
  EXPECT_TRUE(cleaned.starts_with("Магазин жжж")) << cleaned;
  EXPECT_FALSE(sent[0]["payload"].contains("name"));
  EXPECT_FALSE(sent[0]["payload"].contains("data"));
}

TEST_F(AnalyticsCommandsTest, TwentyFiveEventsSendTwentyAndRejectedOnesCount) {
  open_session();
  Json events = Json::array();
  events.push_back(page_event("/launcher/Bad"));  // rejected, still one of the 20
  for (int i = 1; i < 25; ++i) events.push_back(page_event("/launcher/home"));
  EXPECT_EQ(call("analytics_send", {{"events", events}}), Json({{"ok", nullptr}}));
  // The first 20 of the 25 are the rejected event and 19 good ones. Skipping the rejected one
  // before counting would give 20.
  EXPECT_EQ(accepted(), 19u);
}

TEST_F(AnalyticsCommandsTest, OneMistypedFieldSendsNothing) {
  open_session();
  // A wrong type is an error for the whole call, unlike a value that breaks a rule. The list rows
  // start with a valid event, so a total of 0 shows that nothing is sent before the whole list has
  // been parsed.
  const std::vector<Json> bad_batches{
      Json::array({page_event("/launcher/home"), page_event("/launcher/home", {{"title", 5}})}),
      Json::array({page_event("/launcher/home"), page_event("/launcher/home", {{"data", "text"}})}),
      Json::array({page_event("/launcher/home"), Json{{"url", "/launcher/home"}}}),  // no kind
      Json::array({page_event("/launcher/home"), Json{{"kind", "event"}}}),         // no url
      Json::array({page_event("/launcher/home"), "event"}),
      Json(page_event("/launcher/home")),  // not a list
  };
  for (const Json& events : bad_batches) {
    const Json answer = call("analytics_send", {{"events", events}});
    ASSERT_TRUE(answer.contains("err")) << events.dump();
    EXPECT_TRUE(answer["err"].get<std::string>().starts_with("invalid args `events` for command `analytics_send`"))
        << answer.dump();
  }
  EXPECT_EQ(accepted(), 0u);
  EXPECT_TRUE(call("analytics_send", Json::object()).contains("err"));
}

TEST_F(AnalyticsCommandsTest, AnalyticsOffAnswersNullAndSendsNothing) {
  // No session is opened here; the page gets the same answer as when analytics is on.
  EXPECT_EQ(call("analytics_send", {{"events", Json::array({page_event("/launcher/home")})}}), Json({{"ok", nullptr}}));
  EXPECT_FALSE(cell.is_set());
}

TEST_F(AnalyticsCommandsTest, ReportPreviewHasThreeRedactedFilesAndWritesNothing) {
  // The second line carries a password, an address and the home path, one for each replacement
  // expected below, and ends in \r\n, which the report drops.
  dir.write("data/logs/launcher.log",
            "1700000000 launcher started\n1700000001 login password=hunter2 from 192.168.0.10 in " +
                (dir / "home" / "Vasya").string() + "/x\r\n");
  const Json answer = call("report_preview", {{"api", {{"source", "api"}, {"auth", "ok"}, {"world", nullptr}}}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json& files = answer["ok"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["name"], "README.txt");
  EXPECT_EQ(files[1]["name"], "report.json");
  EXPECT_EQ(files[2]["name"], "launcher-log.txt");
  EXPECT_EQ(files[2]["content"],
            "1700000000 launcher started\n1700000001 login password=<redacted> from <ip> in %USERPROFILE%/x");
  const Json report = Json::parse(files[1]["content"].get<std::string>());
  // The page's api object is passed through whole, its null included.
  EXPECT_EQ(report["api_status"], Json::parse(R"({"auth":"ok","source":"api","world":null})"));
  EXPECT_EQ(report["generated_unix"], 1'700'000'000);
  EXPECT_EQ(report["client_check"]["folder"], nullptr);
  // This is the folder a save at the same clock time would create, so its absence shows that the
  // preview stays in memory.
  EXPECT_FALSE(fs::exists(dir / "home" / "Vasya" / "Downloads" / "orvane-kell-report-1700000000"));
}

TEST_F(AnalyticsCommandsTest, ReportArgumentAndFolderErrors) {
  EXPECT_TRUE(call("report_preview", {{"api", {{"auth", "ok"}}}}).contains("err"));  // no source
  EXPECT_TRUE(call("report_save", {{"api", "api"}}).contains("err"));
  // The arguments below are valid, so the error can come only from the missing folder.
  ctx.folders.config_dir.reset();
  EXPECT_EQ(call("report_preview", {{"api", {{"source", "api"}}}}), Json({{"err", "config dir unavailable"}}));
  EXPECT_EQ(call("report_save", {{"api", {{"source", "api"}}}}), Json({{"err", "config dir unavailable"}}));
}

TEST_F(AnalyticsCommandsTest, TwoSavesInOneSecondTakeTheCounterAndLog) {
  const Json api = {{"api", {{"source", "unavailable"}}}};
  EXPECT_EQ(call("report_save", api), Json({{"ok", "%USERPROFILE%/Downloads/orvane-kell-report-1700000000"}}));
  // The clock has not moved, so both saves want the same name; the second takes the suffix -1 and
  // leaves the first report alone.
  EXPECT_EQ(call("report_save", api), Json({{"ok", "%USERPROFILE%/Downloads/orvane-kell-report-1700000000-1"}}));
  const fs::path second = dir / "home" / "Vasya" / "Downloads" / "orvane-kell-report-1700000000-1";
  for (const char* name : {"README.txt", "report.json", "launcher-log.txt"})
    EXPECT_TRUE(fs::is_regular_file(second / name)) << name;
  EXPECT_NE(test::read_file(dir / "data" / "logs" / "launcher.log").find("diagnostic report saved locally"),
            std::string::npos);
}

// A save that fails names the folder (as the report shows the home) and is
// logged with its cause.
TEST_F(AnalyticsCommandsTest, DownloadsMissingOrAFileIsNotFoundAndLogged) {
  const Json api = {{"api", {{"source", "api"}}}};
  const Json not_found = {{"err", "Папка «Загрузки» не найдена: %USERPROFILE%/Downloads. Создай её и сохрани снова."}};
  fs::remove_all(dir / "home" / "Vasya" / "Downloads");
  EXPECT_EQ(call("report_save", api), not_found);
  // The path exists again but as a regular file: the check must ask for a directory, not just for
  // existence.
  dir.write("home/Vasya/Downloads", "a file");
  EXPECT_EQ(call("report_save", api), not_found);
  const std::string log = test::read_file(dir / "data" / "logs" / "launcher.log");
  EXPECT_NE(log.find("diagnostic report not saved: downloads folder not found in %USERPROFILE%/Downloads"),
            std::string::npos) << log;
  // The log must not reveal the user name either, so the path is shortened there as well as in the
  // answer.
  EXPECT_EQ(log.find("Vasya"), std::string::npos) << log;
}

// As a player whom the mode bits bind (root writes anyway).
TEST_F(AnalyticsCommandsTest, AReadOnlyDownloadsFolderSaysSoAndIsLogged) {
  const fs::path downloads = dir / "home" / "Vasya" / "Downloads";
  const std::string answer = test::run_unprivileged(dir.path(), [&] {
    // Without the write bit the folder can still be found and entered, but creating the report
    // folder in it fails with EACCES. That separates this case from a missing folder.
    fs::permissions(downloads, fs::perms::owner_read | fs::perms::owner_exec);
    const Json saved = call("report_save", {{"api", {{"source", "api"}}}});
    // Restored at once, so that nothing after the save meets a read-only folder.
    fs::permissions(downloads, fs::perms::owner_all);
    return saved.dump();
  });
  EXPECT_EQ(answer, Json({{"err", "Не удалось сохранить отчёт в папку %USERPROFILE%/Downloads: нет прав на запись."}}).dump());
  // The log names the failed step and the system's error text; the player's message gives only the
  // plain reason.
  EXPECT_NE(test::read_file(dir / "data" / "logs" / "launcher.log")
                .find("diagnostic report not saved: report folder create failed in %USERPROFILE%/Downloads: " +
                      os_error_text(EACCES)),
            std::string::npos);
}

TEST_F(AnalyticsCommandsTest, TheXdgUserDirsNameTheDownloadsFolder) {
  ctx.env["XDG_CONFIG_HOME"] = (dir / "xdg").string();
  // The value holds a literal $HOME, which the command has to expand itself. The fixture's
  // Downloads folder still exists, so a report in the other folder shows that this setting wins
  // over the default.
  dir.write("xdg/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  // The named folder has to exist beforehand, since a save does not create a missing downloads
  // folder.
  fs::create_directories(dir / "home" / "Vasya" / "Загрузки");
  EXPECT_EQ(call("report_save", {{"api", {{"source", "api"}}}}),
            Json({{"ok", "%USERPROFILE%/Загрузки/orvane-kell-report-1700000000"}}));
}

}  // namespace
}  // namespace orvane
