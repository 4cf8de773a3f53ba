/*
 * Drives the patch commands through their table entries, checking which ones are registered, how
 * they are set to run and what they answer. SetUp fills the table and points the context at
 * folders in a temporary directory and at a fake clock. `call` then finds an entry by name and
 * runs its handler directly. Calls within one test share that context, so a setting saved by one
 * can be read back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/command.h"
#include "core/prefs.h"
#include "patch/command_table.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

// The job finishes before run returns, so tests need no waiting or synchronisation.
class InlinePool final : public BlockingPool {
 public:
  void run(std::function<void()> job) override { job(); }
};

class PatchCommandTable : public ::testing::Test {
 protected:
  void SetUp() override {
    register_patch_commands(table);
    ctx.folders.config_dir = dir / "config";
    ctx.folders.local_data_dir = dir / "local";
    ctx.clock = &clock;
  }
  Answer call(std::string_view name, const Json& args) {
    auto entry = std::find_if(table.entries().begin(), table.entries().end(), [&](const CommandEntry& e) { return e.name == name; });
    EXPECT_NE(entry, table.entries().end()) << name;
    CommandEnv env{ctx, pool};
    return entry->handler(env, Args(name, args));
  }

  test::TempDir dir;
  test::FakeClock clock;
  InlinePool pool;
  Context ctx;
  CommandTable table;
};

TEST_F(PatchCommandTable, SevenSynchronousCommands) {
  std::vector<std::string_view> names;
  for (const CommandEntry& entry : table.entries()) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.runs, Runs::main) << entry.name;
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"hash_install", "patch_status", "install_patch", "uninstall_patch",
                                                  "verify_patch", "repair_patch", "server_patches_set"}));
}

TEST_F(PatchCommandTable, ArgumentsAndAnswers) {
  EXPECT_EQ(call("install_patch", Json::object()).error(),
            "invalid args `source` for command `install_patch`: command install_patch missing required key source");
  // rfind with position 0 is a prefix test, leaving the rest of the message open.
  EXPECT_EQ(call("server_patches_set", Json{{"enabled", "yes"}}).error().get<std::string>().rfind("invalid args `enabled`", 0), 0u);
  EXPECT_EQ(call("uninstall_patch", Json::object()).error(), "client folder not verified");
  // The source path does not matter yet: the client folder check answers first.
  EXPECT_EQ(call("install_patch", Json{{"source", "/nowhere"}}).error(), "Сначала проверь папку клиента");
  auto switched_on = call("server_patches_set", Json{{"enabled", true}});
  ASSERT_TRUE(switched_on.has_value());
  EXPECT_EQ(to_compact(*switched_on), "0");
  // The stored flag is the inverse of the argument: enabled true is saved as server_patches_off
  // false.
  EXPECT_FALSE(load_prefs(dir / "config").server_patches_off);
  EXPECT_EQ(call("hash_install", Json{{"folder", dir.path().string()}, {"manifestPath", "/nowhere.json"}}).error(),
            "manifest not found");
}

}  // namespace
}  // namespace orvane
