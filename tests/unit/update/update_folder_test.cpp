/*
 * Checks when a signed update is accepted and with which message it is refused, first for the
 * description's text alone, then for a whole folder on disk. The parser tests build JSON from
 * good_fields, sign it with the test key and compare the result with the exact expected text. The
 * fixture tests start from a good folder of description, signature and executable, then damage or
 * replace a part before verifying it. Both halves share kExecutable, whose size and digest go into
 * the description, and kRunning, the version an update has to exceed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/digest.h"
#include "core/text.h"
#include "support/forged_signatures.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "update/update_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The good description offers 0.3.0, which is newer because the second part decides: 3 against 2.
constexpr std::string_view kRunning = "0.2.42";
// These 24 bytes are both the content written to disk and the source of the described size and
// digest, so a change here keeps the good folder consistent.
const std::string kExecutable = "new launcher build bytes";

// A description with every field; `fields` replaces the body between the braces.
std::string description_with(std::string_view fields) { return "{" + std::string(fields) + "}"; }

// An empty size or digest means the true value of kExecutable, so a row cannot ask for an empty
// one here. An empty file name is passed on as it is, since its default is not empty. The size
// goes in without quotes, which lets "-1" and "1.5" reach the parser as JSON numbers.
std::string good_fields(std::string_view file = "orvane-kell-launcher", std::string_view size = "",
                        std::string_view digest = "") {
  std::string size_text = size.empty() ? std::to_string(kExecutable.size()) : std::string(size);
  std::string digest_text = digest.empty() ? sha256_hex(kExecutable) : std::string(digest);
  // The schema has to stay first and keep one digit: rows below cut it off with substr(11), the
  // length of "schema":1, with its quotes and comma.
  return R"("schema":1,"product":"orvane-kell-launcher","version":"0.3.0","file":")" + std::string(file) +
         R"(","size":)" + size_text + R"(,"sha256":")" + digest_text + R"(","url":"https://example.test/u")";
}

// Signs the very bytes it passes on, so the signature holds and a refusal comes from the rules for
// the description or the version.
Result<UpdateManifest> parse_signed(std::string_view description, std::string_view running = kRunning) {
  return parse_update_manifest(test::test_public_key(), description, test::sign_hex(description), running);
}

TEST(UpdateDescription, RuleTable) {
  const std::string damaged = "Описание обновления повреждено";
  const std::string foreign = "Это обновление не для лаунчера Orvane Kell";
  const std::string digest = sha256_hex(kExecutable);
  // Ends in a comma so that a row can append the digest; the row without sha256 cuts that comma
  // off again to stay valid JSON. Size 1 is accepted here because the parser sees no executable to
  // compare it with.
  const std::string required = R"("schema":1,"product":"orvane-kell-launcher","version":"0.3.0","file":"a","size":1,)";
  struct Case {
    std::string name;
    std::string description;
    std::string expected;  // empty: accepted
  };
  // Two refusals are told apart: a malformed or out-of-range field is "damaged", while a readable
  // schema or product of another kind is "foreign". So schema 2 is foreign, but 4294967296, one
  // more than 32 bits hold, is damaged. An unknown key passes, a repeated known key does not:
  // "url":null is accepted alone and refused after the url that good_fields already wrote. The
  // size limit is 200 × 1024 × 1024 = 209715200 bytes, itself allowed.
  const Case cases[] = {
      {"all fields", description_with(good_fields()), ""},
      {"as an array in field order",
       R"([1,"orvane-kell-launcher","0.3.0","a",1,")" + digest + R"("])", ""},
      {"unknown key ignored", description_with(good_fields() + R"(,"channel":"beta")"), ""},
      {"url missing", description_with(required + R"("sha256":")" + digest + "\""), ""},
      {"url repeated", description_with(good_fields() + R"(,"url":null)"), damaged},
      {"url null alone", description_with(required + R"("sha256":")" + digest + R"(","url":null)"), ""},
      {"url a number", description_with(required + R"("sha256":")" + digest + R"(","url":5)"), damaged},
      // Shape.
      {"not JSON", "{", damaged},
      {"text after the value", description_with(good_fields()) + " x", damaged},
      {"white space after the value", description_with(good_fields()) + " \n", ""},
      {"repeated key", description_with(good_fields() + R"(,"schema":1)"), damaged},
      {"missing schema", description_with(good_fields().substr(std::string(R"("schema":1,)").size())), damaged},
      {"missing product", R"({"schema":1,"version":"0.3.0","file":"a","size":1,"sha256":")" + digest + "\"}", damaged},
      {"missing version", R"({"schema":1,"product":"orvane-kell-launcher","file":"a","size":1,"sha256":")" + digest + "\"}", damaged},
      {"missing file", R"({"schema":1,"product":"orvane-kell-launcher","version":"0.3.0","size":1,"sha256":")" + digest + "\"}", damaged},
      {"missing size", R"({"schema":1,"product":"orvane-kell-launcher","version":"0.3.0","file":"a","sha256":")" + digest + "\"}", damaged},
      {"missing sha256", description_with(required.substr(0, required.size() - 1)), damaged},
      {"schema as text", R"({"schema":"1",)" + good_fields().substr(11) + "}", damaged},
      {"schema above u32", R"({"schema":4294967296,)" + good_fields().substr(11) + "}", damaged},
      {"size negative", description_with(good_fields("a", "-1")), damaged},
      {"size fractional", description_with(good_fields("a", "1.5")), damaged},
      // Product.
      {"schema 2", R"({"schema":2,)" + good_fields().substr(11) + "}", foreign},
      {"product with a trailing blank",
       R"({"schema":1,"product":"orvane-kell-launcher ","version":"0.3.0","file":"a","size":1,"sha256":")" + digest + "\"}", foreign},
      // File name on this system (no ".exe" on Linux).
      {"file upper case", description_with(good_fields("NEW")), ""},
      {"file with dots and signs", description_with(good_fields("orvane_kell-1.2")), ""},
      {"file of 64 bytes", description_with(good_fields(std::string(64, 'a'))), ""},
      {"file of 65 bytes", description_with(good_fields(std::string(65, 'a'))), damaged},
      {"file empty", description_with(good_fields("")), damaged},
      {"file beginning with a dot", description_with(good_fields(".launcher")), damaged},
      {"file with a blank", description_with(good_fields("new launcher")), damaged},
      {"file with a slash", description_with(good_fields("../launcher")), damaged},
      {"file in Cyrillic", description_with(good_fields("лаунчер")), damaged},
      {"file of a Windows build", description_with(good_fields("NEW.EXE")), damaged},
      // Size and digest.
      {"size 0", description_with(good_fields("a", "0")), damaged},
      {"size 200 MiB", description_with(good_fields("a", "209715200")), ""},
      {"size 200 MiB + 1", description_with(good_fields("a", "209715201")), damaged},
      {"digest upper case", description_with(good_fields("a", "", std::string(64, 'F'))), ""},
      {"digest of 63", description_with(good_fields("a", "", std::string(63, 'a'))), damaged},
      {"digest of 65", description_with(good_fields("a", "", std::string(65, 'a'))), damaged},
      {"digest not hex", description_with(good_fields("a", "", std::string(63, 'a') + "g")), damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_signed(c.description);
    if (c.expected.empty()) {
      // The streamed error is evaluated only when the check fails, so it is not read from an
      // accepted result.
      EXPECT_TRUE(parsed.has_value()) << parsed.error();
    } else {
      // Has to be an ASSERT: the next line reads the error, which an accepted result does not
      // have.
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.expected);
    }
  }
}

TEST(UpdateDescription, ReadsEveryField) {
  // The digest is given in capitals and expected back in capitals: parsing keeps its case, and
  // ignoring case is left to the comparison.
  auto parsed = parse_signed(description_with(good_fields("NEW", "", std::string(64, 'A'))));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, (UpdateManifest{1, "orvane-kell-launcher", "0.3.0", "NEW", kExecutable.size(),
                                     std::string(64, 'A'), "https://example.test/u"}));
}

// The description is not even JSON, so a parser that read it before checking the signature would
// answer "damaged" instead of the signature's message.
TEST(UpdateDescription, SignatureIsCheckedBeforeEverythingElse) {
  const std::string broken = "{not json";
  // A well-formed signature by the right key, but over other bytes.
  auto parsed = parse_update_manifest(test::test_public_key(), broken, test::sign_hex("other bytes"), kRunning);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), "Подпись обновления не подтверждена — ничего не изменено");
  // Text that is not hex gets the same answer as a signature that does not fit.
  auto garbled = parse_update_manifest(test::test_public_key(), broken, "zz", kRunning);
  ASSERT_FALSE(garbled.has_value());
  EXPECT_EQ(garbled.error(), "Подпись обновления не подтверждена — ничего не изменено");
}

TEST(UpdateDescription, VersionAgainstTheRunningOne) {
  // The other fields are valid and fixed, so the outcome depends on the two versions alone.
  auto with_version = [](std::string_view v) {
    return R"({"schema":1,"product":"orvane-kell-launcher","version":")" + std::string(v) +
           R"(","file":"a","size":1,"sha256":")" + std::string(64, 'a') + "\"}";
  };
  struct Case {
    std::string offered;
    std::string running;
    std::string expected;
  };
  const std::string unknown = "Версия обновления не распознана";
  const std::string not_newer = "У тебя уже эта или более новая версия лаунчера";
  // Parts compare as numbers: 0.2.100 is newer than 0.2.42, though as text "100" sorts before
  // "42". Leading zeros do not count, so 1.2.3 over 1.2.03 is the same version and refused. An
  // unreadable running version refuses the update too, as it leaves nothing to compare with.
  const Case cases[] = {
      {" 0.3.0 ", "0.2.42", ""},
      {"0.2.100", "0.2.42", ""},
      {"+1.2.3", "1.2.2", ""},
      {"1.02.4", "1.2.3", ""},
      {"0.2.42", "0.2.42", not_newer},
      {"0.2.41", "0.2.42", not_newer},
      {"1.2.3", "1.2.03", not_newer},
      {"1.2", "0.2.42", unknown},
      {"1.2.3.4", "0.2.42", unknown},
      {"1.2.3.", "0.2.42", unknown},
      {"1.2.x", "0.2.42", unknown},
      {"1234567.0.0", "0.2.42", unknown},
      {"1.3.0", "not a version", unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered + " over " + c.running);
    auto parsed = parse_signed(with_version(c.offered), c.running);
    if (c.expected.empty()) {
      EXPECT_TRUE(parsed.has_value()) << parsed.error();
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.expected);
    }
  }
}

TEST(VersionTripletText, Parts) {
  EXPECT_EQ(parse_version_triplet("1.02.3"), (VersionTriplet{1, 2, 3}));
  EXPECT_EQ(parse_version_triplet("+1.2.3"), (VersionTriplet{1, 2, 3}));
  // A part may have six characters, its sign included: 999999 and +99999 fit, while 1234567 and
  // +123456 have seven and are refused below. White space around the whole text is dropped.
  EXPECT_EQ(parse_version_triplet("\t999999.0.+99999 \n"), (VersionTriplet{999'999, 0, 99'999}));
  // Each part needs at least one ASCII digit, with at most one plus before it. A minus, a blank
  // inside the text or a digit of another script makes the whole text unreadable.
  for (std::string_view bad : {"", "1..3", ".1.2", "1.2.3.", "+.1.2", "-1.2.3", "1.2.+", "1.2.-", "1.2.++3",
                               "1.2.3 4", "1234567.0.0", "+123456.0.0", "1.2.٣"})
    EXPECT_EQ(parse_version_triplet(bad), std::nullopt) << bad;
}

TEST(UpdateFileName, ReadsPerSystem) {
  struct Case {
    std::string_view name;
    bool on_windows;
    bool on_linux;
  };
  // The two namings exclude each other: a name ending in ".exe", in any case, is refused for
  // Linux, and Windows requires that ending with something before it. "a.exe.txt" ends otherwise,
  // so it counts as a plain Linux name.
  const Case cases[] = {
      {"NEW.EXE", true, false},   {"launcher.Exe", true, false}, {"orvane-kell-launcher", false, true},
      {".exe", false, false},     {"a.exe.txt", false, true},    {"new launcher.exe", false, false},
      {"a\\b.exe", false, false}, {"", false, false},
  };
  // The naming is passed in, so both columns are checked whatever system runs the test.
  for (const Case& c : cases) {
    EXPECT_EQ(is_update_file_name(c.name, ExecutableNaming::windows_exe), c.on_windows) << c.name;
    EXPECT_EQ(is_update_file_name(c.name, ExecutableNaming::unix_plain), c.on_linux) << c.name;
  }
  // The ending counts towards the 64 bytes: 60 + 4 fits, 61 + 4 = 65 does not.
  EXPECT_TRUE(is_update_file_name(std::string(60, 'a') + ".exe", ExecutableNaming::windows_exe));
  EXPECT_FALSE(is_update_file_name(std::string(61, 'a') + ".exe", ExecutableNaming::windows_exe));
}

TEST(UpdateDigest, MatchesIgnoringCaseOnly) {
  const std::string digest = sha256_hex("x");
  EXPECT_TRUE(sha256_matches(digest, digest));
  EXPECT_TRUE(sha256_matches(digest, ascii_upper(digest)));
  // A digest that is absent matches nothing.
  EXPECT_FALSE(sha256_matches(std::nullopt, digest));
  EXPECT_FALSE(sha256_matches(digest, digest.substr(1)));
  EXPECT_FALSE(sha256_matches(digest, digest + "0"));
  // The first 63 characters agree and the last differs, so a comparison that stopped early would
  // wrongly match.
  EXPECT_FALSE(sha256_matches(digest.substr(0, 63) + "0", digest.substr(0, 63) + "1"));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// An update folder signed by the test key, holding kExecutable under its name.
class UpdateFolderTest : public ::testing::Test {
 protected:
  // Every test starts from a folder that verifies; MissingOrOddFiles also calls this midway to
  // repair its folder.
  void SetUp() override { write_folder(description_with(good_fields())); }

  // Signs whatever description it is given, so a refusal after this call is not due to the
  // signature. The executable keeps its fixed name and bytes even when the description names
  // something else.
  void write_folder(const std::string& description) {
    dir.write("update/orvane-update.json", description);
    dir.write("update/orvane-update.sig", test::sign_hex(description));
    dir.write("update/orvane-kell-launcher", kExecutable);
  }

  Result<VerifiedUpdate> verify(const fs::path& folder) {
    return verify_update_folder(test::test_public_key(), folder, kRunning);
  }
  Result<VerifiedUpdate> verify() { return verify(dir / "update"); }

  // Turns success into the word "accepted", so one comparison covers both outcomes and a failure
  // prints the actual message.
  std::string error_of(Result<VerifiedUpdate> result) { return result ? "accepted" : result.error(); }

  TempDir dir;
};

TEST_F(UpdateFolderTest, AcceptsASignedFolderAndNamesItsExecutable) {
  auto verified = verify();
  ASSERT_TRUE(verified.has_value()) << verified.error();
  // The result holds the resolved folder, so the expected path is made canonical too; a temporary
  // directory may itself be reached through a link.
  EXPECT_EQ(verified->executable, fs::canonical(dir / "update") / "orvane-kell-launcher");
  EXPECT_EQ(verified->manifest.version, "0.3.0");
}

// A build that still carries the placeholder key installs nothing: neither a
// made-up signature (R a point of small order, S = 0) over a description
// padded until a lax verifier takes it, nor a folder signed by a real key.
TEST_F(UpdateFolderTest, PlaceholderKeyRefusesForgedFolders) {
  const std::string refused = "Подпись обновления не подтверждена — ничего не изменено";
  const std::string description = description_with(good_fields());
  const auto forgeries =
      test::placeholder_key_forgeries([&](int i) { return test::with_blanks_after_first_byte(description, i); });
  // Without this count an empty list would skip the loop and the test would pass having checked
  // nothing.
  ASSERT_EQ(forgeries.size(), 4u);
  for (const test::Forgery& forgery : forgeries) {
    dir.write("update/orvane-update.json", forgery.message);
    dir.write("update/orvane-update.sig", forgery.signature);
    EXPECT_EQ(error_of(verify_update_folder(kPlaceholderPublicKey, dir / "update", kRunning)), refused)
        << forgery.r_name;
  }
  // The same folder passes with the test key and fails with the placeholder, which shows that the
  // key alone causes the refusal.
  write_folder(description);
  EXPECT_EQ(error_of(verify()), "accepted");
  EXPECT_EQ(error_of(verify_update_folder(kPlaceholderPublicKey, dir / "update", kRunning)), refused);
}

TEST_F(UpdateFolderTest, DescriptionFileSizeLimit) {
  // White space after the value is allowed, so padding reaches the cap exactly.
  std::string body = description_with(good_fields());
  // The padding is part of the signed text, and body plus blanks make exactly 65536 bytes, the
  // largest size accepted.
  write_folder(body + std::string(65'536 - body.size(), ' '));
  EXPECT_EQ(error_of(verify()), "accepted");
  // One byte more is refused with the message for an unusable file, which differs from the
  // parser's message for a bad description.
  write_folder(body + std::string(65'537 - body.size(), ' '));
  EXPECT_EQ(error_of(verify()), "Описание обновления: файл повреждён");
}

TEST_F(UpdateFolderTest, ExecutableMustMatchTheDescription) {
  std::string changed = kExecutable;
  // Flips one bit of the blank at index 3, turning it into "!". The length stays 24, so the size
  // check passes and the digest has to catch it.
  changed[3] ^= 1;
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  // A wrong length (23 or 25 bytes instead of 24) and a wrong content of the right length have
  // different messages.
  const Case cases[] = {
      {"one byte shorter", kExecutable.substr(1), "Файл обновления не совпадает с подписанным описанием"},
      {"one byte longer", kExecutable + "x", "Файл обновления не совпадает с подписанным описанием"},
      {"one byte changed", changed, "Файл обновления изменён — отклонено"},
      {"as described", kExecutable, "accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the executable alone; the signed description from SetUp stays, so the last row is
    // accepted again after the damaged ones.
    dir.write("update/orvane-kell-launcher", c.bytes);
    EXPECT_EQ(error_of(verify()), c.expected);
  }
}

TEST_F(UpdateFolderTest, UpperCaseDigestComparesIgnoringCase) {
  write_folder(description_with(good_fields("orvane-kell-launcher", "", ascii_upper(sha256_hex(kExecutable)))));
  EXPECT_EQ(error_of(verify()), "accepted");
}

TEST_F(UpdateFolderTest, MissingOrOddFiles) {
  fs::remove(dir / "update/orvane-update.sig");
  EXPECT_EQ(error_of(verify()), "Обновление без подписи — отклонено");
  // A directory under the signature's name counts as no signature.
  fs::create_directory(dir / "update/orvane-update.sig");
  EXPECT_EQ(error_of(verify()), "Обновление без подписи — отклонено");

  // Removes the now empty directory, which would otherwise stand in the way of the signature file
  // SetUp writes.
  fs::remove(dir / "update/orvane-update.sig");
  SetUp();
  fs::remove(dir / "update/orvane-kell-launcher");
  EXPECT_EQ(error_of(verify()), "В папке обновления нет файла лаунчера");
  // The link may be made before its target exists. The target then gets exactly the described
  // bytes, so the refusal is due to the link and not to the content.
  fs::create_symlink(dir / "elsewhere", dir / "update/orvane-kell-launcher");
  dir.write("elsewhere", kExecutable);
  EXPECT_EQ(error_of(verify()), "Файл обновления не совпадает с подписанным описанием");

  // The executable is still a link here, yet the missing description is what gets reported: the
  // description is read first.
  fs::remove(dir / "update/orvane-update.json");
  EXPECT_EQ(error_of(verify()), "Описание обновления: файл не найден");
  // The link leads to an existing file, so the answer is "damaged" rather than "not found".
  fs::create_symlink(dir / "update/orvane-update.sig", dir / "update/orvane-update.json");
  EXPECT_EQ(error_of(verify()), "Описание обновления: файл повреждён");
}

TEST_F(UpdateFolderTest, SignatureOfOtherBytesIsRefused) {
  // The right key over another text: the description and the executable are untouched, and the
  // signature alone decides.
  dir.write("update/orvane-update.sig", test::sign_hex("another description"));
  EXPECT_EQ(error_of(verify()), "Подпись обновления не подтверждена — ничего не изменено");
}

TEST_F(UpdateFolderTest, FolderMustBeARealLocalFolder) {
  // The link leads to the good folder and is still refused, with the same message as a missing
  // path, a plain file or an empty path.
  fs::create_directory_symlink(dir / "update", dir / "linked");
  EXPECT_EQ(error_of(verify(dir / "linked")), "Папка обновления не найдена");
  EXPECT_EQ(error_of(verify(dir / "missing")), "Папка обновления не найдена");
  EXPECT_EQ(error_of(verify(dir / "update/orvane-kell-launcher")), "Папка обновления не найдена");
  EXPECT_EQ(error_of(verify(fs::path())), "Папка обновления не найдена");
  // A link inside the path is resolved; only the folder itself may not be one.
  fs::create_directory_symlink(dir.path(), dir / "parent-link");
  EXPECT_EQ(error_of(verify(dir / "parent-link" / "update")), "accepted");

  const std::string not_local = "Обновление ставится только из папки на этом компьютере";
  // On Linux these are ordinary paths that do not exist, yet the answer is not "not found": the
  // spelling of the path is judged before the folder is looked for.
  for (std::string_view text : {"\\\\server\\share\\update", "//server/share/update", "\\\\?\\UNC\\server\\share",
                                "smb://server/share", "file:///tmp/update"})
    EXPECT_EQ(error_of(verify(fs::path(text))), not_local) << text;
}

}  // namespace
}  // namespace orvane
