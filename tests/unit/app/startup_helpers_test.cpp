// Start-up helpers: the after-update argument, update leftovers, embedded
// assets and the page's policy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app.h"
#include "app/assets.h"
#include "app/update_leftovers.h"
#include "support/forked.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Counts sleeps and never waits.
struct CountingClock final : Clock {
  int sleeps = 0;
  std::chrono::milliseconds slept{0};
  std::chrono::system_clock::time_point system_now() override { return {}; }
  std::chrono::steady_clock::time_point steady_now() override { return {}; }
  void sleep_for(std::chrono::milliseconds d) override {
    ++sleeps;
    slept += d;
  }
};

TEST(AfterUpdateArg, Table) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"/opt/orvane-kell", "--after-update=0.2.42"}, "0.2.42"},
      {{"/opt/orvane-kell", "--after-update"}, std::nullopt},
      {{"/opt/orvane-kell", "--after-update="}, ""},
      {{"/opt/orvane-kell", "--after-update=1", "--after-update=2"}, "1"},
      {{"/opt/orvane-kell", "--after-updates=1"}, std::nullopt},
      {{"--after-update=self"}, "self"},  // the program's own path is read too
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(after_update_arg(c.args), c.expected);
}

TEST(UpdateLeftovers, RemovesOnlyOurLeftoversAndSkipsLinks) {
  test::TempDir dir;
  fs::path exe = dir.write("orvane-kell", "exe");
  for (const char* name : {"orvane-kell.old-0.2.41", "orvane-kell.update-123.tmp", "orvane-kell.update-.tmp"})
    dir.write(name, "x");
  for (const char* name : {"orvane-kell.update-123", "orvane-kell.old", "other.old-1", "orvane-kell.txt"})
    dir.write(name, "keep");
  fs::path target = dir.write("target", "t");
  fs::create_symlink(target, dir / "orvane-kell.old-link");

  EXPECT_EQ(cleanup_update_leftovers(exe, std::nullopt), 0u);
  for (const char* gone : {"orvane-kell.old-0.2.41", "orvane-kell.update-123.tmp", "orvane-kell.update-.tmp"})
    EXPECT_FALSE(fs::exists(dir / gone)) << gone;
  for (const char* kept : {"orvane-kell", "orvane-kell.update-123", "orvane-kell.old", "other.old-1", "orvane-kell.txt"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(dir / "orvane-kell.old-link"));
  EXPECT_TRUE(fs::exists(target));
}

TEST(UpdateLeftovers, WaitWhileAnInstallOrRollbackRuns) {
  test::TempDir dir;
  fs::path exe = dir.write("orvane-kell", "exe");
  fs::path copy = dir.write("orvane-kell.update-5.tmp", "the copy an install is writing");
  UpdateGuard guard;
  auto held = guard.try_hold();
  EXPECT_EQ(cleanup_update_leftovers(exe, std::nullopt, guard), 1u);
  EXPECT_TRUE(fs::exists(copy));
  held.unlock();
  EXPECT_EQ(cleanup_update_leftovers(exe, std::nullopt, guard), 0u);
  EXPECT_FALSE(fs::exists(copy));
}

TEST(UpdateLeftovers, CountsFailuresAndRetriesThirtyTimesAtMost) {
  test::TempDir dir;
  fs::path exe = dir.write("orvane-kell", "exe");
  dir.write("orvane-kell.old-1/inside", "a non-empty folder cannot be removed");
  EXPECT_EQ(cleanup_update_leftovers(exe, std::nullopt), 1u);
  EXPECT_EQ(cleanup_update_leftovers(dir / "missing" / "orvane-kell", std::nullopt), 0u);  // folder cannot be listed

  CountingClock clock;
  retry_update_cleanup(exe, std::nullopt, clock);
  EXPECT_EQ(clock.sleeps, 29);  // 30 passes, 2 s apart
  EXPECT_EQ(clock.slept, std::chrono::seconds(58));

  fs::remove_all(dir / "orvane-kell.old-1");
  CountingClock quiet;
  retry_update_cleanup(exe, std::nullopt, quiet);
  EXPECT_EQ(quiet.sleeps, 0);
}

// A folder with a leftover's name cannot be deleted as a file: it stays and
// counts on every pass, empty or not.
TEST(UpdateLeftovers, FoldersWithLeftoverNamesAreKeptAndCounted) {
  test::TempDir dir;
  fs::path exe = dir.write("orvane-kell", "exe");
  fs::create_directories(dir / "orvane-kell.old-7");
  fs::create_directories(dir / "orvane-kell.update-7.tmp");
  fs::path updates = dir / "data" / "updates";
  fs::create_directories(updates / "previous-0.2.42.update-7-abcdef.tmp");
  EXPECT_EQ(cleanup_update_leftovers(exe, updates), 3u);
  EXPECT_EQ(cleanup_update_leftovers(exe, updates), 3u);
  for (const fs::path& kept : {dir / "orvane-kell.old-7", dir / "orvane-kell.update-7.tmp",
                               updates / "previous-0.2.42.update-7-abcdef.tmp"})
    EXPECT_TRUE(fs::is_directory(kept)) << kept;
}

// An install killed while it kept the running build leaves a temporary copy
// of it in the updates folder; the clean-up removes that and nothing else there.
TEST(UpdateLeftovers, RemovesUnfinishedKeptCopiesInTheUpdatesFolder) {
  test::TempDir dir;
  fs::path exe = dir.write("bin/orvane-kell", "exe");
  fs::path updates = dir / "data" / "updates";
  for (const char* name : {"previous-0.2.42.update-1700000000-Xa9b2Q.tmp", "previous-0.2.41.update-5.tmp"})
    dir.write("data/updates/" + std::string(name), "a whole launcher copy");
  const std::vector<std::string> kept = {"previous-0.2.42", "update-state.json", "relaunch.json",
                                         "previous-0.2.42.update-5", "other.update-5.tmp", "online-5/orvane-update.json"};
  for (const std::string& name : kept) dir.write("data/updates/" + name, "keep");
  fs::path target = dir.write("target", "t");
  fs::create_symlink(target, updates / "previous-0.2.42.update-9-link00.tmp");

  EXPECT_EQ(cleanup_update_leftovers(exe, updates), 0u);
  EXPECT_FALSE(fs::exists(updates / "previous-0.2.42.update-1700000000-Xa9b2Q.tmp"));
  EXPECT_FALSE(fs::exists(updates / "previous-0.2.41.update-5.tmp"));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(updates / name)) << name;
  EXPECT_TRUE(fs::is_symlink(updates / "previous-0.2.42.update-9-link00.tmp"));
  EXPECT_TRUE(fs::exists(target));
}

