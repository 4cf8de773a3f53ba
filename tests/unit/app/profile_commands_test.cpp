// game_profiles_status and game_profiles_import as the page calls them:
// through the dispatcher, with real files in a temporary configuration folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "login/login_session.h"
#include "login/screen_profile.h"
#include "support/file_size_limit.h"
#include "support/inline_command_env.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// One text covers several refusals: an oversized, linked, missing or non-file source, a linked
// target and a failed write.
constexpr char kImportFailed[] = "Не удалось импортировать профиль. Проверь выбранный JSON-файл.";

// The tests read this counter before and after an import: it must rise by one on success and stay
// put on a refusal. The lock is a temporary, released once the value has been read.
std::uint64_t session_generation() { return lock_login_session()->generation; }

// Sets every third cell. As 7 leaves 1 when divided by 3, cell i is set when i + seed is a
// multiple of 3: seed 1 sets cells 2, 5, 8 and so on. Seeds 1, 2 and 3 give three different masks,
// but seed 4 repeats seed 1.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> mask(n);
  for (std::size_t i = 0; i < n; ++i) mask[i] = ((i * 7 + seed) % 3) == 0;
  return mask;
}
// The mask needs one cell for each point of the region: 100 * 17 = 1700.
Region region(std::uint64_t x, std::uint64_t y, std::uint32_t seed) { return {x, y, 100, 17, pattern(1700, seed)}; }

Profile login_profile() {
  return Profile{1276, 717, {637, 377}, {region(544, 346, 1), region(598, 412, 2), region(598, 521, 3)}, false};
}
// The one named entry is "Arthas"; the import test relies on "Test" being absent from this list.
CharacterProfile character_profile() {
  return CharacterProfile{Profile{1276, 717, {300, 650}, {region(100, 100, 4), region(100, 200, 5), region(100, 300, 6)}, false},
                          region(1000, 40, 7),
                          {{"Arthas", region(1000, 100, 8)}},
                          100, 600, 990, 1250};
}

class ProfileCommandsTest : public ::testing::Test {
 protected:
  // The dispatcher is built from members declared above it, so it must stay last among them. The
  // folder is set after that, and tests change it later still; the commands see both because the
  // environment refers to this context instead of holding a copy.
  ProfileCommandsTest() : dispatcher(CommandEnv{ctx, blocking}, tasks) {
    ctx.folders.config_dir = config;
    CommandTable table;
    register_profile_commands(table);
    dispatcher.add(table);
  }

  Json call(const std::string& name, Json args = Json::object()) { return test::call_command(dispatcher, name, std::move(args)); }
  // A successful import answers with the same object as game_profiles_status, covering both kinds,
  // so an expected answer also depends on what was imported earlier in the test.
  Json import(const fs::path& source, const std::string& kind) {
    return call("game_profiles_import", {{"source", source.string()}, {"kind", kind}});
  }
  static Json status(bool login, bool character) { return Json{{"ok", {{"login", login}, {"character", character}}}}; }
  static Json error(const std::string& text) { return Json{{"err", text}}; }

  test::TempDir dir;
  // Only a path: nothing creates the folder here, so the first successful import into it has to.
  fs::path config = dir / "config";
  Context ctx;
  test::InlineBlocking blocking;
  test::InlineTasks tasks;
  Dispatcher dispatcher;
};

// The text followed by blanks up to exactly `size` bytes.
std::string padded(std::string text, std::size_t size) {
  // Blanks after a JSON value are still valid JSON, so only the size changes. The text must be
  // shorter than the size, since resize would otherwise cut it.
  text.resize(size, ' ');
  return text;
}

