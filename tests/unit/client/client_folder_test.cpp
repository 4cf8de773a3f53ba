/*
 * Checks how a game client is recognised, from a version found in raw bytes up to the state
 * reported for the remembered folder. Inspecting a folder describes what is there, so a wrong
 * version is a result and not an error, while resolving the executable for a launch turns the same
 * finding into a refusal. Detection inspects a picked folder and saves it if compatible, and the
 * state is later read back through that saved file. Tests that touch the disk build their own
 * ClientEnv, and steps inside one test often depend on the files left by the step before.
 */
#include "client/client_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "client/file_version.h"
#include "client/saved_client.h"
#include "client_env.h"
#include "core/files.h"
#include "core/folders.h"
#include "fixtures/pe_writer.h"
#include "support/unprivileged.h"
#include "support/client_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::ClientEnv;
using test::ClientLayout;
using test::write_bytes;
using test::write_client_folder;

// Marks the place after which the version search looks for the signature of the fixed version
// block; the decoy executable below uses it too.
const std::string kKey = test::version_key_utf16();

struct VersionCase {
  std::string name;
  std::string bytes;
  std::optional<FileVersion> expected;
};
// GoogleTest finds this overload through the type's namespace. Without it a failure would print
// the raw bytes of the case.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class FileVersionSearch : public testing::TestWithParam<VersionCase> {};

// Works on plain bytes, so the window and end-of-file rules can be tested without building an
// executable.
TEST_P(FileVersionSearch, FindsTheVersionOfTheFirstKeyWithItsSignature) {
  EXPECT_EQ(find_file_version(GetParam().bytes), GetParam().expected);
}

// The 16 bytes needed are the signature (4), the structure version (4) and two 4-byte version
// words; with 15 the last word is cut short. In the window cases 60 + 4 = 64 just fits and 61 + 4
// = 65 does not. Case names become part of the test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Bytes, FileVersionSearch,
    testing::Values(
        VersionCase{"Empty", "", std::nullopt},
        VersionCase{"SignatureWithoutKey", test::fixed_file_info({3, 3, 5, 12340}), std::nullopt},
        VersionCase{"KeyRightBeforeFixedInfo", kKey + test::fixed_file_info({3, 3, 5, 12340}), FileVersion{3, 3, 5, 12340}},
        // The window holds 64 bytes after the key: a signature at 60..63 is inside it...
        VersionCase{"SignatureEndsAtWindowEnd", kKey + std::string(60, '\0') + test::fixed_file_info({9, 9, 9, 9}),
                    FileVersion{9, 9, 9, 9}},
        // ...one starting at 61 sticks out, so the second key's version counts.
        VersionCase{"KeyFoundASecondTime",
                    kKey + std::string(61, '\0') + test::fixed_file_info({9, 9, 9, 9}) + kKey +
                        test::fixed_file_info({3, 3, 5, 12341}),
                    FileVersion{3, 3, 5, 12341}},
        // The two version words must lie wholly inside the file: 16 bytes from the signature on.
        VersionCase{"SixteenBytesFromSignatureToEnd", kKey + test::fixed_file_info({3, 3, 5, 12340}).substr(0, 16),
                    FileVersion{3, 3, 5, 12340}},
        VersionCase{"SignatureTooCloseToTheEnd", kKey + test::fixed_file_info({3, 3, 5, 12340}).substr(0, 15),
                    std::nullopt},
        VersionCase{"KeyAtTheVeryEnd", std::string(8, 'x') + kKey, std::nullopt}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(FindBytes, NeedleRules) {
  EXPECT_EQ(find_bytes("abcabc", "ca"), 2u);
  // Unlike std::string::find, which reports an empty needle at 0, this search finds nothing.
  EXPECT_EQ(find_bytes("abc", ""), std::nullopt);
  EXPECT_EQ(find_bytes("ab", "abc"), std::nullopt);
  EXPECT_EQ(find_bytes("abc", "abc"), 0u);
}

// The same four numbers serve to build the executable and, joined by dots, as the version text
// expected back.
struct ExeCase {
  std::string name;
  test::Version4 version;
  std::string expected_version;
  bool compatible;
};
void PrintTo(const ExeCase& c, std::ostream* out) { *out << c.name; }

class ClientVersion : public testing::TestWithParam<ExeCase> {};

// An incompatible client is still inspected successfully; the verdict lies in the compatible flag,
// with no hint beside it.
TEST_P(ClientVersion, OnlyBuild12340Of335IsCompatible) {
  ClientEnv env;
  write_client_folder(env.client, {.version = GetParam().version});
  auto info = inspect_client_folder(env.client.string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->exe, "Wow.exe");
  EXPECT_EQ(info->version, GetParam().expected_version);
  // The build is the fourth number of the version, 12340 in 3.3.5.12340.
  EXPECT_EQ(info->build, GetParam().version[3]);
  EXPECT_EQ(info->compatible, GetParam().compatible);
  EXPECT_EQ(info->hint, std::nullopt);
}

// Each refused case differs from the accepted one in a single number, so neither the build nor the
// 3.3.5 part is enough alone.
INSTANTIATE_TEST_SUITE_P(Pe, ClientVersion,
                         testing::Values(ExeCase{"V335_12340", {3, 3, 5, 12340}, "3.3.5.12340", true},
                                         ExeCase{"V335_12341", {3, 3, 5, 12341}, "3.3.5.12341", false},
                                         ExeCase{"V330_12340", {3, 3, 0, 12340}, "3.3.0.12340", false}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(InspectClient, DecoyKeyInTheDataSectionIsPassedOver) {
  ClientEnv env;
  std::string decoy = kKey + std::string(61, '\0') + test::fixed_file_info({1, 2, 3, 4});
  write_bytes(env.client / "Wow.exe", test::write_pe({test::kClientVersion, decoy}));
  auto info = inspect_client_folder(env.client.string());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "3.3.5.12340");
  EXPECT_TRUE(info->compatible);
}

// A missing version resource is no error: the executable is still named, while version and build
// stay empty and the client counts as incompatible.
TEST(InspectClient, ExecutableWithoutVersionResource) {
  ClientEnv env;
  write_client_folder(env.client, {.version = std::nullopt});
  auto info = inspect_client_folder(env.client.string());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->exe, "Wow.exe");
  EXPECT_EQ(info->version, std::nullopt);
  EXPECT_EQ(info->build, std::nullopt);
  EXPECT_FALSE(info->compatible);
}

// The name is matched without regard to case but reported as it stands on disk, since a
// case-sensitive file system opens no other spelling.
TEST(InspectClient, UpperCaseNameIsRecognisedAndReportedAsListed) {
  ClientEnv env;
  write_client_folder(env.client, {.exe_name = "WOW.EXE"});
  auto info = inspect_client_folder(env.client.string());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->exe, "WOW.EXE");
  EXPECT_TRUE(info->compatible);
}