// A kill in the middle of writing update-state.json or relaunch.json leaves
// the atomic write's temporary ".tmpXXXXXX" in the updates folder: one pass
// removes it. Only a plain file of exactly that name goes, and only there.
TEST(UpdateLeftovers, RemovesStateFileTemporariesInTheUpdatesFolder) {
  test::TempDir dir;
  fs::path exe = dir.write("bin/orvane-kell", "exe");
  fs::path updates = dir / "data" / "updates";
  fs::path temporary = dir.write("data/updates/.tmpQ7w9Ze", R"({"installed_version": "0.3)");
  const std::vector<std::string> kept = {".tmpQ7w9Z", ".tmpQ7w9Ze1", ".tmp-7w9Ze", ".TMPQ7w9Ze", "x.tmpQ7w9Ze",
                                         "update-state.json", "relaunch.json"};
  for (const std::string& name : kept) dir.write("data/updates/" + name, "keep");
  fs::create_directories(updates / ".tmpFolder");
  ASSERT_EQ(::mkfifo((updates / ".tmpPipe01").c_str(), 0600), 0);
  fs::path target = dir.write("target", "t");
  fs::create_symlink(target, updates / ".tmpLink01");
  fs::path beside_exe = dir.write("bin/.tmpQ7w9Ze", "not in the updates folder");

  EXPECT_EQ(cleanup_update_leftovers(exe, updates), 0u);  // what stays is not ours: nothing to retry
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
  for (const std::string& name : kept) EXPECT_EQ(test::read_file(updates / name), "keep") << name;
  EXPECT_TRUE(fs::is_directory(updates / ".tmpFolder"));
  EXPECT_TRUE(fs::is_fifo(updates / ".tmpPipe01"));
  EXPECT_TRUE(fs::is_symlink(updates / ".tmpLink01"));
  EXPECT_EQ(test::read_file(target), "t");
  EXPECT_TRUE(fs::exists(beside_exe));
}

