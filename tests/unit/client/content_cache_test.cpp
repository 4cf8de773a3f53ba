/*
 * Checks how the client's content cache is cleared when the content revision changes, working on
 * real files in a prepared client folder. The fixture verifies that folder once. Each sync test
 * then arranges files, links, locks or process state, calls sync_content_cache, and compares its
 * answer with what is left on disk, the revision in the preferences and the log lines. Whether the
 * game counts as running comes from two sources: the global RUNNING_CLIENTS and the scan faked by
 * TestProcesses.
 */
#include "client/content_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "client/client_folder.h"
#include "client/launch.h"
#include "client_env.h"
#include "core/client_files_lock.h"
#include "core/prefs.h"
#include "support/forked.h"
#include "support/client_folder.h"
#include "test_processes.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::write_bytes;

class ContentCache : public testing::Test {
 protected:
  test::ClientEnv env;
  test::TestProcesses processes;

  void SetUp() override {
    env.ctx.processes = &processes;
    test::write_client_folder(env.client);
    // Detection saves the folder in client.json; without that file every sync would answer "client
    // folder not verified".
    ASSERT_TRUE(detect_client(env.ctx, env.client.string()));
  }
  // The counter is global and outlives the fixture, so a value left at 1 would make the next test
  // see a running game.
  void TearDown() override { RUNNING_CLIENTS = 0; }
  // Reads the preferences from disk on each call, so a test sees what was really saved; nullopt
  // means no revision was stored.
  std::optional<std::string> stored_revision() const { return load_prefs(env.config).content_revision; }
  fs::path cache_file(const std::string& relative) {
    write_bytes(env.client / relative, "cached");
    return env.client / relative;
  }
};

TEST_F(ContentCache, ClientProcessRunning) {
  EXPECT_FALSE(client_process_running(env.ctx));
  processes.game_running = true;
  EXPECT_TRUE(client_process_running(env.ctx));
  EXPECT_EQ(processes.scans, 2);

  RUNNING_CLIENTS = 1;  // a client of this launcher: no scan needed
  EXPECT_TRUE(client_process_running(env.ctx));
  // Still 2: a non-zero counter answers before the scan is reached.
  EXPECT_EQ(processes.scans, 2);
}

TEST_F(ContentCache, DeletesOnlyWdbFilesDirectlyInLocaleFolders) {
  std::vector<fs::path> deleted = {cache_file("Cache/WDB/enUS/creaturecache.wdb"), cache_file("Cache/WDB/ruRU/itemcache.WDB")};
  // Each path breaks one condition: no locale folder, locale in the wrong case, one level too
  // deep, another extension, nothing before the dot, a five-character folder, and .wdb not at the
  // end.
  std::vector<fs::path> kept = {cache_file("Cache/WDB/creaturecache.wdb"), cache_file("Cache/WDB/enus/x.wdb"),
                                cache_file("Cache/WDB/enUS/sub/x.wdb"),   cache_file("Cache/WDB/enUS/x.txt"),
                                cache_file("Cache/WDB/enUS/.wdb"),        cache_file("Cache/WDB/enUSx/x.wdb"),
                                cache_file("Cache/WDB/enUS/x.wdb.old")};
  // A folder with a matching name is neither removed nor counted.
  fs::create_directories(env.client / "Cache/WDB/deDE/folder.wdb");
  fs::path outside = cache_file("Elsewhere/outside.wdb");
  fs::create_symlink(outside, env.client / "Cache/WDB/enUS/link.wdb");
  fs::path linked_locale = cache_file("Other/frFR/inside.wdb");
  // A locale folder that is a link is not entered, so the file behind it survives.
  fs::create_directory_symlink(linked_locale.parent_path(), env.client / "Cache/WDB/frFR");

  auto answer = sync_content_cache(env.ctx, "0123abcd");
  ASSERT_TRUE(answer) << answer.error();
  // Only the two files in `deleted` count; the folder, the linked file or the file behind the
  // linked locale would each have raised the number.
  EXPECT_EQ(*answer, "cleared 2");
  for (const fs::path& file : deleted) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(env.client / "Cache/WDB/enUS/link.wdb"));
  EXPECT_TRUE(fs::exists(linked_locale));
  EXPECT_TRUE(fs::is_directory(env.client / "Cache/WDB/enUS"));  // folders stay
  EXPECT_EQ(stored_revision(), "0123abcd");
  EXPECT_EQ(env.log_lines(), std::vector<std::string>{"wdb cache: cleared 2"});
}

// Another launcher process changing the client: the cache is left alone and the revision not stored.
TEST_F(ContentCache, AnotherProcessHoldingTheClientRefusesTheClearing) {
  fs::path file = cache_file("Cache/WDB/ruRU/questcache.wdb");
  test::ForkedHolder other_process([&] {
    // Static, so the lock stays held in the forked process after this lambda returns.
    static std::optional<ClientFilesLock> held;
    auto lock = ClientFilesLock::try_take(env.client);
    if (lock) held.emplace(std::move(*lock));
    return held.has_value();
  });
  ASSERT_TRUE(other_process.ready());
  EXPECT_EQ(sync_content_cache(env.ctx, "1").error(), "Идёт другое скачивание — подожди");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(stored_revision(), std::nullopt);
  other_process.release();
  // The same revision clears now; had the refused call stored it, the answer would be "unchanged".
  EXPECT_EQ(sync_content_cache(env.ctx, "1"), "cleared 1");
}

