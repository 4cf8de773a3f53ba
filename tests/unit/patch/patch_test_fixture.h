#pragma once
// A client with two original archives and a game file, and a signed patch
// folder of three archives: one replacing an original, one new in the ruRU
// folder, one replacing the other original.
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "patch/install.h"
#include "support/patch_fixtures.h"
#include "support/temp_dir.h"

namespace orvane::test {

inline bool outside_service_folder(std::string_view path) { return !path.starts_with("OrvaneKell"); }

class PatchClientTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kSeconds = 1'700'000'000;

  void SetUp() override {
    client = fs::canonical(write_client(dir / "client", {"ruRU"}));
    dir.write("client/Data/patch-a.mpq", "original a");
    dir.write("client/Data/patch-c.mpq", "original c");
    dir.write("client/Data/common.MPQ", "game data");
    archives = {{"data/patch-a.mpq", archive_bytes(3000, 'a')},
                {"Data/ruRU/patch-ruRU-b.MPQ", archive_bytes(2000, 'b')},
                {"data/patch-c.mpq", archive_bytes(1000, 'c')}};
    write_patch_folder(dir / "source", archives);
    source = fs::canonical(dir / "source");
    original = snapshot_tree(client);
  }

  Result<PatchState> install(PatchFiles& files = system_patch_files(), std::uint64_t seconds = kSeconds) {
    return install_patch_files(client, source, entries_of(archives), seconds, files);
  }

  // The client without its service folder: what the game sees.
  TreeSnapshot game_files() const { return filter_tree(snapshot_tree(client), outside_service_folder); }
  TreeSnapshot original_game_files() const { return filter_tree(original, outside_service_folder); }

  TempDir dir;
  fs::path client;
  fs::path source;
  std::vector<PatchArchive> archives;
  TreeSnapshot original;
};

}  // namespace orvane::test