// The retrying pass after an update can outlive the data folder: it makes the
// updates folder for its lock, but never a data folder that is gone.
TEST(UpdateLeftovers, ADataFolderThatIsGoneStaysGone) {
  test::TempDir dir;
  fs::path exe = dir.write("bin/orvane-kell", "exe");
  fs::create_directory(dir / "data");
  EXPECT_EQ(cleanup_update_leftovers(exe, dir / "data" / "updates"), 0u);
  EXPECT_TRUE(fs::exists(dir / "data" / "updates" / kUpdateLockName));

  fs::path copy = dir.write("bin/orvane-kell.old-0.2.41", "old");
  EXPECT_EQ(cleanup_update_leftovers(exe, dir / "gone" / "updates"), 0u);
  EXPECT_FALSE(fs::exists(dir / "gone"));
  EXPECT_FALSE(fs::exists(copy));
}

// The copies of an install running in another launcher process match the
// leftover names too: while it holds the update lock, the pass removes nothing.
TEST(UpdateLeftovers, WaitWhileAnotherProcessUpdates) {
  test::TempDir dir;
  fs::path exe = dir.write("bin/orvane-kell", "exe");
  fs::path updates = dir / "data" / "updates";
  fs::path copy = dir.write("bin/orvane-kell.update-5-q1w2e3.tmp", "the copy another launcher is writing");
  fs::path kept = dir.write("data/updates/previous-0.2.42.update-5-r4t5y6.tmp", "its kept copy");
  fs::path state_temporary = dir.write("data/updates/.tmpR4t5Y6", "its update-state.json, half written");
  {
    test::ForkedHolder other([&] {
      static std::optional<UpdateLock> held;
      auto lock = UpdateLock::try_take(updates);
      if (lock) held.emplace(std::move(*lock));
      return held.has_value();
    });
    ASSERT_TRUE(other.ready());
    EXPECT_EQ(cleanup_update_leftovers(exe, updates), 1u);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(state_temporary));
  }
  EXPECT_EQ(cleanup_update_leftovers(exe, updates), 0u);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(state_temporary));
}

TEST(EmbeddedAssets, ThePageIsServedAsStoredWithItsType) {
  auto page = serve_asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_NE(page->bytes.find("<html"), std::string::npos);
  EXPECT_FALSE(serve_asset("/missing.js"));
  EXPECT_FALSE(serve_asset("index.html"));  // keys carry the leading slash
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    auto asset = serve_asset(kEmbeddedAssets[i].key);
    ASSERT_TRUE(asset) << kEmbeddedAssets[i].key;
    EXPECT_EQ(asset->bytes.data(), kEmbeddedAssets[i].bytes.data());  // served in place, never copied
    EXPECT_EQ(asset->bytes.find("@ORVANE_PRODUCT_ORIGIN@"), std::string::npos) << kEmbeddedAssets[i].key;
  }
}