TEST(InspectClient, FolderNamedLikeTheExecutableIsPassedOver) {
  ClientEnv env;
  fs::create_directories(env.client / "WOW.EXE");  // sorts before the real one
  write_client_folder(env.client, {.exe_name = "wow.exe"});
  auto info = inspect_client_folder(env.client.string());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->exe, "wow.exe");
  EXPECT_TRUE(info->compatible);

  // With just the folder of that name left, no executable is reported, and the folder does not
  // count as a hint either.
  fs::remove(env.client / "wow.exe");
  info = inspect_client_folder(env.client.string());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->exe, std::nullopt);
  EXPECT_EQ(info->hint, std::nullopt);
}

// Two spellings side by side: the version check reads the very file the launch starts.
TEST(InspectClient, OneExecutableForTheVersionCheckAndTheLaunch) {
  // The extra file holds build 12341 and Wow.exe the supported one, so picking the wrong file
  // would show in the compatible flag. Each spelling gets a fresh environment, or files from an
  // earlier round would remain. The two files stay apart only on a case-sensitive file system.
  for (const char* other : {"WOW.EXE", "wow.exe", "Wow.EXE"}) {
    SCOPED_TRACE(other);
    ClientEnv env;
    write_client_folder(env.client);
    write_bytes(env.client / other, test::pe_with_version({3, 3, 5, 12341}));
    auto info = inspect_client_folder(env.client.string());
    ASSERT_TRUE(info);
    auto launched = resolve_client_exe(env.client);
    ASSERT_TRUE(launched) << launched.error();
    // Inspection and launch choose a file separately here, so their names are compared directly.
    EXPECT_EQ(info->exe, launched->exe.filename().string());
    EXPECT_TRUE(info->compatible);
  }
}

