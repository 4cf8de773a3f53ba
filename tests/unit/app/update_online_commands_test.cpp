// The online update commands as the page calls them, against the product
// site's download folder over HTTPS with a test CA.
#include <gtest/gtest.h>

#include "app/app.h"
#include "net/download_state.h"
#include "support/fake_clock.h"
#include "support/inline_command_env.h"
#include "support/temp_dir.h"
#include "support/update_site.h"

namespace orvane {
namespace {

using test::PublishedBuild;
using test::UpdateSite;

// A pool that drops every job unstarted, as one that is shutting down does.
struct DroppingPool final : BlockingPool {
  void run(std::function<void()>) override {}
};

class UpdateOnlineCommands : public testing::Test {
 protected:
  void SetUp() override {
    reset_shared_state();
    ctx.product = site.product();
    ctx.version = "0.2.42";
    ctx.clock = &clock;
    ctx.folders.config_dir = dir / "config";
    ctx.folders.local_data_dir = dir / "local";
  }
  void TearDown() override { reset_shared_state(); }

  static void reset_shared_state() {
    BUSY_FLAG = false;
    GAME_FIRST_FLAG = false;
    DOWNLOAD_PROGRESS.set(0, 0);
  }

  Json call(const std::string& name, BlockingPool& pool) {
    Dispatcher dispatcher(CommandEnv{ctx, pool}, tasks);
    CommandTable table;
    register_update_online_commands(table);
    dispatcher.add(std::move(table));
    return test::call_command(dispatcher, name);
  }
  Json call(const std::string& name) { return call(name, blocking); }

  test::TempDir dir;
  test::FakeClock clock;
  UpdateSite site;
  Context ctx;
  PublishedBuild build;
  test::InlineTasks tasks;
  test::InlineBlocking blocking;
};

TEST_F(UpdateOnlineCommands, CheckAnswersTheVersionNullOrTheRefusal) {
  site.publish(build);
  EXPECT_EQ(call("update_online_check"), (Json{{"ok", "0.3.0"}}));
  build.version = "0.2.42";
  site.publish(build);
  EXPECT_EQ(call("update_online_check"), (Json{{"ok", nullptr}}));
  build.version = "0.3.0";
  build.url = "https://update.orvane.test/download/orvane-kell-launcher?x";
  site.publish(build);
  EXPECT_EQ(call("update_online_check"), (Json{{"err", "Обновление указывает на чужой адрес — отклонено"}}));

  DroppingPool dropping;
  EXPECT_EQ(call("update_online_check", dropping), (Json{{"err", "Проверка обновления прервалась"}}));
  EXPECT_FALSE(BUSY_FLAG.load()) << "the check takes no flag";
  EXPECT_FALSE(std::filesystem::exists(dir / "local")) << "and writes nothing";
}

}  // namespace
}  // namespace orvane