TEST(EmbeddedAssets, ContentTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},  {"/a/b.css", "text/css"},     {"/lib/api.js", "text/javascript"},
      {"/f.woff2", "font/woff2"},    {"/art/x.png", "image/png"},  {"/art/y.webp", "image/webp"},
      {"/LICENSE.txt", "text/plain"}, {"/tools/v.py", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(AppConfig, PolicyAndWindow) {
  // Six directives in order; connect-src ends with the product origin and
  // never names the loopback test origin nor the IPC origins the Linux shell never uses.
  std::string origin = "https://" ORVANE_PRODUCT_HOST;
  std::string policy = content_security_policy(origin);
  EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; connect-src "))
      << policy;
  EXPECT_TRUE(policy.ends_with(" " + origin + "; img-src 'self' data:")) << policy;
  for (const char* unused : {"127.0.0.1", "orvane-ipc:", "ipc.localhost"}) EXPECT_EQ(policy.find(unused), std::string::npos) << policy;
  Context ctx;
  ctx.product.product_host = "example.invalid";
  auto config = build_app_config(ctx);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->title, "Orvane Kell");
  EXPECT_EQ(config->width, 1180);
  EXPECT_EQ(config->height, 720);
  EXPECT_EQ(config->min_width, 900);
  EXPECT_EQ(config->min_height, 600);
  EXPECT_EQ(config->product_origin, "https://example.invalid");
  // The served policy is the embedded page's own meta policy (the engine
  // enforces both) less the loopback origin of the browser preview and the
  // IPC origins the Linux shell never uses (it answers through a script-message handler).
  auto page = serve_asset("/index.html");
  ASSERT_TRUE(page);
  const std::string meta = "http-equiv=\"Content-Security-Policy\" content=\"";
  auto start = page->bytes.find(meta);
  ASSERT_NE(start, std::string::npos);
  start += meta.size();
  std::string page_policy(page->bytes.substr(start, page->bytes.find('"', start) - start));
  const std::string preview = " http://127.0.0.1:8787";
  for (const std::string& unused : {preview, std::string(" orvane-ipc: http://ipc.localhost")}) {
    auto at = page_policy.find(unused);
    ASSERT_NE(at, std::string::npos) << unused;
    page_policy.erase(at, unused.size());
  }
  EXPECT_EQ(config->content_security_policy.find("ipc"), std::string::npos);
  EXPECT_EQ(config->content_security_policy, page_policy);
}

TEST(PageBackgroundColour, ReadsTheTokenInItsHexForm) {
  struct Case {
    const char* css;
    std::optional<std::string> colour;
  };
  const Case cases[] = {
      {":root {\n  --portal-bg: #07121d;\n}", "#07121d"},
      {":root{--portal-bg:#A0b1C2;--portal-panel:#102335}", "#A0b1C2"},
      {"--portal-bg: #07121d ;", "#07121d"},
      {"--portal-panel: #102335;", std::nullopt},        // another token only
      {"--portal-bg: #0712;", std::nullopt},             // too short
      {"--portal-bg: #07121dff;", std::nullopt},         // with alpha: not ours to guess
      {"--portal-bg: rgb(7, 18, 29);", std::nullopt},    // another form
      {"--portal-bg: #07121g;", std::nullopt},           // not hexadecimal
      {"--portal-bg: #07121d", std::nullopt},            // cut off
  };
  for (const Case& c : cases) EXPECT_EQ(page_background_colour(c.css), c.colour) << c.css;
}

// The window starts in the colour the page paints its body with, taken from
// the embedded sheets; a change of the page's colour changes the window's too.
TEST(PageBackgroundColour, TheWindowStartsInThePagesOwnBackground) {
  Context ctx;
  ctx.product.product_host = "example.invalid";
  auto config = build_app_config(ctx);
  ASSERT_TRUE(config) << config.error();
  const auto styles = serve_asset("/styles.css");
  ASSERT_TRUE(styles);
  const std::string body = "body {\n  background: var(--portal-bg);";
  EXPECT_NE(styles->bytes.find(body), std::string_view::npos) << "the page's body is painted another way";
  const auto tokens = serve_asset("/tokens.css");
  ASSERT_TRUE(tokens);
  const auto at = tokens->bytes.find("--portal-bg: ");
  ASSERT_NE(at, std::string_view::npos);
  EXPECT_EQ(config->background, std::string(tokens->bytes.substr(at + 13, 7)));
  EXPECT_EQ(config->background.size(), 7u);
}

// The real process's context carries the platform's process services: without
// them every running-game check answers "running" and no client can start.
TEST(ProcessContext, CarriesTheProcessServicesAndBuiltInSettings) {
  SystemClock clock;
  char program[] = "orvane-kell";
  char* argv[] = {program, nullptr};
  Context ctx = process_context(1, argv, clock);
  ASSERT_NE(ctx.processes, nullptr);
  EXPECT_EQ(ctx.processes, process_context(1, argv, clock).processes) << "one process table per process";
  EXPECT_EQ(ctx.args, std::vector<std::string>{"orvane-kell"});
  EXPECT_EQ(ctx.clock, &clock);
  EXPECT_EQ(ctx.product.product_host, ORVANE_PRODUCT_HOST);
  EXPECT_TRUE(ctx.product.connect_to.empty());
}

}  // namespace
}  // namespace orvane
