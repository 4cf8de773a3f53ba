/*
 * Checks how the saved client folder is read from client.json in the config folder, as an object
 * or a one-element array. A missing, ambiguous or oversized file gives one common error.
 */
#include "client/saved_client.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::TempDir;

TEST(SavedClient, ReadsOnlyWellFormedSmallFiles) {
  TempDir dir;
  Context ctx;
  ctx.folders.config_dir = dir.path();
  EXPECT_EQ(verified_client_folder(ctx).error(), "client folder not verified");
  dir.write("client.json", R"({"folder":"/games/wow-gone"})");
  EXPECT_EQ(*verified_client_folder(ctx), "/games/wow-gone");  // the folder is not checked here
  dir.write("client.json", R"(["/games/array"])");
  EXPECT_EQ(*verified_client_folder(ctx), "/games/array");
  dir.write("client.json", R"({"folder":"/a","folder":"/b"})");
  EXPECT_EQ(verified_client_folder(ctx).error(), "client folder not verified");
  // The JSON is well formed, so the size is what gets it refused.
  dir.write("client.json", R"({"folder":")" + std::string(70'000, 'x') + R"("})");
  EXPECT_EQ(verified_client_folder(ctx).error(), "client folder not verified");
  // An empty context has no config folder, which has its own error.
  EXPECT_EQ(verified_client_folder(Context{}).error(), "config dir unavailable");
}

}  // namespace
}  // namespace orvane
