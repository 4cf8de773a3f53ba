// The composition of the page commands: everything register_all_commands adds
// is a command of the page's table, once, on the thread the table names.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "app/app.h"
#include "app/dispatcher.h"

namespace orvane {

// Registers the whole command set with a real dispatcher and compares the names and threads it
// recorded with kPageCommands. No command is invoked, so the two runners can be empty. A
// registered command that is unlisted, repeated or on another thread fails the test, while a
// listed one that is absent is only reported. PrintTo stands outside the unnamed namespace because
// argument lookup for Runs would not find it there.
void PrintTo(Runs runs, std::ostream* out) {
  *out << (runs == Runs::main ? "main" : runs == Runs::task ? "task" : "waiting_task");
}

namespace {

// The page's command table: every command the page may call and where it runs.
const std::map<std::string_view, Runs> kPageCommands = {
    {"prefs_load", Runs::main},           {"prefs_set", Runs::main},
    {"notify_mark", Runs::main},          {"news_unseen", Runs::main},
    {"news_mark_seen", Runs::main},       {"client_state", Runs::main},
    {"detect_client", Runs::main},        {"client_process_running", Runs::main},
    {"sync_content_cache", Runs::main},   {"launch_client", Runs::main},
    {"realm_plan", Runs::main},           {"write_realmlist", Runs::main},
    {"restore_realmlist", Runs::main},    {"hash_install", Runs::main},
    {"patch_status", Runs::main},         {"verify_patch", Runs::main},
    {"install_patch", Runs::main},        {"repair_patch", Runs::main},
    {"uninstall_patch", Runs::main},      {"server_patches_set", Runs::main},
    {"patch_sync", Runs::waiting_task},           {"credential_store", Runs::main},
    {"credential_load", Runs::main},      {"credential_clear", Runs::main},
    {"game_login_prepare", Runs::main},   {"game_login_clear", Runs::main},
    {"game_login_restore", Runs::main},   {"game_profiles_status", Runs::main},
    {"game_profiles_import", Runs::main}, {"update_status", Runs::main},
    {"update_check", Runs::main},         {"update_apply", Runs::main},
    {"update_rollback", Runs::main},      {"update_online_progress", Runs::main},
    {"update_after_version", Runs::main}, {"update_online_check", Runs::waiting_task},
    {"update_online_apply", Runs::waiting_task},  {"update_relaunch", Runs::main},
    {"auto_update_set", Runs::main},      {"store_icons", Runs::task},
    {"store_previews", Runs::task},       {"open_store_url", Runs::waiting_task},
    {"analytics_send", Runs::main},       {"report_preview", Runs::main},
    {"report_save", Runs::main},          {"attribution_pending", Runs::main},
    {"attribution_clear", Runs::main},    {"native_acceptance_metrics", Runs::main},
};

// Drops the task it is given; it only satisfies the constructor of the dispatcher.
struct NoTasks final : TaskRunner {
  void spawn(std::function<void()>) override {}
};
struct NoBlocking final : BlockingPool {
  void run(std::function<void()>) override {}
};

TEST(CommandModules, EveryRegisteredCommandIsInThePageTableOnceOnItsThread) {
  // A std::map silently drops a repeated key from its initializer, so a row entered twice would
  // show up here as a size one too small.
  ASSERT_EQ(kPageCommands.size(), 48u);
  // Two rows run as task and four as waiting_task.
  EXPECT_EQ(std::count_if(kPageCommands.begin(), kPageCommands.end(), [](const auto& c) { return c.second != Runs::main; }), 6);
  // The dispatcher ends the process on a name it does not know, so a misspelt row is caught here
  // by name.
  for (const auto& [name, runs] : kPageCommands) EXPECT_TRUE(is_known_command(name)) << name;

  // The context and both runners are declared before the dispatcher that is built on them, so they
  // are destroyed after it.
  Context ctx;
  NoBlocking blocking;
  NoTasks tasks;
  Dispatcher dispatcher(CommandEnv{ctx, blocking}, tasks);
  register_all_commands(dispatcher);

  std::set<std::string_view> seen;
  for (const auto& [name, runs] : dispatcher.registered()) {
    EXPECT_TRUE(seen.insert(name).second) << name << " registered twice";
    auto listed = kPageCommands.find(name);
    if (listed == kPageCommands.end()) {
      ADD_FAILURE() << name << " is not a command of the page";
      // Skips the thread check below, which would otherwise dereference the end iterator.
      continue;
    }
    EXPECT_EQ(runs, listed->second) << name << " runs on the wrong thread";
  }

  // Commands of parts not built yet are simply absent: listed, not failed.
  std::string missing;
  // The separator goes in front of each name but the first, giving "a, b" with nothing trailing.
  for (const auto& [name, runs] : kPageCommands)
    if (!seen.contains(name)) missing += (missing.empty() ? "" : ", ") + std::string(name);
  // The 48 is written out here and in the size check above, so both change when the table grows.
  std::cout << seen.size() << " of 48 commands registered";
  if (!missing.empty()) std::cout << "; not yet registered: " << missing;
  std::cout << "\n";
  RecordProperty("missing", missing);
  // With nothing registered the loop over the dispatcher would pass without checking anything.
  EXPECT_GT(seen.size(), 0u);
}

}  // namespace
}  // namespace orvane