TEST(InspectClient, ExecutableSizeLimitIs64MiB) {
  ClientEnv env;
  fs::path exe = write_client_folder(env.client) / "Wow.exe";
  // Exactly the limit is still read; the version resource lies in the original part, before the
  // added tail.
  fs::resize_file(exe, kMaxClientExeSize);  // sparse tail after the resource
  auto info = inspect_client_folder(env.client.string());
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->compatible);

  // One byte more and the version is not read, but the executable is still named.
  fs::resize_file(exe, kMaxClientExeSize + 1);
  info = inspect_client_folder(env.client.string());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->exe, "Wow.exe");
  EXPECT_EQ(info->version, std::nullopt);
  EXPECT_FALSE(info->compatible);
}

// The listed file creates Data, which holds no executable itself. The hint tells that the pick was
// a folder inside a client.
TEST(InspectClient, DataFolderPickedHintsSubfolder) {
  ClientEnv env;
  write_client_folder(env.client, {.files = {{"Data/ruRU/realmlist.wtf", "set realmlist x\n"}}});
  auto info = inspect_client_folder((env.client / "Data").string());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->exe, std::nullopt);
  EXPECT_EQ(info->hint, "subfolder");
}

// Here the pick is one level too high: the client lies directly below it.
TEST(InspectClient, ParentPickedHintsNested) {
  ClientEnv env;
  write_client_folder(env.client);
  auto info = inspect_client_folder(env.client.parent_path().string());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->hint, "nested");
}

// Entries are counted in name order, not in the order the disk returns them, which is what makes
// the client's place predictable.
TEST(InspectClient, NestedWalkStopsAfter200Entries) {
  ClientEnv env;
  fs::path picked = env.root / "Picked";
  // Makes a000 to a198, 199 folders that all sort before "zz-client".
  for (int i = 0; i < 199; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "a%03d", i);
    fs::create_directories(picked / name);
  }
  write_client_folder(picked / "zz-client");  // the 200th entry
  auto info = inspect_client_folder(picked.string());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->hint, "nested");

  // "a199" also sorts before the client and pushes it past the limit, so the hint disappears
  // though the client is still there.
  fs::create_directories(picked / "a199");  // now the client is the 201st
  info = inspect_client_folder(picked.string());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->hint, std::nullopt);
}

TEST(InspectClient, FolderFailures) {
  ClientEnv env;
  EXPECT_EQ(inspect_client_folder((env.root / "missing").string()).error(), "folder not found");
  // A saved folder later replaced by a file of its name is no folder, whatever its rights.
  write_bytes(env.root / "plain-file", "x");
  EXPECT_EQ(inspect_client_folder((env.root / "plain-file").string()).error(), "not a folder");
  // A folder the player may not list is told by its rights (for a user the mode bits bind).
  fs::create_directories(env.root / "locked");
  // Mode 0311 lets the owner enter the folder but not list it. The rights are put back before
  // returning so that the temporary folder can be cleared. An unexpected success comes back as
  // "inspected", which the comparison then shows.
  auto locked = [&] {
    fs::permissions(env.root / "locked", fs::perms(0311));
    auto info = inspect_client_folder((env.root / "locked").string());
    fs::permissions(env.root / "locked", fs::perms(0755));
    return info ? std::string("inspected") : info.error();
  };
  EXPECT_EQ(test::run_unprivileged(env.root, locked), "folder not readable");
}

// The launch gate gives each refusal its own message, and the accepted folder comes first so that
// the later cases vary something known to work.
TEST(ResolveClientExe, GateChecks) {
  ClientEnv env;
  write_client_folder(env.client, {.exe_name = "WOW.EXE"});
  auto ok = resolve_client_exe(env.client);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->folder, env.client);
  EXPECT_EQ(ok->exe, env.client / "WOW.EXE");

  fs::path linked = env.root / "linked";
  fs::create_directory_symlink(env.client, linked);
  // The link leads to the folder accepted above, so it is the link itself that is refused.
  EXPECT_EQ(resolve_client_exe(linked).error(), "client folder is a link");
  EXPECT_EQ(resolve_client_exe(env.root / "gone").error(), "file not found");

  fs::path other = write_client_folder(env.root / "other", {.version = test::Version4{3, 3, 5, 12341}});
  EXPECT_EQ(resolve_client_exe(other).error(), "unsupported client version 3.3.5.12341");
  fs::path unknown = write_client_folder(env.root / "unknown", {.version = std::nullopt});
  // An executable without a version is refused like a wrong one, with the word "unknown" in place
  // of the number.
  EXPECT_EQ(resolve_client_exe(unknown).error(), "unsupported client version unknown");
  fs::path empty = env.root / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(resolve_client_exe(empty).error(), "Wow.exe not found");

  fs::path exe_link = env.root / "exe-link";
  fs::create_directories(exe_link);
  // The folder is real this time and only the executable is a link, again to a file that passed.
  fs::create_symlink(env.client / "WOW.EXE", exe_link / "Wow.exe");
  EXPECT_EQ(resolve_client_exe(exe_link).error(), "Wow.exe is a link");
}

