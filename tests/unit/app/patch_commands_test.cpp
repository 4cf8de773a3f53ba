/*
 * Calls the patch commands' handlers straight from their command table, with no dispatcher
 * between, and checks their names, thread classes, answers and error texts. The fixture registers
 * the commands, points a context at paths in a temporary folder and at a fake clock, and finds a
 * handler by its name. Work given to the usual pool runs inline, so a handler that waits for it
 * finds it done. One test puts a job-dropping pool in its place, and the last runs with reduced
 * rights to meet an unreadable file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "app/command.h"
#include "core/prefs.h"
#include "support/command_contract.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The job is finished before run returns, so a handler that then waits for its result cannot block
// the test's only thread.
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
    // The context keeps a pointer, so the clock must outlive it; it is declared earlier and
    // therefore destroyed later.
    ctx.clock = &clock;
  }
  // The entry's thread class is not consulted: patch_sync, listed as a waiting task, runs here on
  // the test's own thread.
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

TEST_F(PatchCommandTable, NamesAndThreads) {
  std::vector<std::pair<std::string_view, Runs>> entries;
  for (const CommandEntry& entry : table.entries()) entries.emplace_back(entry.name, entry.runs);
  // The lists compare element by element, so a new, missing or reordered command fails as well as
  // a changed thread class.
  EXPECT_EQ(entries, (std::vector<std::pair<std::string_view, Runs>>{
                         {"hash_install", Runs::main}, {"patch_status", Runs::main}, {"install_patch", Runs::main},
                         {"uninstall_patch", Runs::main}, {"verify_patch", Runs::main}, {"repair_patch", Runs::main},
                         {"server_patches_set", Runs::main}, {"patch_sync", Runs::waiting_task},
                         {"update_online_progress", Runs::main}}));
}

// A pool that drops every job unstarted, as one that is shutting down does.
class DroppingPool final : public BlockingPool {
 public:
  // The unnamed parameter is destroyed without being called, which releases whatever the job alone
  // had captured.
  void run(std::function<void()>) override {}
};

TEST_F(PatchCommandTable, PatchSyncAnswersItsObjectOnEveryPath) {
  // No client folder: the run itself fails and rejects with the error object.
  auto refused = call("patch_sync", Json::object());
  ASSERT_FALSE(refused.has_value());
  // The rejection is a JSON object with a code, unlike the plain texts that the commands in the
  // next test reject with.
  ASSERT_TRUE(refused.error().is_object()) << refused.error();
  EXPECT_TRUE(refused.error().contains("code"));

  // A dropped run still answers, with the interrupted-check object.
  DroppingPool dropping;
  // The lookup is repeated by hand because call() ties every handler to the inline pool.
  CommandEnv env{ctx, dropping};
  auto entry = std::find_if(table.entries().begin(), table.entries().end(),
                            [](const CommandEntry& e) { return e.name == "patch_sync"; });
  auto dropped = entry->handler(env, Args("patch_sync", Json::object()));
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().at("message"), "Проверка патча прервалась");
  // Neither failed run leaves progress behind: the answer is the number 0.
  EXPECT_EQ(*call("update_online_progress", Json::object()), Json(0));
}

TEST_F(PatchCommandTable, ArgumentsAndAnswers) {
  EXPECT_EQ(call("install_patch", Json::object()).error(),
            "invalid args `source` for command `install_patch`: command install_patch missing required key source");
  // Finding the text at position 0 is a starts-with test; the wording after the argument's name is
  // left open.
  EXPECT_EQ(call("server_patches_set", Json{{"enabled", "yes"}}).error().get<std::string>().rfind("invalid args `enabled`", 0), 0u);
  EXPECT_EQ(call("uninstall_patch", Json::object()).error(), "client folder not verified");
  // The source does not exist either, but the answer is about the client folder, so that check
  // comes first.
  EXPECT_EQ(call("install_patch", Json{{"source", "/nowhere"}}).error(), "Сначала проверь папку клиента");
  auto switched_on = call("server_patches_set", Json{{"enabled", true}});
  ASSERT_TRUE(switched_on.has_value());
  EXPECT_EQ(to_compact(*switched_on), "0");
  // The stored flag is the reverse of the argument: enabled true must leave server_patches_off
  // false.
  EXPECT_FALSE(load_prefs(dir / "config").server_patches_off);
  EXPECT_EQ(call("hash_install", Json{{"folder", dir.path().string()}, {"manifestPath", "/nowhere.json"}}).error(),
            "manifest not found");
}

// The file check through the command table, with a listed file it may not
// read: the answer names it and fits the description the page's fake bridge
// holds. Run as a user the mode bits bind.
TEST_F(PatchCommandTable, TheFileCheckAnswersAFileItMayNotReadInTheShapeThePageKnows) {
  dir.write("client/Data/patch-a.mpq", "a");
  dir.write("client/Data/patch-b.mpq", "b");
  const std::string list =
      dir.write("list.json", R"({"schema":1,"build":12340,"files":[["Data/patch-a.mpq",1,"x"],["Data/patch-b.mpq",1,"x"]]})")
          .string();
  const std::string answer = test::run_unprivileged(dir.path(), [&] {
    fs::permissions(dir / "client/Data/patch-b.mpq", fs::perms::none);
    auto answered = call("hash_install", Json{{"folder", (dir / "client").string()}, {"manifestPath", list}});
    // The rights come back before the answer is examined, so both returns below leave the file
    // readable again.
    fs::permissions(dir / "client/Data/patch-b.mpq", fs::perms(0644));
    // Failures and misfits come back as text too, so the single comparison at the end shows what
    // went wrong.
    if (!answered) return "failed: " + to_compact(answered.error());
    const std::optional<std::string> misfit = test::answer_misfit(test::command_contract(), "hash_install", *answered);
    return misfit ? *misfit : to_compact((*answered)["observed"]["unreadable"]);
  });
  // Both files are listed, but only the one without rights appears, under its path as the list
  // writes it.
  EXPECT_EQ(answer, R"({"Data/patch-b.mpq":"no_rights"})");
}

}  // namespace
}  // namespace orvane
