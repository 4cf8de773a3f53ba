// store_icons and store_previews end to end: the page's calls go through the
// dispatcher onto the real task pool and read a generated client from disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <functional>
#include <future>

#include "app/app.h"
#include "app/pools.h"
#include "archive/blp.h"
#include "archive/png.h"
#include "archive/store_icons.h"
#include "archive/store_previews.h"
#include "client/launch.h"
#include "core/digest.h"
#include "client/saved_client.h"
#include "fixtures/icon_client.h"
#include "fixtures/mpq_writer.h"
#include "support/client_folder.h"
#include "support/fake_clock.h"
#include "support/fake_shell.h"
#include "support/png_pixels.h"
#include "support/inline_command_env.h"
#include "support/open_files.h"
#include "support/stuck_opener.h"
#include "support/temp_dir.h"
#include "unit/client/test_processes.h"

namespace orvane {
namespace {

struct Reply {
  bool ok = false;
  Json value;
};

class ArchiveCommands : public ::testing::Test {
 protected:
  explicit ArchiveCommands(std::size_t task_workers = std::max(2u, std::thread::hardware_concurrency()))
      : pools(task_workers), dispatcher(CommandEnv{ctx, blocking}, pools) {
    CommandTable table;
    register_archive_commands(table);
    dispatcher.add(table);
    ctx.folders.config_dir = dir / "config";
    ctx.folders.local_data_dir = dir / "local";
    client = dir / "Games" / "World of Test";
    dir.write("config/client.json", saved_client_to_json({client.string()}));
  }

  // Calls a command as the page does; the answer comes through the future.
  std::future<Reply> start(const std::string& name, Json args) {
    auto reply = std::make_shared<std::promise<Reply>>();
    auto answered = reply->get_future();
    platform::Call page_call;
    page_call.name = name;
    page_call.args = std::move(args);
    page_call.responder = test::checked_responder(name, [reply](bool ok, Json value) { reply->set_value({ok, std::move(value)}); });
    dispatcher.invoke_handler_call_once(std::move(page_call));
    return answered;
  }
  // Waits for a call's answer, within a safety net.
  static Reply answer(const std::string& name, std::future<Reply>& answered) {
    if (answered.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return {};
    }
    return answered.get();
  }
  // Calls a command as the page does and waits for its answer.
  Reply call(const std::string& name, Json args) {
    std::future<Reply> answered = start(name, std::move(args));
    return answer(name, answered);
  }

  // The commands' blocking work, counted, so a test can tell when only stuck reads run.
  struct CountedBlocking final : BlockingPool {
    void run(std::function<void()> job) override { counted.run(std::move(job)); }
    test::CountingBlockingPool counted;
  };

