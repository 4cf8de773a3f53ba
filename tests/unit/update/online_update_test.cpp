/*
 * Runs the online update check and download against a scripted update site, then lays the result
 * out as a folder for an installation. Both fetch a signed description and its signature first;
 * the download goes on to the executable and holds it to the signed size and digest. Tests change
 * the build or one response, publish it again and compare the answer as text. The busy flag, the
 * game-first flag and the progress counters are global, so the fixture clears them around each
 * test. The staging tests start from a real download and pass the folder to a callback in the
 * installer's place.
 */
#include "update/online_update.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/digest.h"
#include "core/text.h"
#include "net/download_state.h"
#include "net/http_get_limited.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/update_site.h"

namespace orvane {
namespace {

using test::PublishedBuild;
using test::ScriptedResponse;
using test::UpdateSite;

constexpr std::string_view kRunning = "0.2.42";
const std::string kBase = "https://update.orvane.test/download/";

// The expected texts sit in std::string columns of the tables, and a string_view does not convert
// to std::string implicitly.
std::string text(std::string_view view) { return std::string(view); }

// The check's answer in one line: the version, "null" or the refusal text.
std::string check_answer(const Result<std::optional<std::string>>& answer) {
  // Two layers are folded into one string: a failed result gives its refusal text, an empty
  // optional gives "null", and otherwise the version comes out, as in "0.3.0".
  if (!answer) return answer.error();
  return answer->value_or("null");
}

template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "accepted" : result.error();
}

class OnlineUpdate : public testing::Test {
 protected:
  // Clears the globals before the test as well as after it. A game-first flag left set by one test
  // would stop the fetches of the next, and old progress would spoil the checks that expect a
  // total of 0.
  void SetUp() override {
    reset_shared_state();
    ctx.product = site.product();
  }
  void TearDown() override { reset_shared_state(); }

  static void reset_shared_state() {
    BUSY_FLAG = false;
    GAME_FIRST_FLAG = false;
    DOWNLOAD_PROGRESS.set(0, 0);
  }

  Result<std::optional<std::string>> check() { return run_update_check_task(ctx, kRunning); }
  Result<DownloadedUpdate> download() { return download_online_update(ctx, kRunning); }