TEST_F(ProfileCommandsTest, StatusReportsWhatLoads) {
  // With no configuration folder on disk yet, both flags are false and there is no error.
  EXPECT_EQ(call("game_profiles_status"), status(false, false));
  dir.write("config/login-screen-ruRU.json", profile_to_json(login_profile()));  // never consulted
  dir.write("config/character-screen.json", serialize_character_profile(character_profile()));
  EXPECT_EQ(call("game_profiles_status"), status(false, true));
  // A file that exists but does not parse counts as not loaded; it neither fails the command nor
  // disturbs the other flag.
  dir.write("config/login-screen.json", "{");
  EXPECT_EQ(call("game_profiles_status"), status(false, true));
  dir.write("config/login-screen.json", profile_to_json(login_profile()));
  EXPECT_EQ(call("game_profiles_status"), status(true, true));

  ctx.folders.config_dir.reset();
  EXPECT_EQ(call("game_profiles_status"), error("config dir unavailable"));
  // The source was never written, yet the answer names the configuration folder, so that check
  // comes before the source is opened.
  EXPECT_EQ(import(dir / "x.json", "login"), error("config dir unavailable"));
}

TEST_F(ProfileCommandsTest, ImportStoresTheFreshCompactForm) {
  const std::string compact = profile_to_json(login_profile());
  Json pretty = parse_json_strict(compact).value();
  pretty["comment"] = {{"made", "by hand"}};
  // The same profile with its fields given by position instead of by key.
  Json as_array = Json::array({1276, 717, {637, 377}, pretty["regions"]});
  const std::vector<std::pair<const char*, std::string>> sources = {
      {"compact", compact},
      {"pretty with an extra key", to_pretty(pretty)},
      {"array form", to_compact(as_array)},
  };
  for (const auto& [name, text] : sources) {
    // Removing the last result proves that each pass writes its own file. On the first pass there
    // is nothing to remove, which fs::remove reports without throwing.
    fs::remove(config / "login-screen.json");
    std::uint64_t before = session_generation();
    EXPECT_EQ(import(dir.write("source.json", text), "login"), status(true, false)) << name;
    // All three sources end in identical bytes, so the import stores the profile it parsed,
    // written anew, and not a copy of the source. The added comment key is lost on the way.
    EXPECT_EQ(test::read_file(config / "login-screen.json"), compact) << name;
    EXPECT_EQ(session_generation(), before + 1) << name;
  }
  EXPECT_FALSE(fs::exists(config / "login-screen-ruRU.json"));

  // A character profile that does not list "Test" imports.
  const std::string character = serialize_character_profile(character_profile());
  Json character_pretty = parse_json_strict(character).value();
  // Both flags are true because the login profile from the loop's last pass is still in place.
  EXPECT_EQ(import(dir.write("chars.json", to_pretty(character_pretty)), "character"), status(true, true));
  EXPECT_EQ(test::read_file(config / "character-screen.json"), character);

  // Only the two target files are in the folder: no temporary file stays.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(config)) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST_F(ProfileCommandsTest, SourceChecksComeBeforeTheLoader) {
  const std::string login = profile_to_json(login_profile());
  const std::string character = serialize_character_profile(character_profile());
  const fs::path valid = dir.write("valid.json", login);
  // The link points at a file that would import, so its refusal can only come from its being a
  // link.
  fs::create_symlink(valid, dir / "link.json");
  fs::create_directories(dir / "folder.json");

  struct Case {
    const char* name;
    fs::path source;
    std::string kind;
    Json answer;
  };
  // The rows share one configuration folder and run in order: the character row at its cap expects
  // both flags because the login row at its cap has already stored a profile. Caps are inclusive,
  // 131072 bytes for login and 262144 for character, and one byte more is refused. The login text
  // of 131073 bytes sent as a character passes the larger cap and fails in the loader, hence the
  // different error.
  const std::vector<Case> cases = {
      {"kind in other case", valid, "Login", error("Неизвестный тип профиля.")},
      {"kind with a trailing blank", valid, "login ", error("Неизвестный тип профиля.")},
      {"empty kind", valid, "", error("Неизвестный тип профиля.")},
      {"login at its cap", dir.write("l-cap.json", padded(login, 131'072)), "login", status(true, false)},
      {"login over its cap", dir.write("l-over.json", padded(login, 131'073)), "login", error(kImportFailed)},
      {"character at its cap", dir.write("c-cap.json", padded(character, 262'144)), "character", status(true, true)},
      {"character over its cap", dir.write("c-over.json", padded(character, 262'145)), "character", error(kImportFailed)},
      {"a login file as character: under the character cap", dir.write("l-as-c.json", padded(login, 131'073)), "character",
       error("Повреждён образец персонажей.")},
      {"a link to a valid profile", dir / "link.json", "login", error(kImportFailed)},
      {"a folder", dir / "folder.json", "login", error(kImportFailed)},
      {"missing", dir / "missing.json", "login", error(kImportFailed)},
      {"damaged login", dir.write("damaged.json", login + "x"), "login", error("Повреждён образец входа.")},
      {"invalid login", dir.write("invalid.json", R"({"width":100,"height":400,"click":[1,1],"regions":[]})"), "login",
       error("Некорректный образец входа.")},
      {"damaged character", dir.write("c-damaged.json", "[]"), "character", error("Повреждён образец персонажей.")},
  };
  for (const auto& c : cases) {
    std::uint64_t before = session_generation();
    EXPECT_EQ(import(c.source, c.kind), c.answer) << c.name;
    // Only an import that succeeds moves the counter, by exactly one; a refused row must leave it
    // where it was.
    EXPECT_EQ(session_generation(), before + (c.answer.contains("ok") ? 1 : 0)) << c.name;
  }
}

TEST_F(ProfileCommandsTest, MissingArgumentsAreTheDispatchersError) {
  // A missing key and a value of the wrong type give different texts, and each names the argument
  // at fault.
  Json answer = call("game_profiles_import", {{"source", "/x.json"}});
  ASSERT_TRUE(answer.contains("err"));
  EXPECT_NE(answer["err"].get<std::string>().find("missing required key kind"), std::string::npos) << answer;
  answer = call("game_profiles_import", {{"source", 5}, {"kind", "login"}});
  EXPECT_NE(answer["err"].get<std::string>().find("invalid args `source`"), std::string::npos) << answer;
}

TEST_F(ProfileCommandsTest, ALinkedTargetIsLeftAlone) {
  const fs::path elsewhere = dir.write("elsewhere.json", "old");
  fs::create_directories(config);
  // The link takes the place of the profile to be replaced. The import must neither write through
  // it, which would change the old text, nor replace it with a regular file.
  fs::create_symlink(elsewhere, config / "login-screen.json");
  std::uint64_t before = session_generation();
  EXPECT_EQ(import(dir.write("source.json", profile_to_json(login_profile())), "login"), error(kImportFailed));
  EXPECT_TRUE(fs::is_symlink(config / "login-screen.json"));
  EXPECT_EQ(test::read_file(elsewhere), "old");
  EXPECT_EQ(session_generation(), before);
}

TEST_F(ProfileCommandsTest, AFailedWriteLeavesTheOldProfile) {
  Profile old_profile = login_profile();
  // A different click point makes the old bytes differ from the source's, so the comparison below
  // can tell whether the old file survived.
  old_profile.click = {600, 300};
  const std::string old_bytes = profile_to_json(old_profile);
  dir.write("config/login-screen.json", old_bytes);
  // Written before the limit is set, because the limit would stop this write as well.
  const fs::path source = dir.write("source.json", profile_to_json(login_profile()));
  std::uint64_t before = session_generation();
  {
    // The limit ends with this block, so the later writes in this test are not bound by it.
    test::FileSizeLimit limit(100);  // the new file's write fails half way
    EXPECT_EQ(import(source, "login"), error(kImportFailed));
  }
  EXPECT_EQ(test::read_file(config / "login-screen.json"), old_bytes);
  EXPECT_EQ(session_generation(), before);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(config)) ++entries;
  EXPECT_EQ(entries, 1u);  // the temporary file is gone

  // A configuration folder that cannot be made.
  dir.write("blocked", "a file");
  // The parent of this path is a regular file, so no folder can be created beneath it.
  ctx.folders.config_dir = dir / "blocked" / "config";
  EXPECT_EQ(import(source, "login"), error(kImportFailed));
  EXPECT_EQ(session_generation(), before);
}

}  // namespace
}  // namespace orvane
