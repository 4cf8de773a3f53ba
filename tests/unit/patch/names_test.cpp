/*
 * Checks how patch names and paths are judged and then turned into real files on disk. The text
 * tests need no files: remote names are matched strictly, local archive paths loosely, with case
 * ignored and either separator taken. The disk tests build a small tree in a TempDir and resolve a
 * path against it, either as the place to write in the client or as the file to read from a patch
 * folder. Refusals are compared by their exact message, so rewording one breaks these tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "patch/names.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct NameCase {
  const char* text;
  bool expected;
};

TEST(PatchNames, RemoteNames) {
  // Remote names are matched to the letter: one capital from A to Z, no digit, and `.MPQ` in
  // capitals. In the locale form the folder and the name must carry the same known locale in its
  // exact spelling, so `RURU` fails although it matches itself.
  const NameCase cases[] = {
      {"patch-A.MPQ", true},           {"patch-Z.MPQ", true},           {"ruRU/patch-ruRU-Z.MPQ", true},
      {"enUS/patch-enUS-A.MPQ", true}, {"patch-a.MPQ", false},          {"patch-A.mpq", false},
      {"patch-AB.MPQ", false},         {"patch-4.MPQ", false},          {"patch-.MPQ", false},
      {"ruRU/patch-enUS-A.MPQ", false}, {"RURU/patch-RURU-A.MPQ", false}, {"ruRU/patch-ruRU-4.MPQ", false},
      {"ruRU/sub/patch-ruRU-A.MPQ", false}, {"ruRU/patch-ruRU-a.MPQ", false}, {"xxXX/patch-xxXX-A.MPQ", false},
      {"ruRU/patch-ruRU-AB.MPQ", false}, {"", false},                  {"Data/patch-A.MPQ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_patch_name(c.text), c.expected) << c.text;
}

TEST(PatchNames, ArchivePaths) {
  // On disk the rule is wider than for remote names: digits count too, with 4 and 9 accepted and 3
  // refused. The path must still start at the data folder and have at most one locale folder,
  // equal to the locale in the name.
  const NameCase cases[] = {
      {"data/patch-4.mpq", true},
      {"DATA\\PATCH-Z.MPQ", true},
      {"Data/ruRU/patch-ruRU-A.MPQ", true},
      {"DATA/RURU/PATCH-RURU-A.MPQ", true},
      {"data\\deDE\\patch-dede-9.mpq", true},
      {"data/patch-3.mpq", false},
      {"data/patch-ab.mpq", false},
      {"data/patch.mpq", false},
      {"data/patch-.mpq", false},
      {"data/ruRU/patch-enUS-a.mpq", false},
      {"data/xxXX/patch-xxXX-a.mpq", false},
      {"data/ruRU/ruRU/patch-ruRU-a.mpq", false},
      {"data/ruRU/patch-ruRU-a.mpq.bak", false},
      {"patch-a.mpq", false},
      {"other/patch-a.mpq", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_patch_archive_path(c.text), c.expected) << c.text;
}

TEST(PatchNames, LocaleComesFromTheTable) {
  // The result is the known spelling, not the caller's, so `RURU` comes back as `ruRU`. No locale
  // in the path, or a trailing slash that spoils it, gives nullopt.
  EXPECT_EQ(patch_path_locale("DATA/RURU/PATCH-RURU-A.MPQ"), "ruRU");
  EXPECT_EQ(patch_path_locale("data\\zhtw\\patch-ZHTW-4.mpq"), "zhTW");
  EXPECT_EQ(patch_path_locale("data/patch-a.mpq"), std::nullopt);
  EXPECT_EQ(patch_path_locale("data/ruRU/patch-ruRU-a.mpq/"), std::nullopt);
}

TEST(PatchNames, SplitPatchPath) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // A path is refused whole, not repaired, when it is empty, rooted, has a drive, an empty part,
  // or a part that is `.` or `..`; dots inside a part, as in `a..b`, are fine. The length limit is
  // 260 bytes: 5 for `data/` plus 255 passes, plus 256 fails. The explicit length 8 keeps the NUL
  // inside the string; without it the text would end as the valid `data/x`.
  const Case cases[] = {
      {"", std::nullopt},
      {"/data/x", std::nullopt},
      {"\\data\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"data//x", std::nullopt},
      {"data/x/", std::nullopt},
      {"data/./x", std::nullopt},
      {"data/../x", std::nullopt},
      {"..", std::nullopt},
      {std::string("data/x\0y", 8), std::nullopt},
      {"data/" + std::string(256, 'a'), std::nullopt},  // 261 bytes
      {"data/" + std::string(255, 'a'), "data/" + std::string(255, 'a')},
      {"data\\ruRU\\x", "data/ruRU/x"},
      {"data/patch-a.mpq", "data/patch-a.mpq"},
      {"a..b/x", "a..b/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(split_patch_path(c.text), c.expected) << c.text;
}

TEST(PatchNames, SmallHelpers) {
  EXPECT_EQ(rsplit_next("data\\ruRU/x.mpq"), (std::vector<std::string_view>{"x.mpq", "ruRU", "data"}));
  EXPECT_EQ(rsplit_next("x"), (std::vector<std::string_view>{"x"}));
  // Counts characters, not bytes: each of these Cyrillic letters takes two bytes in UTF-8, so two
  // characters are four bytes. Cutting at byte 2 would give one letter.
  EXPECT_EQ(take_chars("Привет", 2), "Пр");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  EXPECT_EQ(with_extension("/c/Data/patch-A.MPQ", "orvanekell-tmp"), fs::path("/c/Data/patch-A.orvanekell-tmp"));
}

// Gives each test a fresh client folder path below its own TempDir. The folder itself is not
// created here, so a test must make it before resolving.
class ClientTargets : public ::testing::Test {
 protected:
  fs::path client() const { return dir.path() / "client"; }
  Result<ClientTarget> resolve(std::string_view path) const { return resolve_client_target(client(), path); }
  static fs::path target_of(const Result<ClientTarget>& result) {
    EXPECT_TRUE(result.has_value()) << result.error();
    // A SkipTarget makes std::get throw, which fails the test, so a skipped path can't pass for a
    // real one.
    return std::get<fs::path>(*result);
  }
  TempDir dir;
};

TEST_F(ClientTargets, DataFolderRules) {
  fs::create_directories(client());
  // The message says that the client folder has no Data. A missing folder is told apart from one
  // that exists but can't be used, which is the next message.
  EXPECT_EQ(resolve("data/patch-a.mpq").error(), "В папке клиента нет Data");
  dir.write("client/Data", "not a folder");
  EXPECT_EQ(resolve("data/patch-a.mpq").error(), "Папка Data клиента недоступна");
  // The plain file must go first, because a link can't be created over an existing name.
  fs::remove(client() / "Data");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", client() / "Data");
  // The link leads to a real folder and is still refused, so patches can't be written outside the
  // client through it.
  EXPECT_EQ(resolve("data/patch-a.mpq").error(), "Папка Data клиента недоступна");
}

TEST_F(ClientTargets, LocaleFolders) {
  fs::create_directories(client() / "Data");
  // A locale the client doesn't have is no error: the archive is skipped. A plain file in the
  // folder's place counts the same, but a link there stops the install.
  EXPECT_TRUE(std::holds_alternative<SkipTarget>(*resolve("data/deDE/patch-deDE-a.mpq")));
  dir.write("client/Data/deDE", "plain file");
  EXPECT_TRUE(std::holds_alternative<SkipTarget>(*resolve("data/deDE/patch-deDE-a.mpq")));
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", client() / "Data" / "ruRU");
  EXPECT_EQ(resolve("data/ruRU/patch-ruRU-a.mpq").error(), "Папка локали клиента — ссылка, установка отменена");
}

TEST_F(ClientTargets, NamesOnDiskAreFoundIgnoringCase) {
  fs::create_directories(client() / "data" / "RURU");
  dir.write("client/data/RURU/Patch-RURU-A.mpq", "old");
  // An existing entry keeps its spelling on disk at each level, so the old file is replaced and no
  // twin in other case appears beside it. For a new file, as in the next check, just the last part
  // takes the requested spelling.
  EXPECT_EQ(target_of(resolve("Data/ruRU/patch-ruRU-a.MPQ")), client() / "data" / "RURU" / "Patch-RURU-A.mpq");
  EXPECT_EQ(target_of(resolve("Data/ruRU/patch-ruRU-b.MPQ")), client() / "data" / "RURU" / "patch-ruRU-b.MPQ");
}

TEST_F(ClientTargets, TargetKinds) {
  fs::create_directories(client() / "Data" / "patch-b.mpq");
  dir.write("client/Data/real.mpq", "x");
  fs::create_symlink(client() / "Data" / "real.mpq", client() / "Data" / "patch-c.mpq");
  // A file that doesn't exist yet is a valid target. A folder or a link under that name is
  // refused, even when the link leads to a plain file in the same Data.
  EXPECT_EQ(target_of(resolve("data/patch-a.mpq")), client() / "Data" / "patch-a.mpq");
  EXPECT_EQ(resolve("data/patch-b.mpq").error(), "Файл клиента — ссылка или папка, установка отменена");
  EXPECT_EQ(resolve("data/patch-c.mpq").error(), "Файл клиента — ссылка или папка, установка отменена");
}

TEST(PatchSources, LinksAndEscapesAreRefused) {
  TempDir dir;
  // Expected paths are built from the canonical root, so a link somewhere above the temp folder
  // can't make them differ from the resolved ones.
  fs::path folder = fs::canonical(dir.path());
  dir.write("data/patch-a.mpq", "a");
  dir.write("data/ruRU/patch-ruRU-a.mpq", "r");
  fs::create_symlink(folder / "data" / "patch-a.mpq", folder / "data" / "patch-b.mpq");
  fs::create_directories(folder / "real");
  dir.write("real/patch-ruRU-c.mpq", "c");
  fs::create_directory_symlink(folder / "real", folder / "data" / "deDE");
  fs::create_directories(folder / "data" / "patch-d.mpq");

  EXPECT_EQ(*resolve_patch_source(folder, "data/patch-a.mpq"), folder / "data" / "patch-a.mpq");
  EXPECT_EQ(*resolve_patch_source(folder, "DATA/RURU/PATCH-RURU-A.MPQ"), folder / "data" / "ruRU" / "patch-ruRU-a.mpq");
  EXPECT_EQ(resolve_patch_source(folder, "data/patch-b.mpq").error(), "Файл патча — ссылка, установка отменена");
  // Here the link is the folder on the way, not the file, and the file exists behind it, so the
  // refusal comes from the link and not from a missing file.
  EXPECT_EQ(resolve_patch_source(folder, "data/deDE/patch-ruRU-c.mpq").error(), "Файл патча — ссылка, установка отменена");
  EXPECT_EQ(resolve_patch_source(folder, "data/patch-z.mpq").error(), "В папке патча не хватает файла");
  // A folder named like an archive exists but is no file to read; it gets the message for a file
  // outside the patch folder.
  EXPECT_EQ(resolve_patch_source(folder, "data/patch-d.mpq").error(), "Файл патча вне папки патча");
}

}  // namespace
}  // namespace orvane
