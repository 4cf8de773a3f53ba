// The core commands as the page calls them: through the dispatcher, with the
// real settings file in a temporary configuration folder.
#include <gtest/gtest.h>

#include <fstream>

#include "app/app.h"
#include "support/inline_command_env.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace orvane {
namespace {

// Drives the core commands through a real Dispatcher and compares whole JSON answers, which hold
// the result under "ok" or the error text under "err", along with the files left in a temporary
// folder. The fixture points the context at that folder and registers the commands; each test then
// sends calls by name. The context is shared with the dispatcher, so a test can change a folder
// after construction and the next call sees it.
class AppCommandsTest : public ::testing::Test {
 protected:
  AppCommandsTest() : dispatcher(CommandEnv{ctx, blocking}, tasks) {
    ctx.folders.config_dir = dir / "config";
    // The attribution test writes attribution.pending into this same bin folder, beside the
    // executable.
    ctx.folders.exe_path = dir.write("bin/orvane-kell", "exe");
    CommandTable table;
    register_app_commands(table);
    dispatcher.add(table);
  }

  Json call(const std::string& name, Json args = Json::object()) { return test::call_command(dispatcher, name, std::move(args)); }

  // Declaration order matters: the dispatcher is built from the context and both inline runners,
  // so it comes after them and is destroyed before them.
  test::TempDir dir;
  Context ctx;
  test::InlineBlocking blocking;
  test::InlineTasks tasks;
  Dispatcher dispatcher;
};

TEST_F(AppCommandsTest, PrefsRoundTripThroughTheDispatcher) {
  Json loaded = call("prefs_load");
  ASSERT_TRUE(loaded.contains("ok")) << loaded.dump();
  EXPECT_EQ(loaded["ok"]["minimize_to_tray"], false);
  // Loading with no file answers the defaults and must not create one.
  EXPECT_FALSE(std::filesystem::exists(dir / "config" / "prefs.json"));

  // Arguments use camelCase keys while answers use snake_case. A null reduceMotion is accepted.
  Json set = call("prefs_set", {{"minimizeToTray", true}, {"reduceMotion", nullptr}, {"notifications", true}});
  ASSERT_TRUE(set.contains("ok")) << set.dump();
  EXPECT_EQ(set["ok"]["minimize_to_tray"], true);
  EXPECT_EQ(set["ok"]["notifications"], true);
  EXPECT_EQ(call("prefs_load"), set);

  // The flag is stored inverted: enabled false becomes auto_update_off true.
  Json off = call("auto_update_set", {{"enabled", false}});
  EXPECT_EQ(off["ok"]["auto_update_off"], true);
  EXPECT_EQ(off["ok"]["minimize_to_tray"], true);  // the rest as stored
}

// A settings save the system refuses answers its code (the page says the
// save failed) and leaves its reason in the log, for a user the mode bits bind.
TEST_F(AppCommandsTest, ARefusedSettingsSaveIsLoggedWithItsReason) {
  ctx.folders.local_data_dir = dir / "local";
  // The folder must exist first, since changing the permissions of a missing path throws.
  std::filesystem::create_directories(dir / "config");
  auto attempt = [&] {
    // Mode 0555 still lets the folder be read and entered but no file be created in it, hence
    // error 13 in the log.
    std::filesystem::permissions(dir / "config", std::filesystem::perms(0555));
    const Json set = call("prefs_set", {{"minimizeToTray", true}, {"reduceMotion", nullptr}, {"notifications", true}});
    const Json off = call("auto_update_set", {{"enabled", false}});
    std::filesystem::permissions(dir / "config", std::filesystem::perms(0755));
    return set.dump() + " " + off.dump();
  };
  EXPECT_EQ(test::run_unprivileged(dir.path(), attempt), R"({"err":"prefs write failed"} {"err":"prefs write failed"})");
  const std::string log = test::read_file(dir / "local" / "logs" / "launcher.log");
  std::size_t lines = 0;
  // The search text ends with a newline, so the reason must close its line. Each search resumes
  // one character past the last match; two matches mean one log line per refused command.
  for (std::size_t at = log.find("settings save refused: Permission denied (os error 13)\n"); at != std::string::npos;
       at = log.find("settings save refused: Permission denied (os error 13)\n", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_FALSE(std::filesystem::exists(dir / "config" / "prefs.json"));
}

TEST_F(AppCommandsTest, RefusalsAnswerTheirTextsAndWriteNothing) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Texts are compared whole. The string "true" is not converted to a boolean, and the
  // news_mark_seen entry has a date but no title, so the missing field is named.
  const std::vector<Case> cases = {
      {"prefs_set", Json::object(),
       "invalid args `minimizeToTray` for command `prefs_set`: command prefs_set missing required key minimizeToTray"},
      {"auto_update_set", {{"enabled", "true"}},
       "invalid args `enabled` for command `auto_update_set`: invalid type: string \"true\", expected a boolean"},
      {"notify_mark", {{"key", "x:1"}}, "invalid notify key"},
      {"notify_mark", Json::object(),
       "invalid args `key` for command `notify_mark`: command notify_mark missing required key key"},
      {"news_unseen", {{"entries", "x"}},
       "invalid args `entries` for command `news_unseen`: invalid type: string \"x\", expected a sequence"},
      {"news_mark_seen", {{"entries", {{{"date", "2026-01-01"}}}}},
       "invalid args `entries` for command `news_mark_seen`: missing field `title`"},
      {"native_acceptance_metrics", Json::object(), "Native acceptance telemetry is disabled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.args), (Json{{"err", c.error}})) << c.command << " " << c.args.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "config" / "prefs.json"));
}

TEST_F(AppCommandsTest, NewsMarksAndAttribution) {
  Json entries = {{{"date", "2026-12-01"}, {"title", "A"}}, {{"date", "2026-12-02"}, {"title", "B"}}};
  EXPECT_EQ(call("news_unseen", {{"entries", entries}})["ok"].size(), 2u);
  EXPECT_EQ(call("news_mark_seen", {{"entries", entries}}), (Json{{"ok", nullptr}}));
  EXPECT_EQ(call("news_unseen", {{"entries", entries}}), (Json{{"ok", Json::array()}}));

  EXPECT_EQ(call("attribution_pending"), (Json{{"ok", nullptr}}));
  // The trailing newline is not part of the answer. Reading leaves the mark pending until
  // attribution_clear, after which the answer is null again.
  dir.write("bin/attribution.pending", "AB12CD34\n");
  EXPECT_EQ(call("attribution_pending"), (Json{{"ok", "AB12CD34"}}));
  EXPECT_EQ(call("attribution_clear"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(call("attribution_pending"), (Json{{"ok", nullptr}}));
}

TEST_F(AppCommandsTest, WithoutAConfigurationFolder) {
  // Unlike a missing settings file, a missing folder is an error even for loading, not a reason to
  // answer defaults.
  ctx.folders.config_dir.reset();
  EXPECT_EQ(call("prefs_load"), (Json{{"err", "config dir unavailable"}}));
  EXPECT_EQ(call("auto_update_set", {{"enabled", true}}), (Json{{"err", "config dir unavailable"}}));
}

}  // namespace
}  // namespace orvane
