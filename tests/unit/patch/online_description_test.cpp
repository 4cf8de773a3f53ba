/*
 * Follows a published patch description from its address to a usable manifest. The rule tests sign
 * a description with the test key and pass it straight to verify_remote_manifest, so each refusal
 * can be pinned to one changed detail. The fetch tests put the same kind of description on a
 * PatchSite and run the whole path: get the description, get its signature, then verify.
 * PatchDiagnostics records how far that path went and the last HTTP status, and the tests check
 * both along with the error text.
 */
#include "patch/online_description.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/json.h"
#include "net/download_state.h"
#include "net/http_get_limited.h"
#include "support/forged_signatures.h"
#include "support/patch_fixtures.h"
#include "support/patch_site.h"
#include "support/signing.h"

namespace orvane {
namespace {

using test::PatchSite;
using test::RemoteArchive;
using test::ScriptedResponse;

// URL cases are built from this folder. Cases that vary the scheme, host, port or path spell out
// the whole address instead.
const std::string kBase = "https://patch.orvane.test/patch/client/";

std::string text(std::string_view view) { return std::string(view); }

// One plain archive and one in a locale folder, in this order. The rule table edits entries by
// index and expects the second to be the locale one.
const std::vector<RemoteArchive> kArchives = {
    {"patch-A.MPQ", test::archive_bytes(300, 'a')},
    {"ruRU/patch-ruRU-B.MPQ", test::archive_bytes(200, 'b')},
};

TEST(PatchUrlRule, AcceptsOnlyTheFolderItsFilesAndArchiveNames) {
  // The address is compared as text, without normalizing: other case in the host or path, an
  // explicit port 443, a query or a `..` that leads back to the same folder are each refused,
  // though some of them would reach the same file. A locale archive may be named with or without
  // its folder.
  const std::pair<std::string, bool> cases[] = {
      {kBase + "client-patch.json", true},
      {kBase + "client-patch.sig", true},
      {kBase + "patch-A.MPQ", true},
      {kBase + "patch-ruRU-B.MPQ", true},  // through the locale ruRU
      {kBase + "patch-zhTW-Z.MPQ", true},
      {kBase + "ruRU/patch-ruRU-B.MPQ", true},
      {kBase + "PATCH-ruRU-B.MPQ", false},
      {kBase + "patch-ruRU-B.MPQ?x=1", false},
      {kBase + "patch-xxXX-B.MPQ", false},
      {kBase + "patch-a.MPQ", false},
      {kBase + "client-patch.json.bak", false},
      {kBase, false},
      {"https://patch.orvane.test/Patch/client/patch-A.MPQ", false},
      {"https://PATCH.orvane.test/patch/client/patch-A.MPQ", false},
      {"http://patch.orvane.test/patch/client/patch-A.MPQ", false},
      {"https://patch.orvane.test:443/patch/client/patch-A.MPQ", false},
      {"https://patch.orvane.test/patch/patch-A.MPQ", false},
      {"https://patch.orvane.test/patch/client/../client/patch-A.MPQ", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_allowed_patch_url(PatchSite::host, url), allowed) << url;
}

// A correctly signed description changed by `change` before signing.
struct DescriptionCase {
  const char* what;
  std::function<void(Json&)> change;
  std::string_view expected;  // empty: accepted
};

// Signs exactly the text it passes on, so the signature holds even for a broken description and
// the refusal must come from the checks behind it.
Result<RemoteManifest> signed_check(const std::string& description) {
  return verify_remote_manifest(test::test_public_key(), description, test::sign_hex(description));
}

// The defaults make an entry that passes the checks apart from its name, so a case shows just the
// detail it sets.
Json file_of(std::string name, std::uint64_t size = 10, std::string sha = std::string(64, 'a')) {
  return Json{{"name", std::move(name)}, {"size", size}, {"sha256", std::move(sha)}, {"version", "1"}};
}

TEST(RemoteDescriptionRules, Table) {
  using namespace remote_patch_text;
  // Names run from `patch-A.MPQ` up: 16 files end at P and 17 at Q. They stay distinct and within
  // A to Z, so the 17-file case fails by its count and not by a name.
  const auto files_of = [](std::size_t count) {
    Json files = Json::array();
    for (std::size_t i = 0; i < count; ++i) files.push_back(file_of(std::string("patch-") + char('A' + i) + ".MPQ"));
    return files;
  };
  // The expected text tells which kind of check refused. Wrong types, missing keys and bad file
  // sizes or digests are damage; an unknown schema or product, a bad description version or a bad
  // file count is unsupported; build and file names have their own texts. The size limit is 256
  // MiB, that is 256 * 1024 * 1024 = 268435456, inclusive. The schema 4294967297 is 2^32 + 1 and
  // would become the valid 1 if cut to 32 bits, so the range must be checked before narrowing.
  const DescriptionCase cases[] = {
      {"as published", [](Json&) {}, ""},
      {"unknown keys skipped", [](Json& d) { d["comment"] = "x"; d["files"][0]["note"] = 1; }, ""},
      {"digest in capitals", [](Json& d) { d["files"][0]["sha256"] = std::string(64, 'F'); }, ""},
      {"16 files", [&](Json& d) { d["files"] = files_of(16); }, ""},
      {"256 MiB", [](Json& d) { d["files"][0]["size"] = 268'435'456; }, ""},
      {"realm product", [](Json& d) { d["product"] = "orvane-kell-realm"; }, unsupported},
      {"schema 2", [](Json& d) { d["schema"] = 2; }, unsupported},
      {"no files", [](Json& d) { d["files"] = Json::array(); }, unsupported},
      {"17 files", [&](Json& d) { d["files"] = files_of(17); }, unsupported},
      {"empty version", [](Json& d) { d["version"] = ""; }, unsupported},
      {"33-character version", [](Json& d) { d["version"] = std::string(33, '1'); }, unsupported},
      {"version with a blank", [](Json& d) { d["version"] = "1 0"; }, unsupported},
      {"build 12341", [](Json& d) { d["build"] = 12341; }, wrong_build},
      {"two patch-A.MPQ", [](Json& d) { d["files"][1] = file_of("patch-A.MPQ"); }, foreign_file},
      {"small letter", [](Json& d) { d["files"][0]["name"] = "patch-a.MPQ"; }, foreign_file},
      {"Data folder", [](Json& d) { d["files"][0]["name"] = "Data/patch-A.MPQ"; }, foreign_file},
      {"parent folder", [](Json& d) { d["files"][0]["name"] = "../patch-A.MPQ"; }, foreign_file},
      {"unknown locale", [](Json& d) { d["files"][0]["name"] = "xxXX/patch-xxXX-A.MPQ"; }, foreign_file},
      {"locale mismatch", [](Json& d) { d["files"][1]["name"] = "ruRU/patch-deDE-B.MPQ"; }, foreign_file},
      {"size 0", [](Json& d) { d["files"][0]["size"] = 0; }, damaged},
      {"size 256 MiB + 1", [](Json& d) { d["files"][0]["size"] = 268'435'457; }, damaged},
      {"negative size", [](Json& d) { d["files"][0]["size"] = -1; }, damaged},
      {"fractional size", [](Json& d) { d["files"][0]["size"] = 1.5; }, damaged},
      {"63 digits", [](Json& d) { d["files"][0]["sha256"] = std::string(63, 'a'); }, damaged},
      {"letter g", [](Json& d) { d["files"][0]["sha256"] = std::string(63, 'a') + "g"; }, damaged},
      {"file version empty", [](Json& d) { d["files"][0]["version"] = ""; }, damaged},
      {"missing sha256", [](Json& d) { d["files"][0].erase("sha256"); }, damaged},
      {"missing product", [](Json& d) { d.erase("product"); }, damaged},
      {"build as text", [](Json& d) { d["build"] = "12340"; }, damaged},
      {"schema above u32", [](Json& d) { d["schema"] = 4294967297ULL; }, damaged},
      // The first broken entry decides, and within an entry the name comes first.
      {"bad size before bad name", [](Json& d) { d["files"][0]["size"] = 0; d["files"][1]["name"] = "x"; }, damaged},
      {"bad name before bad size", [](Json& d) { d["files"][0]["name"] = "x"; d["files"][0]["size"] = 0; }, foreign_file},
      {"build checked before names", [](Json& d) { d["build"] = 1; d["files"][0]["name"] = "x"; }, wrong_build},
  };
  for (const DescriptionCase& c : cases) {
    // Built anew for each case, so one change can't leak into the next.
    Json description = test::remote_description(kArchives);
    c.change(description);
    // Signing comes after the change. Signed earlier, the altered cases would be refused for their
    // signature and would show nothing about the rules.
    const auto checked = signed_check(to_compact(description));
    EXPECT_EQ(test::error_of(checked), c.expected.empty() ? "<ok>" : text(c.expected)) << c.what;
  }
}

TEST(RemoteDescriptionRules, ReadingFormsAndDamage) {
  using remote_patch_text::damaged;
  const std::string sha(64, 'a');
  const std::string file = R"({"name":"patch-A.MPQ","size":10,"sha256":")" + sha + R"(","version":"1"})";
  const std::string file_array = R"(["patch-A.MPQ",10,")" + sha + R"(","1"])";
  // A description may be an object or an array whose values stand in field order; in the array
  // form a missing last value is damage, both at the top and in a file entry. Blanks and line ends
  // after the closing brace are fine, other text is not. A repeated `files` key is refused even
  // when both values are equal, and so is the byte 0xff, which can't occur in UTF-8.
  const std::pair<std::string, std::string_view> cases[] = {
      {R"([1,"orvane-kell-client-patch",12340,"1.0",[)" + file_array + "]]", ""},
      {R"({"schema":1,"product":"orvane-kell-client-patch","build":12340,"version":"1.0","files":[)" + file + "]}  \n", ""},
      {R"([1,"orvane-kell-client-patch",12340,"1.0"])", damaged},
      {R"([1,"orvane-kell-client-patch",12340,"1.0",[["patch-A.MPQ",10,")" + sha + R"("]]])", damaged},
      {R"({"schema":1,"product":"orvane-kell-client-patch","build":12340,"version":"1.0","files":[)" + file +
           R"(],"files":[)" + file + "]}",
       damaged},
      {R"({"schema":1,"product":"orvane-kell-client-patch","build":12340,"version":"1.0","files":[)" + file + "]} x",
       damaged},
      {"{\"schema\":1,\"product\":\"orvane-kell-client-patch\xff\",\"build\":12340,\"version\":\"1.0\",\"files\":[" +
           file + "]}",
       damaged},
  };
  for (const auto& [description, expected] : cases)
    EXPECT_EQ(test::error_of(signed_check(description)), expected.empty() ? "<ok>" : text(expected)) << description;

  const auto read = signed_check(R"([1,"orvane-kell-client-patch",12340,"1.0",[)" + file_array + "]]");
  ASSERT_TRUE(read);
  // Compares whole manifests, so two values read into each other's fields would show here, which a
  // plain acceptance check would miss.
  EXPECT_EQ(*read, (RemoteManifest{1, "orvane-kell-client-patch", 12340, "1.0", {{"patch-A.MPQ", 10, sha, "1"}}}));
}

TEST(RemoteDescriptionRules, SignatureIsCheckedBeforeTheContent) {
  const std::string description = to_compact(test::remote_description(kArchives));
  std::string flipped = description;
  // Offset 4 is the final 0 of 12340. With valid signing this content would be refused for its
  // build, so getting the signature text instead shows that the signature is checked first.
  flipped[description.find("12340") + 4] = '1';  // now build 12341, but no longer the signed bytes
  const std::string refused(remote_patch_text::signature_refused);
  const auto key = test::test_public_key();
  EXPECT_EQ(test::error_of(verify_remote_manifest(key, flipped, test::sign_hex(description))), refused);
  // Text that can't be parsed still gets the signature refusal and not the damage text: unsigned
  // bytes must not decide the answer.
  EXPECT_EQ(test::error_of(verify_remote_manifest(key, "not json", test::sign_hex(description))), refused);
  EXPECT_EQ(test::error_of(verify_remote_manifest(key, description, "zz")), refused);
  // The untouched pair passes, so the refusals above come from the altered parts and not from a
  // key that refuses everything.
  EXPECT_EQ(test::error_of(verify_remote_manifest(key, description, test::sign_hex(description))), "<ok>");
}

TEST(RemoteDescriptionRules, PlaceholderKeyRefusesForgedDescriptions) {
  const std::string description = to_compact(test::remote_description(kArchives));
  const std::string refused(remote_patch_text::signature_refused);
  const auto forgeries =
      test::placeholder_key_forgeries([&](int i) { return test::with_blanks_after_first_byte(description, i); });
  // Without this count an empty list would skip the loop and the test would pass with no forgery
  // tried.
  ASSERT_EQ(forgeries.size(), 4u);
  for (const test::Forgery& forgery : forgeries)
    EXPECT_EQ(test::error_of(verify_remote_manifest(kPlaceholderPublicKey, forgery.message, forgery.signature)), refused)
        << forgery.r_name;
  // A signature made with the test key is refused under this key as well.
  EXPECT_EQ(test::error_of(verify_remote_manifest(kPlaceholderPublicKey, description, test::sign_hex(description))),
            refused);
}

// Each test gets its own site, context and diagnostics, so served answers and request counts start
// fresh.
class FetchRemoteManifest : public testing::Test {
 protected:
  // Points the context at this site before the test body runs, so a fetch reaches the scripted
  // answers.
  void SetUp() override { ctx.product = site.product(); }

  PatchSite site;
  Context ctx;
  PatchDiagnostics where;
};

TEST_F(FetchRemoteManifest, PublishedDescriptionIsRead) {
  site.publish(kArchives, "2.5");
  const auto fetched = fetch_remote_manifest(ctx, where);
  ASSERT_TRUE(fetched) << fetched.error();
  // There are two layers: the outer result tells whether the fetch failed, the inner optional
  // whether anything is published. Both must hold before the manifest is read.
  ASSERT_TRUE(fetched->has_value());
  EXPECT_EQ((*fetched)->version, "2.5");
  EXPECT_EQ((*fetched)->files.size(), 2u);
  // The stage stays at the last step reached, so after a success it reads `verify` and is no sign
  // of an error.
  EXPECT_EQ(where.stage, "verify");
  // One request for the description and one for its signature; the archives themselves are not
  // fetched here.
  EXPECT_EQ(site.request_count(), 2u);
}

TEST_F(FetchRemoteManifest, MissingDescriptionMeansNothingPublishedAndTheSignatureIsNeverAsked) {
  // The signature is there to be had, so the count of 0 below shows that the fetch stopped by
  // itself after the missing description.
  site.serve("client-patch.sig", ScriptedResponse::with_body(test::sign_hex("{}")));
  const auto fetched = fetch_remote_manifest(ctx, where);
  ASSERT_TRUE(fetched) << fetched.error();
  // A 404 for the description is a success with an empty optional, not an error. The diagnostics
  // still keep the 404 and the stage at which it came.
  EXPECT_FALSE(fetched->has_value());
  EXPECT_EQ(site.request_count("client-patch.json"), 1u);
  EXPECT_EQ(site.request_count("client-patch.sig"), 0u);
  EXPECT_EQ(where.stage, "manifest");
  EXPECT_EQ(where.http, 404);
}

TEST_F(FetchRemoteManifest, FailuresWithTheirStage) {
  const std::string description = to_compact(test::remote_description(kArchives));
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string_view expected;
    const char* stage;
    std::uint16_t http;
  };
  // The cases share one site, and what one serves stays for the next, so their order matters: the
  // signature that answers 500 relies on the description served by the case before it. The large
  // body is 65537 bytes, one more than 64 KiB, and its status stays 200 because the server did
  // answer properly.
  const Case cases[] = {
      {"description answers 503", [&] { site.serve("client-patch.json", ScriptedResponse::with_status(503)); },
       download_text::not_served, "manifest", 503},
      {"description too large",
       [&] { site.serve("client-patch.json", ScriptedResponse::with_body(std::string(65'537, ' '))); },
       download_text::too_large, "manifest", 200},
      {"signature missing",
       [&] {
         site.serve("client-patch.json", ScriptedResponse::with_body(description));
         // Unlike a missing description, a missing signature is an error: something is published
         // but can't be checked.
         site.serve("client-patch.sig", ScriptedResponse::with_status(404));
       },
       remote_patch_text::signature_missing, "signature", 404},
      {"signature answers 500", [&] { site.serve("client-patch.sig", ScriptedResponse::with_status(500)); },
       download_text::not_served, "signature", 500},
      {"one byte flipped after signing",
       [&] {
         site.serve("client-patch.sig", ScriptedResponse::with_body(test::sign_hex(description)));
         std::string flipped = description;
         // Toggling the lowest bit is sure to change the byte and keeps the length, so the
         // signature made from the original text no longer fits.
         flipped[flipped.size() / 2] ^= 0x01;
         site.serve("client-patch.json", ScriptedResponse::with_body(flipped));
       },
       remote_patch_text::signature_refused, "verify", 200},
  };
  for (const Case& c : cases) {
    // Serves this case's answers on top of the earlier ones. The diagnostics are then cleared, so
    // stage and status can't be left over from the previous case.
    c.serve();
    where = {};
    EXPECT_EQ(test::error_of(fetch_remote_manifest(ctx, where)), text(c.expected)) << c.what;
    EXPECT_EQ(where.stage, c.stage) << c.what;
    EXPECT_EQ(where.http, c.http) << c.what;
  }
}

}  // namespace
}  // namespace orvane
