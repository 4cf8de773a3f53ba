// The page's open dialog as the shell shows it: where it opens (the folder the
// page names, checked, else the home folder), the title and the filters.
#include "platform/dialog_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using platform::DialogRequest;
using platform::Json;
using platform::read_dialog_request;

// Gives read_dialog_request the page's options and a home folder, and compares the resulting
// folder and selection as one pair. The start folder is checked against the file system, so the
// fixture builds a real tree with a folder, a plain file, a link and a home. The last test needs
// no tree and covers the title, the filters and the directory flag.
struct Opens {
  std::string folder;
  std::string selected;
  bool operator==(const Opens&) const = default;
};

// The quotes make an empty field visible in a failure message.
void PrintTo(const Opens& o, std::ostream* os) { *os << "{folder \"" << o.folder << "\", selected \"" << o.selected << "\"}"; }

Opens opens(const DialogRequest& r) { return {r.folder, r.selected}; }

class DialogStart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(games / "wow" / "Data");
    fs::create_directories(home);
    tmp.write("games/list.json", "{}");
    // The folder that holds the link must exist by now, so this follows the calls that create it.
    fs::create_directory_symlink(games / "wow", games / "link-to-wow");
  }
  Opens folder_dialog(const Json& path) const {
    return opens(read_dialog_request({{"directory", true}, {"title", "t"}, {"defaultPath", path}}, home.string()));
  }
  Opens file_dialog(const Json& path) const {
    return opens(read_dialog_request({{"directory", false}, {"title", "t"}, {"defaultPath", path}}, home.string()));
  }

  // Declared first because the paths below are initialised from it, in declaration order.
  test::TempDir tmp;
  fs::path games = tmp / "games";
  fs::path home = tmp / "home";
  std::string wow = (games / "wow").string();
};

TEST_F(DialogStart, AFolderDialogOpensBesideTheFolderItNamesWithThatFolderSelected) {
  // For games/wow the dialog opens on games, with games/wow as the selection.
  const Opens beside{games.string(), wow};
  EXPECT_EQ(folder_dialog(wow), beside);
  // std::filesystem takes "wow" as the parent of "wow/", so the separator has to go before the
  // parent is taken.
  EXPECT_EQ(folder_dialog(wow + "/"), beside) << "a trailing separator";
  EXPECT_EQ(folder_dialog(wow + "/Data/.."), beside) << "dot components";
  // The link is not resolved: the selection keeps its own name instead of turning into games/wow.
  EXPECT_EQ(folder_dialog((games / "link-to-wow").string()),
            (Opens{games.string(), (games / "link-to-wow").string()}))
      << "a link to a folder is the folder the player saw";
  EXPECT_EQ(folder_dialog("/"), (Opens{"/", ""})) << "the root has no parent to open on";
}

TEST_F(DialogStart, AFileDialogOpensInTheFolderItNames) {
  EXPECT_EQ(file_dialog(wow), (Opens{wow, ""}));
  EXPECT_EQ(file_dialog(wow + "/"), (Opens{wow, ""}));
}

TEST_F(DialogStart, AnythingButAnExistingAbsoluteFolderOpensOnTheHomeFolder) {
  const Opens at_home{home.string(), ""};
  // Read as a C string this would end at the NUL and name the existing folder wow, so the full
  // length has to be judged.
  const std::string with_nul = wow + std::string(1, '\0') + "x";
  // The values cover wrong types, an empty text, a missing folder, a plain file, relative paths,
  // the embedded NUL and URLs.
  for (const Json& path : {Json(nullptr), Json(""), Json(42), Json::array({wow}), Json((games / "gone").string()),
                           Json((games / "list.json").string()), Json("games/wow"), Json("wow"), Json(with_nul),
                           Json("file://" + wow), Json("smb://host/share")}) {
    EXPECT_EQ(folder_dialog(path), at_home) << path.dump();
    EXPECT_EQ(file_dialog(path), at_home) << path.dump();
  }
  EXPECT_EQ(opens(read_dialog_request({{"directory", true}}, home.string())), at_home) << "no defaultPath at all";
}

TEST_F(DialogStart, WithoutAHomeFolderTheToolkitChooses) {
  // The home folder is checked too: empty, missing or relative, it leaves both fields empty.
  for (const std::string& missing : {std::string(), (tmp / "no-home").string(), std::string("relative")})
    EXPECT_EQ(opens(read_dialog_request({{"directory", true}}, missing)), Opens{}) << missing;
  // A usable folder from the page does not depend on having a home folder.
  EXPECT_EQ(opens(read_dialog_request({{"directory", true}, {"defaultPath", wow}}, "")), (Opens{games.string(), wow}));
}

TEST(DialogRequest, KeepsTheTitleAndTheFiltersTheyAskFor) {
  const DialogRequest file = read_dialog_request(
      Json::parse(R"json({"directory": false, "title": "Список файлов игры (JSON)",
                      "filters": [{"name": "Список файлов", "extensions": ["json", 7, "JSON"]}, "junk", {"extensions": ["txt"]}]})json"),
      "");
  EXPECT_FALSE(file.directory);
  EXPECT_EQ(file.title, "Список файлов игры (JSON)");
  // Three entries give two filters: "junk" is not an object and is dropped, while the entry
  // without a name stays with an empty one. Within the first filter the number 7 is dropped and
  // "JSON" keeps its case.
  ASSERT_EQ(file.filters.size(), 2u);
  EXPECT_EQ(file.filters[0].name, "Список файлов");
  EXPECT_EQ(file.filters[0].extensions, (std::vector<std::string>{"json", "JSON"}));
  EXPECT_EQ(file.filters[1].name, "");
  EXPECT_EQ(file.filters[1].extensions, std::vector<std::string>{"txt"});

  // A null title counts as none, and the default text then follows the kind of dialog.
  EXPECT_EQ(read_dialog_request({{"directory", true}, {"title", nullptr}}, "").title, "Выбор папки");
  EXPECT_EQ(read_dialog_request(Json::object(), "").title, "Выбор файла");
  EXPECT_FALSE(read_dialog_request({{"directory", "yes"}}, "").directory) << "only true asks for a folder";
}

}  // namespace
}  // namespace orvane
