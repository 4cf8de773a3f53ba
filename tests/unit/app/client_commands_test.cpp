// launch_client as the page calls it, over a client whose server patch the
// journal describes: the game is never started on a set the launcher knows to
// be only partly in the client.
#include <gtest/gtest.h>

#include <optional>

#include "app/app.h"
#include "client/saved_client.h"
#include "patch/journal.h"
#include "support/client_folder.h"
#include "support/fake_shell.h"
#include "support/inline_command_env.h"
#include "support/temp_dir.h"
#include "unit/client/test_processes.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr char kPartial[] = "Патч сервера в клиенте неполный. Нажми «Попробовать снова» — лаунчер поставит его заново.";

class ClientCommandsTest : public ::testing::Test {
 protected:
  ClientCommandsTest() : dispatcher(CommandEnv{ctx, blocking}, tasks) {
    ctx.folders.config_dir = dir / "config";
    ctx.folders.local_data_dir = dir / "local";
    // The command's game host keeps the first shell it meets for the process.
    static test::FakeShell& shell = *new test::FakeShell;
    ctx.shell = &shell;
    ctx.processes = &processes;
    // No Wine on the path: a start that gets that far fails at once, and says so.
    ctx.env = {{"PATH", (dir / "no-bin").string()}};
    processes.before_start = [this] { ++starts; };
    client = fs::canonical(test::write_client_folder(dir / "Games" / "Client"));
    dir.write("config/client.json", saved_client_to_json({client.string()}));
    CommandTable table;
    register_client_commands(table);
    dispatcher.add(table);
  }

  test::TempDir dir;
  Context ctx;
  test::TestProcesses processes;
  int starts = 0;
  fs::path client;
  test::InlineBlocking blocking;
  test::InlineTasks tasks;
  Dispatcher dispatcher;
};

TEST_F(ClientCommandsTest, AGameOnAServerPatchOnlyPartlyInstalledIsNotStarted) {
  const Installed locale{"Data/ruRU/patch-ruRU-o.mpq", std::nullopt, std::string(64, 'b')};
  const Installed base{"Data/patch-o.mpq", std::nullopt, std::string(64, 'a')};
  struct Case {
    const char* what;
    std::optional<PatchState> journal;
    bool refused;
  };
  const Case cases[] = {
      {"a removal stopped after the locale archive", PatchState{.installed_at = 1, .complete = false, .files = {base}}, true},
      {"an installation stopped part way", PatchState{.installed_at = 1, .complete = false, .files = {base, locale}}, true},
      {"a whole set", PatchState{.installed_at = 1, .complete = true, .files = {base, locale}}, false},
      {"no server patch", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(client / "OrvaneKell");
    fs::remove_all(dir / "local" / "logs");
    if (c.journal) {
      fs::create_directories(client / "OrvaneKell");
      ASSERT_TRUE(save_patch_state(client, *c.journal));
    }
    starts = 0;
    const Json answer = test::call_command(dispatcher, "launch_client", Json::object());
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    if (c.refused) {
      EXPECT_EQ(answer["err"], kPartial);
      EXPECT_EQ(starts, 0) << "no start attempted";
      EXPECT_NE(test::read_file(dir / "local" / "logs" / "launcher.log").find("launch refused: server patch only partly installed"),
                std::string::npos);
    } else {
      EXPECT_NE(answer["err"], kPartial);
      EXPECT_EQ(starts, 1) << "the start went ahead (and found no Wine)";
    }
  }
}

}  // namespace
}  // namespace orvane