TEST(PathsDiffer, ComparesComponentsExactly) {
  EXPECT_FALSE(paths_differ(std::nullopt, std::nullopt));
  EXPECT_TRUE(paths_differ(fs::path("/a"), std::nullopt));
  // Paths are compared by component, so a doubled slash makes no difference, while letter case
  // does.
  EXPECT_FALSE(paths_differ(fs::path("/a//b"), fs::path("/a/b")));
  EXPECT_TRUE(paths_differ(fs::path("/a/B"), fs::path("/a/b")));
}

TEST(DetectClient, RemembersOnlyACompatibleClient) {
  ClientEnv env;
  write_client_folder(env.client);
  // The trailing "." must not reach the saved file, whose text is compared below with the plain
  // path.
  auto info = detect_client(env.ctx, (env.client / "." ).string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->compatible);
  EXPECT_EQ(test::read_file(env.config / "client.json"), "{\"folder\":\"" + env.client.string() + "\"}");

  fs::path other = write_client_folder(env.root / "Other", {.version = test::Version4{3, 3, 0, 12340}});
  info = detect_client(env.ctx, other.string());
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->compatible);
  // The incompatible folder was reported but not saved, so the earlier client is still the
  // remembered one.
  EXPECT_EQ(verified_client_folder(env.ctx), env.client.string());

  EXPECT_EQ(detect_client(env.ctx, (env.root / "nowhere").string()).error(), "folder not found");
}

TEST(DetectClient, ConfigFolderFailures) {
  ClientEnv env;
  write_client_folder(env.client);
  env.ctx.folders.config_dir.reset();
  EXPECT_EQ(detect_client(env.ctx, env.client.string()).error(), "config dir unavailable");

  // A regular file takes the place of the parent folder, so the configuration folder cannot be
  // created. The client is a good one, which leaves the saving as the cause.
  env.ctx.folders.config_dir = env.root / "blocker" / "config";
  write_bytes(env.root / "blocker", "a file where the folder should be");
  EXPECT_EQ(detect_client(env.ctx, env.client.string()).error(), "config dir unavailable");
}

// The steps build on each other: nothing saved, a client without a realmlist, one with it, and
// finally a folder that is gone.
TEST(ClientState, Shapes) {
  ClientEnv env;
  auto state = client_state(env.ctx);
  ASSERT_TRUE(state);
  // Comparing the text pins the order of keys and shows that absent values are written as null,
  // not left out.
  EXPECT_EQ(client_state_to_json(*state).dump(),
            R"({"folder":null,"info":null,"realmlist":null,"realmlist_file":null,"error":null})");

  write_client_folder(env.client);
  ASSERT_TRUE(detect_client(env.ctx, env.client.string()));
  state = client_state(env.ctx);
  EXPECT_TRUE(state->info && state->info->compatible);
  // A missing realmlist is told in the error field next to valid client information; the call
  // itself succeeds.
  EXPECT_EQ(state->error, "realmlist.wtf not found");

  // The quotes and the line ending are dropped from the reported address, while its capital letter
  // is kept.
  write_bytes(env.client / "Data" / "ruRU" / "realmlist.wtf", "set realmlist \"Logon.Example.org\"\r\n");
  state = client_state(env.ctx);
  EXPECT_EQ(client_state_to_json(*state).dump(),
            R"({"folder":")" + env.client.string() +
                R"(","info":{"exe":"Wow.exe","version":"3.3.5.12340","build":12340,"compatible":true,"hint":null},"realmlist":"Logon.Example.org","realmlist_file":")" +
                (env.client / "Data/ruRU/realmlist.wtf").string() + R"(","error":null})");

  fs::remove_all(env.client);
  state = client_state(env.ctx);
  // A vanished folder stays remembered, so the state can still name it beside the error.
  EXPECT_EQ(state->folder, env.client.string());
  EXPECT_FALSE(state->info);
  EXPECT_EQ(state->error, "file not found");

  env.ctx.folders.config_dir.reset();
  // Without a configuration folder there is no state to describe, so here the call itself fails.
  EXPECT_EQ(client_state(env.ctx).error(), "config dir unavailable");
}

}  // namespace
}  // namespace orvane