  UpdateSite site;
  Context ctx;
  PublishedBuild build;
};

TEST(UpdateUrlRule, Table) {
  const std::string host = "update.orvane.test";
  struct Case {
    std::string url;
    bool allowed;
  };
  // The scheme, host and path must match exactly, including case, and even the default port 443
  // may not be written out. What follows the base is a single name of 1 to 64 characters: 64
  // letters pass and 65 do not. A leading dot, a slash, a space, a query, a fragment and non-ASCII
  // letters are refused.
  const Case cases[] = {
      {kBase + "orvane-kell-launcher", true},
      {kBase + "Launcher_1.2-b", true},
      {kBase + std::string(64, 'a'), true},
      {kBase + std::string(65, 'a'), false},
      {kBase, false},
      {kBase + ".hidden", false},
      {kBase + "a/b", false},
      {kBase + "launcher/", false},
      {kBase + "launcher?x=1", false},
      {kBase + "launcher#top", false},
      {kBase + "лаунчер", false},
      {kBase + "a b", false},
      {kBase + "..", false},
      {"https://UPDATE.orvane.test/download/launcher", false},
      {"https://update.orvane.test:443/download/launcher", false},
      {"http://update.orvane.test/download/launcher", false},
      {"https://update.orvane.test/Download/launcher", false},
      {"https://evil.test/download/launcher", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_update_url(host, c.url), c.allowed) << c.url;
}

TEST_F(OnlineUpdate, CheckAnswersANewerVersionAndNullForTheSameOrAnOlderOne) {
  site.publish(build);
  EXPECT_EQ(check_answer(check()), "0.3.0");
  EXPECT_EQ(site.request_count(build.file), 0u) << "the check fetches the description and its signature only";
  EXPECT_EQ(site.request_count("launcher-update.sig"), 1u);

  // The parts compare as numbers: 0.02.042 equals the running 0.2.42 in spite of its zeros, and
  // 0.2.9 is older because 9 is less than 42, although it would sort later as text.
  for (const std::string version : {"0.2.42", "0.02.042", "0.2.9"}) {
    build.version = version;
    // The site serves what was last published, so a change to `build` has no effect until it is
    // published again.
    site.publish(build);
    EXPECT_EQ(check_answer(check()), "null") << version;
  }
  build.version = "0.2.100";  // numbers, not texts
  site.publish(build);
  EXPECT_EQ(check_answer(check()), "0.2.100");
  EXPECT_FALSE(BUSY_FLAG.load());
  EXPECT_EQ(DOWNLOAD_PROGRESS.total.load(), 0u) << "the small fetches publish no progress";
}

TEST_F(OnlineUpdate, AddressesOtherThanTheDownloadBaseAndFileAreRefusedByCheckAndDownload) {
  const std::string foreign = text(download_text::foreign_address);
  const std::string described = kBase + build.file;
  // Most of these break the form of the address. "other-file" is well formed and under the right
  // base, but is not the file the description names; the capital O shows that the name is compared
  // with case.
  const std::string cases[] = {
      described + "/",
      described + "?v=2",
      described + "#x",
      "https://update.orvane.test/download/Orvane-kell-launcher",
      "https://update.orvane.test/download/other-file",
      "https://evil.test/download/" + build.file,
      "https://update.orvane.test:8443/download/" + build.file,
  };
  for (const std::string& url : cases) {
    build.url = url;
    // The odd address is published as part of the signed description. The answer is therefore the
    // address refusal and not the one for a bad signature.
    site.publish(build);
    EXPECT_EQ(check_answer(check()), foreign) << url;
    EXPECT_EQ(error_of(download()), foreign) << url;
  }
  // Without `url` (the local folder's description may omit it; an online one may not).
  const std::string without_url =
      R"({"schema":1,"product":"orvane-kell-launcher","version":"0.3.0","file":")" + build.file + R"(","size":)" +
      std::to_string(build.executable.size()) + R"(,"sha256":")" + sha256_hex(build.executable) + R"("})";
  site.publish_description(without_url);
  EXPECT_EQ(check_answer(check()), foreign);
  // Drops the closing brace and appends a null `url` with a new brace, so a null is shown to count
  // the same as a key left out.
  site.publish_description(without_url.substr(0, without_url.size() - 1) + R"(,"url":null})");
  EXPECT_EQ(check_answer(check()), foreign);
  // download() ran for each address in the loop, so a count of 0 shows that the address is judged
  // before the executable is asked for.
  EXPECT_EQ(site.request_count(build.file), 0u);
}

TEST_F(OnlineUpdate, DescriptionFailuresReachTheCheckUnchanged) {
  const std::string description = test::update_description(build, UpdateSite::host);
  struct Case {
    std::string name;
    ScriptedResponse description;
    ScriptedResponse signature;
    std::string expected;
    std::size_t signature_requests;
  };
  const std::string sig = test::sign_hex(description);
  // The first case signs other text, which gives a well-formed signature that does not fit. The
  // last column says whether the signature was asked for: 0 where fetching the description failed,
  // since the check stops there.
  const Case cases[] = {
      {"bad signature", ScriptedResponse::with_body(description), ScriptedResponse::with_body(test::sign_hex("other")),
       text(online_update_text::signature_refused), 1},
      {"description 404", ScriptedResponse::with_status(404), ScriptedResponse::with_body(sig),
       text(download_text::not_found), 0},
      {"description 500", ScriptedResponse::with_status(500), ScriptedResponse::with_body(sig),
       text(download_text::not_served), 0},
      {"description redirected",
       [] {
         // The redirect points to an address under the permitted base, so it is refused for being
         // a redirect and not for where it leads.
         ScriptedResponse moved = ScriptedResponse::with_status(302);
         moved.headers = {{"Location", kBase + "elsewhere.json"}};
         return moved;
       }(),
       ScriptedResponse::with_body(sig), text(download_text::not_served), 0},
      {"signature 404", ScriptedResponse::with_body(description), ScriptedResponse::with_status(404),
       text(download_text::not_found), 1},
      {"description of 65,537 bytes", ScriptedResponse::with_body(std::string(65'537, ' ')),
       ScriptedResponse::with_body(sig), text(download_text::too_large), 0},
      {"signature of 65,537 bytes", ScriptedResponse::with_body(description),
       ScriptedResponse::with_body(std::string(65'537, 'a')), text(download_text::too_large), 1},
  };
  // The site's request count keeps growing over the cases, so the expected number is summed as
  // well: 1, 1, 1, 1, 2, 2, 3.
  std::size_t signature_requests = 0;
  for (const Case& c : cases) {
    site.serve("launcher-update.json", c.description);
    site.serve("launcher-update.sig", c.signature);
    EXPECT_EQ(check_answer(check()), c.expected) << c.name;
    signature_requests += c.signature_requests;
    EXPECT_EQ(site.request_count("launcher-update.sig"), signature_requests) << c.name;
  }
  EXPECT_EQ(site.request_count("elsewhere.json"), 0u) << "a redirect is never followed";

  // A description of exactly 65,536 bytes is read (and then judged by its content).
  const std::string padded = description + std::string(65'536 - description.size(), ' ');
  site.publish_description(padded);
  EXPECT_EQ(check_answer(check()), "0.3.0");
}

TEST_F(OnlineUpdate, UntrustedAndWrongHostCertificatesAreNoConnection) {
  site.publish(build);
  // Changes only what the client trusts; the site and its published build stay the same. A
  // certificate failure has no text of its own and reads as a failed connection.
  ctx.product = site.product_trusting_another_authority();
  EXPECT_EQ(check_answer(check()), text(download_text::no_connection));

  UpdateSite wrong_host("other.orvane.test");
  wrong_host.publish(build);
  ctx.product = wrong_host.product();
  EXPECT_EQ(check_answer(check()), text(download_text::no_connection));
  EXPECT_EQ(error_of(download()), text(download_text::no_connection));
}

TEST_F(OnlineUpdate, TheExecutableMustMatchTheSignedSizeAndDigest) {
  site.publish(build);
  ASSERT_TRUE(download()) << download().error();
  EXPECT_EQ(download()->executable, build.executable);
  EXPECT_EQ(download()->accepted.url, kBase + build.file);

  const std::string exe = build.executable;
  // A short body is within the size limit, so it is caught by the comparison with the signed
  // values and reads as a mismatch. A body over the signed size is refused as too large instead.
  site.serve(build.file, ScriptedResponse::with_body(exe.substr(0, exe.size() - 1)));
  EXPECT_EQ(error_of(download()), text(online_update_text::mismatch)) << "one byte short";
  site.serve(build.file, ScriptedResponse::with_body(exe + "x"));
  EXPECT_EQ(error_of(download()), text(download_text::too_large)) << "one byte long, announced";
  ScriptedResponse unannounced = ScriptedResponse::with_body(exe + "x");
  // A chunked response carries no Content-Length, so the extra byte can be noticed only by
  // counting what arrives.
  unannounced.framing = ScriptedResponse::Framing::chunked;
  site.serve(build.file, unannounced);
  EXPECT_EQ(error_of(download()), text(download_text::too_large)) << "one byte long, not announced";
  std::string changed = exe;
  // The length stays as signed, which leaves the digest as the only thing that can tell the two
  // apart.
  changed[0] ^= 1;
  site.serve(build.file, ScriptedResponse::with_body(changed));
  EXPECT_EQ(error_of(download()), text(online_update_text::mismatch)) << "same size, one byte changed";

  // Publishing again also puts the intact executable back in place of the changed one. The digest
  // is the same number in capital hex letters, so the comparison has to ignore case.
  build.sha256 = ascii_upper(sha256_hex(exe));
  site.publish(build);
  EXPECT_TRUE(download()) << "an upper-case digest matches";

  site.serve(build.file, ScriptedResponse::with_status(404));
  EXPECT_EQ(error_of(download()), text(download_text::not_found));
  site.serve(build.file, ScriptedResponse::with_status(500));
  EXPECT_EQ(error_of(download()), text(download_text::not_served));
}

TEST_F(OnlineUpdate, ALargeExecutablePublishesProgressAndASmallOneDoesNot) {
  // The small build has to come first: the counters are not cleared between the two downloads, and
  // the larger one leaves a total of 200,000 behind.
  build.executable = std::string(65'536, 's');
  site.publish(build);
  ASSERT_TRUE(download());
  EXPECT_EQ(DOWNLOAD_PROGRESS.total.load(), 0u);

  build.executable = std::string(200'000, 'L');
  site.publish(build);
  ASSERT_TRUE(download());
  EXPECT_EQ(DOWNLOAD_PROGRESS.total.load(), 200'000u);
  EXPECT_EQ(DOWNLOAD_PROGRESS.received.load(), 200'000u);
  // The progress is a percentage: 200,000 of 200,000 bytes gives 100.
  EXPECT_EQ(update_online_progress(), 100u);
}

TEST_F(OnlineUpdate, GameFirstStopsTheDescriptionFetchesAndARunningDownload) {
  site.publish(build);
  GAME_FIRST_FLAG = true;
  EXPECT_EQ(check_answer(check()), text(download_text::game_first)) << "the description fetch stops too";
  EXPECT_EQ(error_of(download()), text(download_text::game_first));

  // Set while the executable arrives: the download stops at its next chunk.
  GAME_FIRST_FLAG = false;
  build.executable = std::string(100'000, 'L');
  site.publish(build);
  // 100,000 bytes in pieces of 10,000 make ten chunks. The callback raises the flag at index 2,
  // with most of the body still to come, so a download that looked at the flag only at its start
  // would run to the end.
  ScriptedResponse slow = ScriptedResponse::with_body(build.executable, 10'000);
  slow.between_chunks = [](std::size_t index) {
    if (index == 2) GAME_FIRST_FLAG = true;
  };
  // Must follow publish(), which puts up the plain response for the same file name.
  site.serve(build.file, slow);
  EXPECT_EQ(error_of(download()), text(download_text::game_first));
  EXPECT_LT(DOWNLOAD_PROGRESS.received.load(), 100'000u);
}

class Staging : public OnlineUpdate {
 protected:
  // Throws on a failed download because gtest's ASSERT macros work only in functions returning
  // void. gtest reports the exception as a failure of the test.
  DownloadedUpdate downloaded() {
    site.publish(build);
    auto update = download();
    if (!update) throw std::runtime_error(update.error());
    return *update;
  }
  // The name comes from the given time, so repeated calls yield the same path,
  // updates/online-1700000000, and a test can look for the folder after the installation.
  fs::path folder() const { return staging_folder(dir.path() / "updates", 1'700'000'000); }

  test::TempDir dir;
};

TEST_F(Staging, LaysOutAnUpdateFolderThatVerifiesAndRemovesItAfterwards) {
  const DownloadedUpdate update = downloaded();
  EXPECT_EQ(folder().filename(), "online-1700000000");
  dir.write("updates/online-1700000000/leftover", "from an ended process");

  // The checks sit inside the callback because the staged folder exists only while it runs. For
  // the same reason it returns the executable's bytes and not a path to them.
  const StagedInstall<std::string> install = [&](const fs::path& staged) -> Result<std::string> {
    EXPECT_EQ(staged, folder());
    EXPECT_FALSE(fs::exists(staged / "leftover")) << "a left-over folder of the same name is replaced";
    // The files take the names of a local update folder, but their bytes are those that were
    // downloaded. The signature covers these exact bytes, so writing the JSON out anew could break
    // it.
    EXPECT_EQ(test::read_file(staged / "orvane-update.json"), update.online.description);
    EXPECT_EQ(test::read_file(staged / "orvane-update.sig"), update.online.signature);
    const auto verified = verify_update_folder(test::test_public_key(), staged, kRunning);
    if (!verified) return fail(verified.error());
    return test::read_file(verified->executable);
  };
  const auto installed = install_staged(folder(), update, install);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, build.executable);
  EXPECT_FALSE(fs::exists(folder()));
  // Only the staged folder is removed; its parent, which may hold other things, stays.
  EXPECT_TRUE(fs::exists(dir / "updates"));
}

TEST_F(Staging, IsRemovedAfterARefusalOrAnExceptionOfTheInstallation) {
  const DownloadedUpdate update = downloaded();
  const StagedInstall<int> refuse = [](const fs::path&) -> Result<int> { return fail("refused"); };
  EXPECT_EQ(error_of(install_staged(folder(), update, refuse)), "refused");
  EXPECT_FALSE(fs::exists(folder()));

  // The exception must reach the caller unchanged, and the folder has to be gone all the same, so
  // the removal cannot depend on a normal return.
  const StagedInstall<int> throws = [](const fs::path&) -> Result<int> { throw std::runtime_error("boom"); };
  EXPECT_THROW((void)install_staged(folder(), update, throws), std::runtime_error);
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Staging, AnUnwritableUpdatesFolderIsRefusedBeforeAnyInstallation) {
  const DownloadedUpdate update = downloaded();
  // A regular file now has the name of the parent folder, so the staging folder cannot be created
  // below it.
  dir.write("updates", "a file where the folder should be");
  bool installed = false;
  const StagedInstall<int> install = [&](const fs::path&) -> Result<int> {
    installed = true;
    return 1;
  };
  EXPECT_EQ(error_of(install_staged(folder(), update, install)), text(online_update_text::no_data_access));
  // The flag is set by the callback alone, so false shows that nothing was handed to an
  // installation.
  EXPECT_FALSE(installed);
  EXPECT_EQ(test::read_file(dir / "updates"), "a file where the folder should be");
}

}  // namespace
}  // namespace orvane
