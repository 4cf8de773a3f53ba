#include "core/client_files_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The client folder's rights name the refusal, for a user the mode bits bind
// (as they bind the player; root would pass every case): a folder that may
// not be written says so, one that cannot be searched is not readable, and
// neither is reported as a lock that failed.
TEST(ClientFilesLock, TheFolderRightsNameTheRefusal) {
  struct Case {
    const char* what;
    fs::perms client;
    std::optional<fs::perms> service;  // OrvaneKell inside the client, when it exists
    std::string expected;
  };
  const std::string no_write(kClientReadOnlyText);
  const Case cases[] = {
      {"writable folder", fs::perms(0755), std::nullopt, "taken"},
      {"read-only folder without the service folder", fs::perms(0555), std::nullopt, no_write},
      {"read-only service folder without the lock file", fs::perms(0755), fs::perms(0555), no_write},
      {"read-only folder whose service folder may be written", fs::perms(0555), fs::perms(0755), "taken"},
      {"folder that cannot be listed or searched", fs::perms(0000), std::nullopt, "folder not readable"},
  };
  test::TempDir dir;
  auto client_of = [&](std::size_t i) { return dir / ("client-" + std::to_string(i)); };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    fs::create_directories(client_of(i));
    if (cases[i].service) fs::create_directory(client_of(i) / kServiceFolder);
  }
  auto attempt = [&] {
    std::string outcome;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const fs::path client = client_of(i);
      if (c.service) fs::permissions(client / kServiceFolder, *c.service);
      fs::permissions(client, c.client);
      auto lock = ClientFilesLock::try_take(client);
      outcome += std::string(c.what) + ": " + (lock ? "taken" : lock.error()) + "\n";
      fs::permissions(client, fs::perms(0755));
      if (c.service) fs::permissions(client / kServiceFolder, fs::perms(0755));
    }
    return outcome;
  };
  std::string expected;
  for (const Case& c : cases) expected += std::string(c.what) + ": " + c.expected + "\n";
  EXPECT_EQ(test::run_unprivileged(dir.path(), attempt), expected);
}

}  // namespace
}  // namespace orvane
