/*
 * Checks the route from a signed patch description to an accepted manifest, and the separate
 * comparison of a client folder with a list of files. For a patch, the signature is verified over
 * the exact description bytes before the text is parsed, and the rules on schema, build, paths and
 * digests follow; open_local_patch_folder applies this to files on disk. hash_install takes an
 * unsigned list, looks up each path in the client folder and answers with sizes and digests. Patch
 * failures are compared as exact Russian messages, hash_install failures as English ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "core/digest.h"
#include "patch/journal.h"
#include "patch/manifest.h"
#include "support/forged_signatures.h"
#include "support/patch_fixtures.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Gives a digest of the right length, 64 characters; it is well-formed hex only if the character
// is a hex digit.
std::string digest_of(char c) { return std::string(64, c); }

// Makes distinct paths by letter: index 0 gives data/patch-a.mpq and index 15 gives
// data/patch-p.mpq. Counts above 26 would run past 'z' into characters that are not letters.
std::vector<Entry> entries(int count) {
  std::vector<Entry> out;
  for (int i = 0; i < count; ++i)
    out.push_back(Entry{"data/patch-" + std::string(1, static_cast<char>('a' + i)) + ".mpq", 10, digest_of('a')});
  return out;
}

// Signs the very bytes it loads, so the signature check passes and the outcome depends on the
// description rules alone.
Result<Manifest> load_signed(std::string_view description) {
  return load_patch_manifest(test::test_public_key(), description, test::sign_hex(description));
}

TEST(PatchDescription, RuleTable) {
  struct Case {
    const char* name;
    std::string description;
    std::string expected;  // empty: accepted
  };
  const std::string good = test::description_text(entries(1));
  // Sixteen entries are the most accepted and one is the fewest. Entries may be objects or arrays,
  // unknown keys are ignored and capital hex digits pass. The duplicate-key row also has an empty
  // file list, yet it is reported as damaged rather than unsupported, so parsing fails before the
  // count is looked at. Paths are compared without regard to case or slash direction:
  // DATA\PATCH-A.MPQ collides with data/patch-a.mpq.
  const Case cases[] = {
      {"one entry", good, ""},
      {"sixteen entries", test::description_text(entries(16)), ""},
      {"seventeen entries", test::description_text(entries(17)), "Описание патча не поддерживается"},
      {"no entries", test::description_text({}), "Описание патча не поддерживается"},
      {"schema 2", R"({"schema":2,"build":12340,"files":[["data/patch-a.mpq",1,")" + digest_of('a') + R"("]]})",
       "Описание патча не поддерживается"},
      {"other build", test::description_text(entries(1), 12341), "Патч собран не для клиента 3.3.5a (12340)"},
      {"array form with extra keys in entries",
       R"([1,12340,[{"path":"data/patch-a.mpq","size":1,"sha256":")" + digest_of('F') + R"(","note":"x"}]])", ""},
      {"extra top-level key", R"({"schema":1,"build":12340,"x":true,"files":[["data/patch-a.mpq",1,")" + digest_of('a') + R"("]]})", ""},
      {"entry without size", R"({"schema":1,"build":12340,"files":[{"path":"data/patch-a.mpq","sha256":")" + digest_of('a') + R"("}]})",
       "Описание патча повреждено"},
      {"duplicate key", R"({"schema":1,"schema":1,"build":12340,"files":[]})", "Описание патча повреждено"},
      {"not JSON", "{", "Описание патча повреждено"},
      {"same path in other case",
       test::description_text({Entry{"data/patch-a.mpq", 1, digest_of('a')}, Entry{"DATA\\PATCH-A.MPQ", 1, digest_of('b')}}),
       "Патч пытается изменить чужой файл — установка отменена"},
      {"not an archive path", test::description_text({Entry{"data/Wow.exe", 1, digest_of('a')}}),
       "Патч пытается изменить чужой файл — установка отменена"},
      {"unsafe path", test::description_text({Entry{"data/../patch-a.mpq", 1, digest_of('a')}}),
       "Патч пытается изменить чужой файл — установка отменена"},
      {"short digest", test::description_text({Entry{"data/patch-a.mpq", 1, std::string(63, 'a')}}),
       "Описание патча повреждено"},
      {"digest not hex", test::description_text({Entry{"data/patch-a.mpq", 1, std::string(64, 'g')}}),
       "Описание патча повреждено"},
  };
  for (const auto& c : cases) {
    auto loaded = load_signed(c.description);
    // The text after << is evaluated only when the expectation fails, so error() is not called on
    // a result that holds a manifest.
    if (c.expected.empty()) EXPECT_TRUE(loaded.has_value()) << c.name << ": " << loaded.error();
    else EXPECT_EQ(test::error_of(loaded), c.expected) << c.name;
  }
}

TEST(PatchDescription, SignatureComesFirst) {
  const std::string description = test::description_text(entries(2));
  const std::string signature = test::sign_hex(description);
  const auto key = test::test_public_key();
  struct Case {
    const char* name;
    std::string description;
    std::string signature;
    std::string expected;
  };
  // Holds the same JSON value in different bytes. The signature covers bytes, not meaning, so it
  // must no longer match.
  std::string reformatted = to_pretty(parse_json_strict(description).value());
  // Blanks around the signature and capital hex digits are tolerated. A signature is 128 hex
  // digits, 64 bytes; cutting it to 126 leaves 63 bytes, which counts as damaged rather than
  // unconfirmed. The two garbage rows show the order of checks: with a foreign signature the
  // answer is about the signature, and only with its own signature does the text get parsed and
  // called damaged.
  const Case cases[] = {
      {"signature with a line break", description, signature + "\r\n", ""},
      {"capital hex digits", description, "  " + [&] { std::string s = signature; for (char& ch : s) ch = static_cast<char>(std::toupper(ch)); return s; }(), ""},
      {"reformatted JSON", reformatted, signature, "Подпись патча не подтверждена — файлы не изменены"},
      {"garbage description, foreign signature", "not json at all", signature,
       "Подпись патча не подтверждена — файлы не изменены"},
      {"garbage description, its own signature", "not json at all", test::sign_hex("not json at all"),
       "Описание патча повреждено"},
      {"63-byte signature", description, signature.substr(0, 126), "Подпись патча повреждена — установка отменена"},
      {"not hex", description, std::string(128, 'x'), "Подпись патча повреждена — установка отменена"},
      {"empty", description, "", "Подпись патча повреждена — установка отменена"},
      {"another message's signature", description, test::sign_hex(description + " "),
       "Подпись патча не подтверждена — файлы не изменены"},
  };
  for (const auto& c : cases) {
    auto loaded = load_patch_manifest(key, c.description, c.signature);
    if (c.expected.empty()) EXPECT_TRUE(loaded.has_value()) << c.name << ": " << loaded.error();
    else EXPECT_EQ(test::error_of(loaded), c.expected) << c.name;
  }
}

TEST(LocalPatchFolder, OpensSignedFolder) {
  TempDir dir;
  test::write_patch_folder(dir / "patch", {{"data/patch-a.mpq", "archive a"}});
  // The path ends in "/." so that the comparison below shows the returned folder is the canonical
  // one and not the text passed in.
  auto opened = open_local_patch_folder(test::test_public_key(), (dir / "patch" / ".").string());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->folder, fs::canonical(dir / "patch"));
  EXPECT_EQ(opened->manifest.files, test::entries_of({{"data/patch-a.mpq", "archive a"}}));

  EXPECT_EQ(open_local_patch_folder(test::test_public_key(), (dir / "nowhere").string()).error(), "Папка патча не найдена");
  // An empty path counts as not found; it must not fall back to the current directory.
  EXPECT_EQ(open_local_patch_folder(test::test_public_key(), "").error(), "Папка патча не найдена");
  // The signature is moved away because mkfifo fails when the name is already taken. A FIFO in its
  // place must be answered as unreadable without waiting for a writer, and once that is gone too
  // the answer changes to not found.
  fs::rename(dir / "patch" / "orvane-patch.sig", dir / "signature");
  ASSERT_EQ(::mkfifo((dir / "patch" / "orvane-patch.sig").c_str(), 0600), 0);
  EXPECT_EQ(open_local_patch_folder(test::test_public_key(), (dir / "patch").string()).error(), "Файл патча не читается");
  fs::remove(dir / "patch" / "orvane-patch.sig");
  EXPECT_EQ(open_local_patch_folder(test::test_public_key(), (dir / "patch").string()).error(), "Файл патча не найден");
}

// A build that still carries the placeholder key opens no patch folder:
// neither a made-up signature (R a point of small order, S = 0) over a
// description padded until a lax verifier takes it, nor one signed by a real key.
TEST(LocalPatchFolder, PlaceholderKeyRefusesForgedFolders) {
  const std::string refused = "Подпись патча не подтверждена — файлы не изменены";
  TempDir dir;
  const std::vector<test::PatchArchive> archives = {{"data/patch-a.mpq", "archive a"}};
  test::write_patch_folder(dir / "patch", archives);
  // The untouched folder opens with the test key, so the refusal on the next line is due to the
  // key and not to the folder's contents.
  ASSERT_TRUE(open_local_patch_folder(test::test_public_key(), (dir / "patch").string()));
  EXPECT_EQ(test::error_of(open_local_patch_folder(kPlaceholderPublicKey, (dir / "patch").string())), refused);

  const std::string description = test::description_text(test::entries_of(archives));
  // The callback supplies one candidate message for each number i, all made from the same
  // description, so that the helper can look for a variant that suits its forged signature.
  const auto forgeries =
      test::placeholder_key_forgeries([&](int i) { return test::with_blanks_after_first_byte(description, i); });
  // Without this count an empty list would let the loop pass having checked nothing.
  ASSERT_EQ(forgeries.size(), 4u);
  for (const test::Forgery& forgery : forgeries) {
    // Both files are replaced together, since a forged signature belongs to its own padded
    // message.
    dir.write("patch/orvane-patch.json", forgery.message);
    dir.write("patch/orvane-patch.sig", forgery.signature);
    EXPECT_EQ(test::error_of(open_local_patch_folder(kPlaceholderPublicKey, (dir / "patch").string())), refused)
        << forgery.r_name;
  }
}

// Keeps the list and the client folder side by side in one temporary folder. run() writes the list
// to manifest.json, replacing the previous one, but does not create the client folder: a test must
// do that first, or the call ends in "folder not found".
class HashInstall : public ::testing::Test {
 protected:
  std::string manifest(std::string_view text) const { return dir.write("manifest.json", text).string(); }
  Result<Json> run(std::string_view text) const { return hash_install((dir / "client").string(), manifest(text)); }
  TempDir dir;
};

TEST_F(HashInstall, AnswersWhatIsFoundKeyedAsWritten) {
  dir.write("client/Data/patch-b.mpq", "bbb");
  dir.write("client/Data/ruRU/patch-ruRU-a.mpq", "a");
  // A folder sits where a listed file should be. It shows up neither among the found files nor
  // among the unreadable ones, just like the absent path.
  fs::create_directories(dir / "client" / "Data" / "patch-c.mpq");
  // The list mixes object and array entries, a backslash path and letter case that differs from
  // the disk. Build 7 and digests such as "x" are accepted, because this call does not apply the
  // rules for signed descriptions.
  const std::string text = R"({"schema":1,"build":7,"files":[)"
                           R"({"path":"Data\\ruRU\\patch-ruRU-a.mpq","size":1,"sha256":"x"},)"
                           R"(["DATA/PATCH-B.MPQ",3,"y"],["Data/patch-c.mpq",0,"z"],["Data/absent.mpq",0,"z"]]})";
  auto answer = run(text);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The returned manifest keeps the list's order but writes each entry as an object. Observed
  // files are keyed by the path as listed, not as spelled on disk, and come in byte order of those
  // keys: "DATA/..." precedes "Data\..." because 'A' sorts before 'a'. Size and digest come from
  // the file, so the listed "y" is answered with the digest of "bbb".
  EXPECT_EQ(to_compact(*answer),
            R"({"manifest":{"schema":1,"build":7,"files":[{"path":"Data\\ruRU\\patch-ruRU-a.mpq","size":1,"sha256":"x"},)"
            R"({"path":"DATA/PATCH-B.MPQ","size":3,"sha256":"y"},{"path":"Data/patch-c.mpq","size":0,"sha256":"z"},)"
            R"({"path":"Data/absent.mpq","size":0,"sha256":"z"}]},"observed":{"build":null,"files":{)"
            R"("DATA/PATCH-B.MPQ":{"size":3,"sha256":")" + sha256_hex("bbb") + R"("},)"
            R"("Data\\ruRU\\patch-ruRU-a.mpq":{"size":1,"sha256":")" + sha256_hex("a") + R"("}},"unreadable":{}}})");
}

TEST_F(HashInstall, EachFileOfALargeSetKeepsItsOwnSizeAndDigest) {
  std::string files;
  std::map<std::string, std::string> written;
  for (int i = 0; i < 12; ++i) {
    const std::string path = "Data/file-" + std::to_string(i) + ".mpq";
    // Each file gets its own length and letter, from 30,000 * 12 = 360,000 with 'a' down to 30,000
    // with 'l', so a size or digest attached to the wrong path is noticed.
    written[path] = test::archive_bytes(std::size_t{30'000} * (12 - i), static_cast<char>('a' + i));
    dir.write("client/" + path, written[path]);
    // Each piece ends in a comma, so whoever uses this string must append one last entry to keep
    // the JSON valid.
    files += R"([")" + path + R"(",0,"x"],)";
  }
  auto answer = run(R"({"schema":1,"build":1,"files":[)" + files + R"(["Data/absent.mpq",0,"x"]]})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const Json& observed = (*answer)["observed"]["files"];
  // The list has 13 entries but only 12 exist; the absent one must add nothing.
  ASSERT_EQ(observed.size(), written.size());
  for (const auto& [path, bytes] : written) {
    EXPECT_EQ(observed[path]["sha256"], sha256_hex(bytes)) << path;
    EXPECT_EQ(observed[path]["size"], bytes.size()) << path;
  }
  // The unsafe path comes after files that were found: it still fails the call.
  EXPECT_EQ(test::error_of(run(R"({"schema":1,"build":1,"files":[)" + files + R"(["../x",1,"a"]]})")), "unsafe path ../x");
}

TEST_F(HashInstall, FailureTable) {
  // The client folder has to exist, otherwise each row would risk stopping at the folder check
  // instead of the fault it is meant to show.
  fs::create_directories(dir / "client");
  struct Case {
    const char* name;
    std::string manifest;
    std::string expected;
  };
  const Case cases[] = {
      {"absent files only", R"({"schema":1,"build":1,"files":[["Data/x.mpq",1,"a"]]})", ""},
      {"parent path", R"({"schema":1,"build":1,"files":[["../x",1,"a"]]})", "unsafe path ../x"},
      {"schema 2", R"({"schema":2,"build":1,"files":[]})", "unsupported manifest schema"},
      {"duplicate key", R"({"schema":1,"schema":1,"build":1,"files":[]})", "invalid manifest"},
      {"entry missing digest", R"({"schema":1,"build":1,"files":[["Data/x.mpq",1]]})", "invalid manifest"},
      {"too large", std::string(kPatchFileCap + 1, ' '), "manifest too large"},
  };
  for (const auto& c : cases) {
    auto answer = run(c.manifest);
    if (c.expected.empty()) {
      ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
      // Absent files are not an error and are not listed: the caller recognises them by their
      // being in neither map.
      EXPECT_EQ(to_compact((*answer)["observed"]), R"({"build":null,"files":{},"unreadable":{}})") << c.name;
    } else {
      EXPECT_EQ(test::error_of(answer), c.expected) << c.name;
    }
  }
  EXPECT_EQ(hash_install((dir / "client").string(), (dir / "none.json").string()).error(), "manifest not found");
  // The list is valid, in array form with schema 1, build 1 and no files, so the missing client
  // folder is the only thing left to report.
  EXPECT_EQ(hash_install((dir / "nowhere").string(), manifest(R"([1,1,[]])")).error(), "folder not found");
  // The earlier calls left a regular file under this name, and mkfifo would fail on it.
  fs::remove(dir / "manifest.json");
  ASSERT_EQ(::mkfifo((dir / "manifest.json").c_str(), 0600), 0);  // must not hang the window
  EXPECT_EQ(test::error_of(hash_install((dir / "client").string(), (dir / "manifest.json").string())), "not a regular file");
  // Hands over a manifest built in memory, one entry above the limit, so the count is tested apart
  // from the size of the list's text.
  Manifest many{.schema = 1, .build = 1, .files = std::vector<Entry>(kMaxManifestEntries + 1, Entry{"x", 1, "a"})};
  EXPECT_EQ(hash_folder_against_manifest((dir / "client").string(), many).error(), "manifest too large");
}

// What the check may not read does not end it: each listed file it could not
// reach or read is answered with why, beside the files it hashed and in place
// of "missing"; a list or a client folder it may not read is named so. Run
// as a user the mode bits bind.
TEST_F(HashInstall, WhatTheCheckMayNotReadIsNamedAndTheCheckGoesOn) {
  dir.write("client/Data/patch-a.mpq", "aaa");
  dir.write("client/Data/patch-b.mpq", "bbb");
  dir.write("client/Data/ruRU/patch-ruRU-d.mpq", "ddd");
  dir.write("client/Data/patch-c.mpq", "ccc");
  const std::string list = manifest(R"({"schema":1,"build":1,"files":[["Data/patch-a.mpq",3,"x"],)"
                                    R"(["Data/patch-b.mpq",3,"x"],["Data/ruRU/patch-ruRU-d.mpq",3,"x"],)"
                                    R"(["Data/patch-c.mpq",3,"x"],["Data/absent.mpq",1,"x"]]})");
  dir.write("games/client/Data/patch-a.mpq", "aaa");
  fs::create_directories(dir / "lists");
  // A second copy in a folder of its own lets one row lock the folder around the list without
  // touching the client folder.
  fs::copy_file(list, dir / "lists" / "manifest.json");
  // Builds one entry of the expected "files" object. The size is fixed at 3 because each file in
  // this test holds three bytes.
  auto found = [](std::string_view path, std::string_view bytes) {
    return "\"" + std::string(path) + R"(":{"size":3,"sha256":")" + sha256_hex(bytes) + "\"}";
  };
  const std::string a = found("Data/patch-a.mpq", "aaa"), b = found("Data/patch-b.mpq", "bbb"),
                    c = found("Data/patch-c.mpq", "ccc"), d = found("Data/ruRU/patch-ruRU-d.mpq", "ddd");
  // Starts with the quote that closes the path, so the rows below leave the key open:
  // "Data/patch-b.mpq followed by this gives "Data/patch-b.mpq":"no_rights".
  const std::string no_rights = R"(":"no_rights")";
  struct Case {
    const char* what;
    std::string locked;  // made unreadable (mode 000) for the call
    std::string list;
    std::string expected;  // the answer's "observed", or the error
    // Comes last with a default, so only the row that locks a folder above the client has to name
    // another one.
    std::string client = "client";
  };
  // Locking one file or subfolder moves just the paths behind it to "unreadable", and
  // Data/absent.mpq stays unmentioned because its folder can still be searched. With the whole
  // client folder locked, even the absent path is reported as "no_rights", since nobody can tell
  // whether it exists. A locked folder above the client or a locked list ends the call with an
  // error instead.
  const Case cases[] = {
      {"a listed file", "client/Data/patch-b.mpq", list,
       R"({"build":null,"files":{)" + a + "," + c + "," + d + R"(},"unreadable":{"Data/patch-b.mpq)" + no_rights + "}}"},
      {"the folder of a listed file", "client/Data/ruRU", list,
       R"({"build":null,"files":{)" + a + "," + b + "," + c + R"(},"unreadable":{"Data/ruRU/patch-ruRU-d.mpq)" +
           no_rights + "}}"},
      {"the client folder: nothing can be reached, nothing is called missing", "client", list,
       R"({"build":null,"files":{},"unreadable":{"Data/absent.mpq)" + no_rights + R"(,"Data/patch-a.mpq)" + no_rights +
           R"(,"Data/patch-b.mpq)" + no_rights + R"(,"Data/patch-c.mpq)" + no_rights + R"(,"Data/ruRU/patch-ruRU-d.mpq)" +
           no_rights + "}}"},
      {"the list", "manifest.json", list, "manifest not readable"},
      {"the folder of the list", "lists", (dir / "lists" / "manifest.json").string(), "manifest not readable"},
      {"a folder above the client", "games", list, "folder not readable", "games/client"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    const fs::path locked = dir / row.locked;
    // Read before locking, so that the exact mode can be put back.
    const fs::perms before = fs::status(locked).permissions();
    auto attempt = [&] {
      fs::permissions(locked, fs::perms::none);
      auto answer = hash_install((dir / row.client).string(), row.list);
      // The mode is restored before the answer is turned into text, whether the call succeeded or
      // not. The next rows use the same tree and would fail on a path left locked.
      fs::permissions(locked, before);
      return answer ? to_compact((*answer)["observed"]) : answer.error();
    };
    EXPECT_EQ(test::run_unprivileged(dir.path(), attempt), row.expected);
  }
}

}  // namespace
}  // namespace orvane
