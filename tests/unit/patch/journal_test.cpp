/*
 * Checks how the record of an installed patch is turned into text, parsed back, saved and loaded,
 * and how single patch files are read. The tests that touch the disk work inside a temporary
 * client folder, where the journal is OrvaneKell/patch-state.json. load_patch_state answers each
 * unusable journal here with an empty optional, while save_patch_state and read_patch_file name
 * their failures in exact Russian messages, so a reworded message fails these tests. Saving needs
 * OrvaneKell to exist beforehand as a real folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "patch/journal.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr char kDigest[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The first record carries a backup and a digest, the second has neither, so both the string and
// the null form pass through each layout. complete is false because a missing flag reads as true,
// and a dropped flag would otherwise go unnoticed.
PatchState two_file_state() {
  return PatchState{.installed_at = 1700000000,
                    .complete = false,
                    .files = {Installed{"data/ruRU/patch-ruRU-a.mpq", "OrvaneKell/backup-1700000000/patch-ruRU-a.mpq", kDigest},
                              Installed{"Data/patch-4.MPQ", std::nullopt, std::nullopt}}};
}

TEST(PatchJournal, GoldenLayouts) {
  // The file layout is compared byte for byte: two-space indent, fixed key order, and no newline
  // after the closing brace.
  EXPECT_EQ(patch_state_file_text(two_file_state()),
            std::string("{\n"
                        "  \"installed_at\": 1700000000,\n"
                        "  \"complete\": false,\n"
                        "  \"files\": [\n"
                        "    {\n"
                        "      \"path\": \"data/ruRU/patch-ruRU-a.mpq\",\n"
                        "      \"backup\": \"OrvaneKell/backup-1700000000/patch-ruRU-a.mpq\",\n"
                        "      \"sha256\": \"") + kDigest + "\"\n"
                        "    },\n"
                        "    {\n"
                        "      \"path\": \"Data/patch-4.MPQ\",\n"
                        "      \"backup\": null,\n"
                        "      \"sha256\": null\n"
                        "    }\n"
                        "  ]\n"
                        "}");
  EXPECT_EQ(serialize_patch_state(two_file_state()),
            std::string("{\"installed_at\":1700000000,\"complete\":false,\"files\":[{\"path\":\"data/ruRU/patch-ruRU-a.mpq\","
                        "\"backup\":\"OrvaneKell/backup-1700000000/patch-ruRU-a.mpq\",\"sha256\":\"") +
                kDigest + "\"},{\"path\":\"Data/patch-4.MPQ\",\"backup\":null,\"sha256\":null}]}");
  // An empty list stays on one line as [] instead of opening an indented block.
  EXPECT_EQ(patch_state_file_text(PatchState{.installed_at = 7, .complete = true, .files = {}}),
            "{\n  \"installed_at\": 7,\n  \"complete\": true,\n  \"files\": []\n}");
}

TEST(PatchJournal, ReaderTable) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<PatchState> expected;
  };
  const PatchState one_new{.installed_at = 5, .complete = true, .files = {Installed{"data/patch-a.mpq", {}, {}}}};
  // An empty expected value means the text must be refused. Omitted backup and sha256 keys read
  // the same as null, but complete may only be left out, not null. The array form needs exactly
  // three items at the top, and a record array of one is refused too. 18446744073709551616 is
  // 2^64, one more than an unsigned 64-bit integer holds.
  const Case cases[] = {
      {"round trip", patch_state_file_text(two_file_state()), two_file_state()},
      {"complete missing reads as complete", R"({"installed_at":5,"files":[{"path":"data/patch-a.mpq"}]})", one_new},
      {"complete false", R"({"installed_at":5,"complete":false,"files":[]})", PatchState{5, false, {}}},
      {"extra keys", R"({"installed_at":5,"x":1,"files":[{"path":"data/patch-a.mpq","y":[]}]})", one_new},
      {"array form", R"( [5, true, [["data/patch-a.mpq", null, null]]] )", one_new},
      {"installed_at twice", R"({"installed_at":5,"installed_at":6,"files":[]})", std::nullopt},
      {"path twice", R"({"installed_at":5,"files":[{"path":"a","path":"b"}]})", std::nullopt},
      {"trailing comma", R"({"installed_at":5,"files":[],})", std::nullopt},
      {"text after the value", R"({"installed_at":5,"files":[]} x)", std::nullopt},
      {"array of two", R"([5, true])", std::nullopt},
      {"array of four", R"([5, true, [], 1])", std::nullopt},
      {"record array of one", R"([5, true, [["data/patch-a.mpq"]]])", std::nullopt},
      {"negative seconds", R"({"installed_at":-1,"files":[]})", std::nullopt},
      {"seconds beyond 64 bits", R"({"installed_at":18446744073709551616,"files":[]})", std::nullopt},
      {"files missing", R"({"installed_at":5})", std::nullopt},
      {"path missing", R"({"installed_at":5,"files":[{"backup":null}]})", std::nullopt},
      {"complete null", R"({"installed_at":5,"complete":null,"files":[]})", std::nullopt},
      {"a number", "5", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_patch_state(c.text);
    // ASSERT leaves the test on a mismatch, so the dereference below is reached only when both
    // sides hold a value.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.name;
    if (c.expected) {
      EXPECT_EQ(*parsed, *c.expected) << c.name;
    }
  }
}

class JournalFiles : public ::testing::Test {
 protected:
  fs::path client() const { return dir.path(); }
  // Puts raw text on disk without save_patch_state, which makes oversized and damaged journals
  // possible.
  void write_journal(std::string_view text) const { dir.write("OrvaneKell/patch-state.json", text); }
  TempDir dir;
};

TEST_F(JournalFiles, CapIsOneMebibyte) {
  std::string text = R"({"installed_at":5,"files":[]})";
  // Trailing blanks keep the JSON valid, so size alone decides. The text is 29 bytes:
  // kPatchFileCap - 29 blanks land exactly on the cap and load, and one blank more is refused.
  write_journal(text + std::string(kPatchFileCap - text.size(), ' '));
  EXPECT_EQ(load_patch_state(client()), (PatchState{5, true, {}}));
  write_journal(text + std::string(kPatchFileCap - text.size() + 1, ' '));
  EXPECT_EQ(load_patch_state(client()), std::nullopt);
}

TEST_F(JournalFiles, SaveWritesTheFileLayoutAndReplacesWhole) {
  fs::create_directories(client() / "OrvaneKell");
  ASSERT_TRUE(save_patch_state(client(), two_file_state()));
  EXPECT_EQ(test::read_file(patch_state_path(client())), patch_state_file_text(two_file_state()));
  PatchState done = two_file_state();
  done.complete = true;
  // The second save meets an existing journal and must replace its content, leaving no temporary
  // file behind.
  ASSERT_TRUE(save_patch_state(client(), done));
  EXPECT_EQ(load_patch_state(client()), done);
  EXPECT_FALSE(fs::exists(client() / "OrvaneKell" / "patch-state.tmp"));
}

TEST_F(JournalFiles, ServiceFolderRules) {
  // Without the service folder a save fails and does not create it.
  EXPECT_EQ(save_patch_state(client(), two_file_state()).error(), "Не удалось сохранить состояние патча");
  EXPECT_FALSE(fs::exists(client() / "OrvaneKell"));

  dir.write("OrvaneKell", "plain file");
  EXPECT_EQ(load_patch_state(client()), std::nullopt);
  EXPECT_EQ(save_patch_state(client(), two_file_state()).error(), "Служебная папка OrvaneKell повреждена");
  fs::remove(client() / "OrvaneKell");

  // The link's target holds a valid journal, so the empty answer below comes from refusing the
  // link, not from missing or damaged content.
  dir.write("elsewhere/patch-state.json", patch_state_file_text(two_file_state()));
  fs::create_directory_symlink(client() / "elsewhere", client() / "OrvaneKell");
  EXPECT_EQ(load_patch_state(client()), std::nullopt);
  EXPECT_EQ(save_patch_state(client(), two_file_state()).error(), "Служебная папка OrvaneKell — ссылка, операция отменена");
}

TEST_F(JournalFiles, LinkedJournalOrTemporaryIsRefused) {
  dir.write("elsewhere.json", patch_state_file_text(two_file_state()));
  fs::create_directories(client() / "OrvaneKell");
  // The final name and the temporary name are each tried as a link, and a save must refuse both.
  // The link is removed after each pass so that the next one tests a single name.
  for (const char* name : {"patch-state.json", "patch-state.tmp"}) {
    fs::create_symlink(client() / "elsewhere.json", client() / "OrvaneKell" / name);
    EXPECT_EQ(save_patch_state(client(), two_file_state()).error(), "Файл состояния патча — ссылка, операция отменена");
    EXPECT_EQ(load_patch_state(client()), std::nullopt);
    fs::remove(client() / "OrvaneKell" / name);
  }
  EXPECT_EQ(test::read_file(client() / "elsewhere.json"), patch_state_file_text(two_file_state()));
}

TEST_F(JournalFiles, FifoReadsAsAbsentWithoutBlocking) {
  fs::create_directories(client() / "OrvaneKell");
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here; a
  // reader that did so would hang the test.
  ASSERT_EQ(::mkfifo(patch_state_path(client()).c_str(), 0600), 0);
  EXPECT_EQ(load_patch_state(client()), std::nullopt);
  EXPECT_EQ(read_patch_file(patch_state_path(client())).error(), "Файл патча не читается");
}

TEST_F(JournalFiles, AJournalWithANulByteIsDamaged) {
  // The text before the NUL is a complete journal, so a reader that stopped there would accept it.
  // The NUL is built as a one-character string because a literal such as "\0junk" would convert to
  // an empty string.
  write_journal(patch_state_file_text(two_file_state()) + std::string(1, '\0') + "junk");
  EXPECT_EQ(load_patch_state(client()), std::nullopt);
}

TEST(PatchFileReads, Table) {
  TempDir dir;
  dir.write("ok", "bytes");
  dir.write("big", std::string(kPatchFileCap + 1, 'x'));
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "ok", dir / "link");
  EXPECT_EQ(*read_patch_file(dir / "ok"), "bytes");
  EXPECT_EQ(read_patch_file(dir / "missing").error(), "Файл патча не найден");
  EXPECT_EQ(read_patch_file(dir / "link").error(), "Файл патча — ссылка, установка отменена");
  // A folder and an oversized file share one message, unlike a missing file or a link.
  EXPECT_EQ(read_patch_file(dir / "folder").error(), "Файл описания патча повреждён");
  EXPECT_EQ(read_patch_file(dir / "big").error(), "Файл описания патча повреждён");
}

}  // namespace
}  // namespace orvane
