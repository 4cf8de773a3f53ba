// The fake game's character screens and the profile written with them, as
// character selection reads them: the wanted entry is found, unselected and
// then selected, at the profile's own size and at a window 10 pixels wider.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <spawn.h>
#include <string>
#include <vector>

#include "login/character_match.h"
#include "login/screen_profile.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program; it hands the test's own environment to the child.
extern char** environ;

namespace orvane {
namespace {

// Runs the frame tool for one window size and waits for it to end, so its files are complete when
// the test reads them. It returns void because the ASSERT macros need that.
void render(const test::TempDir& dir, const std::string& size) {
  std::vector<std::string> args{ORVANE_SOURCE_DIR "/tools/character_screen_frames", dir.path().string(), size,
                                "Orvane", "Thrall", "Jaina"};
  // Points into the strings of args, which must stay unchanged until the child is started; the
  // list ends in a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Takes a full path, without a search of PATH, and returns the error number itself, 0 on
  // success.
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "rendering " << size;
}

TEST(FakeGameFrames, CharacterSelectionFindsTheWantedEntry) {
  test::TempDir dir;
  render(dir, "1276x717");
  render(dir, "1286x717");
  // The profile comes from the 1276 layout alone and is then used on both widths.
  auto layout = nlohmann::json::parse(test::read_file(dir / "characters-1276x717.json"));
  auto profile = character_profile_from_bytes(layout["profile"].dump(), "Thrall");
  ASSERT_TRUE(profile) << profile.error();
  const auto& enter = layout["profile"]["screen"]["click"];
  const auto& glyph = layout["profile"]["names"][0]["glyph"];

  struct Case {
    std::string file;
    std::uint64_t width;
    CharacterState thrall;
  } cases[] = {{"characters-1276x717.bgra", 1276, CharacterState::found},
               {"characters-selected-1276x717.bgra", 1276, CharacterState::selected},
               {"characters-1286x717.bgra", 1286, CharacterState::found},
               {"characters-selected-1286x717.bgra", 1286, CharacterState::selected}};
  for (const auto& c : cases) {
    const std::string pixels = test::read_file(dir / c.file);
    // The frame refers to the bytes in pixels without owning them, so pixels has to outlive it.
    FrameView frame{c.width, 717, {reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size()}};
    const std::int32_t shift = static_cast<std::int32_t>(c.width - 1276);  // the list keeps to the right edge
    auto thrall = find_character_by_glyph(*profile, "Thrall", frame);
    EXPECT_EQ(thrall.state, c.thrall) << c.file;
    // At width 1286 the expected x is 10 more than at 1276, while y stays the same.
    EXPECT_EQ(thrall.name, (Point{glyph["x"].get<std::int32_t>() + 40 + shift, glyph["y"].get<std::int32_t>() + 8}))
        << c.file;
    EXPECT_EQ(thrall.enter_world, (Point{enter[0].get<std::int32_t>() + shift, enter[1].get<std::int32_t>()})) << c.file;
    // Jaina stays merely found even in the frames where Thrall is selected: the selection belongs
    // to one entry.
    EXPECT_EQ(find_character_by_glyph(*profile, "Jaina", frame).state, CharacterState::found) << c.file;
  }
}

}  // namespace
}  // namespace orvane