TEST_F(ContentCache, CacheNamesIgnoreLetterCase) {
  // Unlike the locale folder, whose case must match, the Cache and WDB folders are found in any
  // case.
  fs::path file = cache_file("cache/wdb/ruRU/questcache.wdb");
  EXPECT_EQ(sync_content_cache(env.ctx, "1"), "cleared 1");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ContentCache, SameRevisionIsUnchangedEvenWhileTheGameRuns) {
  ASSERT_EQ(sync_content_cache(env.ctx, "abc"), "cleared 0");
  fs::path file = cache_file("Cache/WDB/enUS/a.wdb");
  RUNNING_CLIENTS = 1;
  // The revision is compared before the game check, otherwise this would be "game-running".
  EXPECT_EQ(sync_content_cache(env.ctx, "abc"), "unchanged");
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(ContentCache, NewRevisionWhileTheGameRunsStoresNothing) {
  fs::path file = cache_file("Cache/WDB/enUS/a.wdb");
  processes.game_running = true;
  // A running game is an ordinary answer, not an error, unlike the held lock.
  EXPECT_EQ(sync_content_cache(env.ctx, "abc"), "game-running");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(stored_revision(), std::nullopt);
  EXPECT_EQ(env.log_lines(), std::vector<std::string>{"wdb cache: game-running"});
}

TEST_F(ContentCache, NoCacheOrNoWdbCountsZeroAndStoresTheRevision) {
  // Each call uses a new revision, because a repeated one would return "unchanged" without looking
  // at the folders.
  EXPECT_EQ(sync_content_cache(env.ctx, "a1"), "cleared 0");
  EXPECT_EQ(stored_revision(), "a1");
  fs::create_directories(env.client / "Cache");
  EXPECT_EQ(sync_content_cache(env.ctx, "a2"), "cleared 0");
  write_bytes(env.client / "Cache/WDB", "a plain file");
  EXPECT_EQ(sync_content_cache(env.ctx, "a3"), "cleared 0");
  EXPECT_EQ(stored_revision(), "a3");
}

TEST_F(ContentCache, InvalidRevisions) {
  // One case per rule: upper case, empty, 65 characters where 64 is the limit, and a letter
  // outside a-f.
  for (const std::string& revision : {std::string("ABC"), std::string(""), std::string(65, 'a'), std::string("12g")})
    EXPECT_EQ(sync_content_cache(env.ctx, revision).error(), "invalid content revision") << revision;
  EXPECT_EQ(sync_content_cache(env.ctx, std::string(64, 'f')), "cleared 0");
  EXPECT_EQ(env.log_lines().front(), "wdb cache: refused");
}

TEST_F(ContentCache, LinkedCacheFoldersAreRefused) {
  fs::path real = cache_file("Real/WDB/enUS/a.wdb");
  fs::create_directory_symlink(env.client / "Real", env.client / "Cache");
  EXPECT_EQ(sync_content_cache(env.ctx, "1").error(), "cache folder is a link");
  // Removes only the link, so Real/WDB is still there for the second half, where WDB is the link.
  fs::remove(env.client / "Cache");
  fs::create_directories(env.client / "Cache");
  fs::create_directory_symlink(env.client / "Real/WDB", env.client / "Cache/WDB");
  EXPECT_EQ(sync_content_cache(env.ctx, "1").error(), "cache folder is a link");
  EXPECT_TRUE(fs::exists(real));
  EXPECT_EQ(stored_revision(), std::nullopt);
  EXPECT_EQ(env.log_lines(), (std::vector<std::string>{"wdb cache: refused", "wdb cache: refused"}));
}

TEST_F(ContentCache, FolderResolutionErrorsAreNotLogged) {
  fs::remove(env.config / "client.json");
  EXPECT_EQ(sync_content_cache(env.ctx, "1").error(), "client folder not verified");
  env.ctx.folders.config_dir.reset();
  EXPECT_EQ(sync_content_cache(env.ctx, "1").error(), "config dir unavailable");
  EXPECT_FALSE(fs::exists(env.root / "local/logs/launcher.log"));
}

TEST_F(ContentCache, SavedFolderThatVanishedIsRefused) {
  // client.json still names the folder, so the error differs from that of an unverified client.
  fs::remove_all(env.client);
  EXPECT_EQ(sync_content_cache(env.ctx, "1").error(), "file not found");
}

TEST_F(ContentCache, UnsavableSettingsAreRefusedAndTheRevisionStaysOld) {
  ASSERT_EQ(sync_content_cache(env.ctx, "1"), "cleared 0");
  fs::remove(env.config / "prefs.json");
  // A folder in the way blocks the write even for root, which permission bits would not.
  fs::create_directories(env.config / "prefs.json");  // a folder where the file goes
  EXPECT_EQ(sync_content_cache(env.ctx, "2").error(), "prefs write failed");
}

TEST(IsWdbName, ThreeLettersAnyCase) {
  EXPECT_TRUE(is_wdb_name("wdb"));
  EXPECT_TRUE(is_wdb_name("WdB"));
  EXPECT_FALSE(is_wdb_name("wdbx"));
  EXPECT_FALSE(is_wdb_name(""));
}

}  // namespace
}  // namespace orvane