  test::TempDir dir;
  Context ctx;
  Pools pools;
  CountedBlocking blocking;
  Dispatcher dispatcher;
  fs::path client;
};

Json requests_of(const fixtures::IconClient& generated) {
  Json requests = Json::array();
  for (const auto& r : generated.requests) requests.push_back({{"kind", r.kind}, {"id", r.id}});
  return requests;
}

// How many of the generated client's icons an answer shows, each as its texture decodes.
std::size_t icons_shown(const fixtures::IconClient& generated, const Json& answer) {
  std::size_t shown = 0;
  for (std::size_t i = 0; i < generated.requests.size() && i < answer.size(); ++i) {
    if (!answer[i].is_string()) continue;
    auto png = test::data_url_bytes(answer[i].get<std::string>());
    auto pixels = png ? test::decode_png(*png) : std::nullopt;
    shown += pixels && pixels->rgba == decode_blp_mip0(generated.requests[i].texture)->rgba;
  }
  return shown;
}

std::size_t count_files(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST_F(ArchiveCommands, StoreIconsColdThenWarmWithoutTheArchives) {
  const fixtures::IconClient generated = fixtures::write_icon_client(client, {.icons = 130, .side = 64});
  Json requests = Json::array();
  for (const auto& r : generated.requests) requests.push_back({{"kind", r.kind}, {"id", r.id}});

  const Reply cold = call("store_icons", {{"requests", requests}});
  ASSERT_TRUE(cold.ok) << cold.value;
  ASSERT_EQ(cold.value.size(), 128u);  // the 129th and 130th requests get no entry
  for (std::size_t i = 0; i < 128; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(cold.value[i].is_string());
    auto png = test::data_url_bytes(cold.value[i].get<std::string>());
    ASSERT_TRUE(png);
    auto pixels = test::decode_png(*png);
    ASSERT_TRUE(pixels);
    auto expected = decode_blp_mip0(generated.requests[i].texture);
    ASSERT_TRUE(expected);
    EXPECT_EQ(pixels->width, 64u);
    EXPECT_EQ(pixels->rgba, expected->rgba);
  }
  EXPECT_EQ(count_files(icon_cache_dir(dir / "local", client.string())), 128u);

  for (const fs::path& archive : generated.archives) fs::remove(archive);
  const Reply warm = call("store_icons", {{"requests", requests}});
  ASSERT_TRUE(warm.ok);
  EXPECT_EQ(warm.value, cold.value);

  // Without a verified client every entry is null, the cache notwithstanding.
  fs::remove(dir / "config/client.json");
  const Reply unverified = call("store_icons", {{"requests", requests}});
  ASSERT_TRUE(unverified.ok);
  EXPECT_EQ(unverified.value, Json(std::vector<Json>(128, nullptr)));
}

TEST_F(ArchiveCommands, StoreIconsRejections) {
  const Reply missing = call("store_icons", Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "invalid args `requests` for command `store_icons`: command store_icons missing required key requests");
  const Reply bad = call("store_icons", {{"requests", {{{"kind", "item"}, {"id", -1}}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.get<std::string>().starts_with("invalid args `requests` for command `store_icons`: ")) << bad.value;
  ctx.folders.local_data_dir.reset();
  const Reply no_folder = call("store_icons", {{"requests", Json::array()}});
  EXPECT_FALSE(no_folder.ok);
  EXPECT_EQ(no_folder.value, "Нет доступа к папке данных");
}

TEST_F(ArchiveCommands, StorePreviewsForThisInstallationOnly) {
  const fixtures::IconClient generated = fixtures::write_icon_client(client, {.icons = 3, .side = 4});
  const std::string revision = *compute_client_revision(client);
  const fs::path folder = dir / "local" / "product-previews" / revision;
  const std::string png = *encode_icon_png({2, 2, std::string(16, '\x40')});
  dir.write(folder.lexically_relative(dir.path()).string() + "/gift-box.png", png);
  const Json manifest = {{"schema_version", 1},
                         {"client_revision", revision},
                         {"images", {{"gift-box", {{"sha256", sha256_hex(png)}, {"label", "<b>Подарок</b>"},
                                                   {"name", "Коробка"}, {"icon", {{"kind", "item"}, {"id", 1000}}}}}}}};
  dir.write(folder.lexically_relative(dir.path()).string() + "/manifest.json", to_compact(manifest));

  const Reply shown = call("store_previews", {{"skus", {"gift-box", "other"}}});
  ASSERT_TRUE(shown.ok) << shown.value;
  EXPECT_EQ(to_compact(shown.value),
            R"([{"url":")" + png_data_url(png) +
                R"(","label":"<b>Подарок</b>","name":"Коробка","icon":{"kind":"item","id":1000}},null])");

  fs::remove(generated.archives.back());  // another installation now
  EXPECT_EQ(call("store_previews", {{"skus", {"gift-box"}}}).value, Json::parse("[null]"));

  const Reply bad = call("store_previews", {{"skus", {1}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.get<std::string>().starts_with("invalid args `skus` for command `store_previews`: ")) << bad.value;
  fs::remove(dir / "config/client.json");
  EXPECT_EQ(call("store_previews", {{"skus", {"gift-box", "a"}}}).value, Json::parse("[null,null]"));
}

// On one task worker: an icon call on a client one of whose archive files
// never answers waits for it on that worker only until the context's clock
// has moved the bound on, since the file's open and reads run on the blocking
// pool; it then shows every icon of the clean client. store_previews and a
// second icon call are answered without the clock moving again.
class ArchiveCommandsOnOneWorker : public ArchiveCommands {
 protected:
  ArchiveCommandsOnOneWorker() : ArchiveCommands(1) { ctx.clock = &watched; }
  test::FakeClock clock;
  test::WatchedClock watched{clock};
};

TEST_F(ArchiveCommandsOnOneWorker, AnArchiveThatNeverAnswersHoldsTheWorkerOnlyForTheBound) {
  const fixtures::IconClient generated = fixtures::write_icon_client(client, {.icons = 6, .side = 4});
  fixtures::build_mpq({}).write_to(client / "Data" / "patch-2.MPQ");
  test::StuckOpener stuck(client / "Data" / "patch-2.MPQ");
  const struct PutBack {
    ClientArchiveShelf::Opener opener;
    test::StuckOpener& stuck;
    ~PutBack() {
      stuck.release();  // before the pools wait for their work
      set_icon_archive_opener(opener);
    }
  } put_back{set_icon_archive_opener(stuck.opener()), stuck};

  std::future<Reply> first = start("store_icons", {{"requests", requests_of(generated)}});
  ASSERT_TRUE(stuck.entered());
  // The clean client's archives are loaded before the bound runs out.
  ASSERT_EQ(test::wait_until_only_stuck_reads_run(blocking.counted, stuck, client_archive_shelf(), watched), "");
  clock.advance(std::chrono::seconds(5));  // the call's wait
  const Reply shown = answer("store_icons", first);
  ASSERT_TRUE(shown.ok) << shown.value;
  EXPECT_EQ(icons_shown(generated, shown.value), 6u);

  const Reply previews = call("store_previews", {{"skus", {"gift-box"}}});
  EXPECT_TRUE(previews.ok) << previews.value;
  fs::remove_all(icon_cache_dir(dir / "local", client.string()));
  const Reply again = call("store_icons", {{"requests", requests_of(generated)}});
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(icons_shown(generated, again.value), 6u);
}

// On two task workers (a two-core machine): icon calls on a client whose
// textures' reads never answer hold the workers only until the context's
// clock has passed each call's wait, since those reads run on the blocking pool
// and take no turn to inflate a texture; store_previews behind them, and an
// icon call on a clean client, answer then.
class ArchiveCommandsOnTwoWorkers : public ArchiveCommands {
 protected:
  ArchiveCommandsOnTwoWorkers() : ArchiveCommands(2) { ctx.clock = &watched; }
  test::FakeClock clock;
  test::WatchedClock watched{clock};
};

TEST_F(ArchiveCommandsOnTwoWorkers, IconCallsOnAStalledFolderLeaveTheOtherCallsAnswering) {
  const fixtures::IconClient generated = fixtures::write_icon_client(client, {.icons = 12, .side = 4});
  const fs::path clean = dir / "Games" / "Clean";
  const fixtures::IconClient clean_client = fixtures::write_icon_client(clean, {.icons = 3, .side = 4});
  test::StuckOpener stuck(generated.archives, test::StuckOpener::Stage::read, ".blp");
  const struct PutBack {
    ClientArchiveShelf::Reads reads;
    test::StuckOpener& stuck;
    ~PutBack() {
      stuck.release();  // before the pools wait for their work
      set_icon_archive_reads(reads);
    }
  } put_back{set_icon_archive_reads(stuck.reads()), stuck};

  std::vector<std::future<Reply>> stalled;
  for (int i = 0; i < 3; ++i) stalled.push_back(start("store_icons", {{"requests", requests_of(generated)}}));
  ASSERT_TRUE(stuck.entered());
  ASSERT_EQ(test::wait_until_only_stuck_reads_run(blocking.counted, stuck, client_archive_shelf(), watched), "");
  std::future<Reply> previews = start("store_previews", {{"skus", {"gift-box"}}});
  clock.advance(std::chrono::seconds(5));
  for (std::future<Reply>& call : stalled) {
    // A call that found a worker only once the others had answered waits its own 5 s.
    const auto ready = [&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    for (int wait = 0; wait < 3 && !ready(); ++wait) {
      ASSERT_EQ(test::wait_until_only_stuck_reads_run(blocking.counted, stuck, client_archive_shelf(), watched, ready), "");
      if (!ready()) clock.advance(std::chrono::seconds(5));
    }
    const Reply icons = answer("store_icons", call);
    EXPECT_TRUE(icons.ok) << icons.value;
    EXPECT_EQ(icons_shown(generated, icons.value), 0u);
  }
  const Reply shown_previews = answer("store_previews", previews);
  EXPECT_TRUE(shown_previews.ok) << shown_previews.value;

  dir.write("config/client.json", saved_client_to_json({clean.string()}));
  const Reply shown = call("store_icons", {{"requests", requests_of(clean_client)}});
  ASSERT_TRUE(shown.ok) << shown.value;
  EXPECT_EQ(icons_shown(clean_client, shown.value), 3u);
}

// The game's start lets go of the archives the icon calls keep: store_icons,
// then launch_client through the shell's game host, and no archive file of
// the client stays open.
TEST_F(ArchiveCommands, TheGamesStartClosesTheArchivesTheIconsKept) {
  CommandTable table;
  register_client_commands(table);
  dispatcher.add(table);
  // The command's game host keeps the first shell it meets for the process.
  static test::FakeShell& shell = *new test::FakeShell;
  ctx.shell = &shell;
  test::TestProcesses processes;
  ctx.processes = &processes;
  test::write_client_folder(client);
  const fixtures::IconClient generated = fixtures::write_icon_client(client, {.icons = 3, .side = 4});
  dir.write("bin/wine", "#!/bin/sh\nexit 0\n");  // a client that ends at once
  fs::permissions(dir / "bin" / "wine", fs::perms(0755));
  ctx.env = {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}};
  std::promise<void> exited;
  shell.on_emit = [&](const std::string& event) {
    if (event == kClientExitEvent) exited.set_value();
  };

  const Reply shown = call("store_icons", {{"requests", requests_of(generated)}});
  ASSERT_TRUE(shown.ok) << shown.value;
  EXPECT_EQ(icons_shown(generated, shown.value), 3u);
  // Counted once the call's work on the blocking pool has ended: a piece of
  // it may end only after the call answered.
  ASSERT_TRUE(test::wait_until_idle(blocking.counted)) << "the call's work on the blocking pool did not end";
  EXPECT_EQ(test::archives_open_in(client), 3);
  const Reply launched = call("launch_client", Json::object());
  EXPECT_TRUE(launched.ok) << launched.value;
  EXPECT_EQ(test::archives_open_in(client), 0) << "the client's archives still open once the game started";
  // The exit watcher is done with the context and the shell once it has told the page.
  EXPECT_EQ(exited.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  shell.on_emit = nullptr;
}

}  // namespace
}  // namespace orvane
