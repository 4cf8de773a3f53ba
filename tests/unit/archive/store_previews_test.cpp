// store_previews: the manifest reader, the client revision, and the per-sku
// checks that keep a picture made for another installation off the page.
#include "archive/store_previews.h"

#include <gtest/gtest.h>

#include <chrono>

#include "archive/png.h"
#include "core/digest.h"
#include "client/saved_client.h"
#include "core/thread_pool.h"
#include "fixtures/mpq_writer.h"
#include "support/fake_clock.h"
#include "support/png_pixels.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

// As long as a SHA-256 digest in hex, but not the digest of any client built here, so a manifest
// carrying it is well formed and still belongs to another installation.
const std::string kRevision(64, 'a');

// Splices both arguments in raw, without JSON escaping, so they must not hold quotes or
// backslashes.
std::string entry_json(const std::string& sha, const std::string& label = "Label") {
  return R"({"sha256":")" + sha + R"(","label":")" + label + R"(","name":"Name","icon":{"kind":"item","id":7}})";
}

// Objects may also be written as arrays, with the values in field order: schema version, revision,
// images; for an entry digest, label, name, icon; for an icon kind, id.
TEST(PreviewsManifest, AcceptedForms) {
  const std::string sha(64, 'b');
  struct Case {
    std::string title;
    std::string text;
    std::size_t images;
  };
  // Whitespace around the value and unknown keys at each level are passed over, and the last case
  // shows that the order of keys is free.
  const std::vector<Case> cases = {
      {"object", R"({"schema_version":1,"client_revision":"r","images":{"a":)" + entry_json(sha) + "}}", 1},
      {"array", R"( [1,"r",{"a":)" + entry_json(sha) + "}]\r\n\t", 1},
      {"entry_and_icon_as_arrays", R"({"schema_version":1,"client_revision":"r","images":{"a":[")" + sha +
                                       R"(","L","N",["item",7]]}})",
       1},
      {"extra_keys_everywhere", R"({"x":{"x":1,"y":[2]},"schema_version":1,"client_revision":"r","images":{"a":{"sha256":")" +
                                    sha + R"(","label":"L","name":"N","icon":{"kind":"item","id":7,"more":null},"e":[]}},"z":0})",
       1},
      {"empty_images", R"({"images":{},"client_revision":"r","schema_version":7})", 0},
  };
  for (const Case& c : cases) {
    auto manifest = parse_previews_manifest(c.text);
    ASSERT_TRUE(manifest) << c.title;
    EXPECT_EQ(manifest->client_revision, "r") << c.title;
    EXPECT_EQ(manifest->images.size(), c.images) << c.title;
  }
  // The parser hands on a schema version it has no use for; refusing a version such as 2 is left
  // to store_previews.
  EXPECT_EQ(parse_previews_manifest(R"({"images":{},"client_revision":"r","schema_version":7})")->schema_version, 7u);
}

// Skus are data, so a repeated one overwrites the earlier entry, while a repeated field name makes
// the whole file invalid (see InvalidFiles). The entry between the two shows that the others stay
// untouched.
TEST(PreviewsManifest, ASkuGivenTwiceKeepsTheLaterEntry) {
  const std::string text = R"({"schema_version":1,"client_revision":"r","images":{"a":)" + entry_json("first") +
                           R"(,"b":)" + entry_json("other") + R"(,"a":)" + entry_json("second") + "}}";
  auto manifest = parse_previews_manifest(text);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->images.at("a").sha256, "second");
  EXPECT_EQ(manifest->images.at("b").sha256, "other");
  auto array_form = parse_previews_manifest(R"([1,"r",{"a":)" + entry_json("first") + R"(,"a":)" + entry_json("second") + "}]");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->images.at("a").sha256, "second");
}

TEST(PreviewsManifest, InvalidFiles) {
  const std::string e = entry_json("s");
  const std::string valid = R"({"schema_version":1,"client_revision":"r","images":{}})";
  // The base text has to parse, or the NUL cases built from it below would fail for some other
  // reason.
  ASSERT_TRUE(parse_previews_manifest(valid));
  // The schema version must be written as an unsigned 32-bit integer: 1.0 and 1e0 equal one but
  // are refused, and 4294967296 is 2^32, one past the largest value. Array forms need their exact
  // length, so two or four elements at the top fail, and so does an entry without its icon. One
  // bad entry spoils the whole file.
  for (const std::string& text : {
           // An ordinary literal, because a raw string would keep the byte order mark's escapes as
           // plain characters.
           std::string("\xEF\xBB\xBF{\"schema_version\":1,\"client_revision\":\"r\",\"images\":{}}"),
           std::string(R"({"schema_version":1,"client_revision":"r","images":{}} x)"),
           std::string(R"({"schema_version":1,"client_revision":"r","images":{},"images":{}})"),
           std::string(R"({"schema_version":1,"schema_version":1,"client_revision":"r","images":{}})"),
           std::string(R"({"schema_version":1,"client_revision":"r","images":[]})"),
           std::string(R"({"schema_version":1,"client_revision":"r"})"),
           std::string(R"({"schema_version":1.0,"client_revision":"r","images":{}})"),
           std::string(R"({"schema_version":1e0,"client_revision":"r","images":{}})"),
           std::string(R"({"schema_version":-1,"client_revision":"r","images":{}})"),
           std::string(R"({"schema_version":4294967296,"client_revision":"r","images":{}})"),
           std::string(R"({"schema_version":"1","client_revision":"r","images":{}})"),
           std::string(R"([1,"r"])"),
           std::string(R"([1,"r",{},4])"),
           std::string(R"([1,"r",{"a":["s","L","N"]}])"),
           std::string(R"([1,"r",{"a":{"sha256":"s","sha256":"s","label":"L","name":"N","icon":["item",1]}}])"),
           std::string(R"([1,"r",{"a":{"sha256":"s","label":"L","name":"N","icon":{"kind":"item"}}}])"),
           std::string(R"([1,"r",{"a":{"sha256":"s","label":7,"name":"N","icon":["item",1]}}])"),
           std::string("[1,\"r\",{\"a\":" + e + ",\"b\":{\"sha256\":\"s\",\"label\":\"L\",\"name\":\"N\",\"icon\":[\"item\",1],\"label\":\"x\"}}]"),
           std::string(""),
           // A NUL byte ends the text for the JSON lexer: what follows it must not slip through.
           valid + std::string(1, '\0'),
           valid + std::string(1, '\0') + "garbage",
           R"({"schema_version":1,"client_revision":"r)" + std::string(1, '\0') + R"(","images":{}})",
       })
    EXPECT_FALSE(parse_previews_manifest(text)) << text;
}

// ---- the client revision

void set_mtime(const fs::path& path, std::int64_t seconds) {
  // Takes Unix seconds. The file clock may count from another epoch, so the value is converted; a
  // negative number means a time before 1970.
  fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// The revision is the SHA-256 of a text with one line per archive: lower-cased path, size in bytes
// and modification time in Unix seconds, parted by bars. The expected text is built by hand here.
TEST(ClientRevision, DigestOfPathsSizesAndTimes) {
  test::TempDir dir;
  const fs::path client = dir / "Games" / "МИР Client";
  const fs::path patch = dir.write("Games/МИР Client/Data/ruRU/Patch-ruRU.MPQ", "12345");
  const fs::path common = dir.write("Games/МИР Client/Data/Common.MPQ", "1234567890");
  set_mtime(patch, 1'700'000'000);
  set_mtime(common, 1'600'000'000);
  std::string expected_text;
  // The order is part of the digest: the patch in ruRU comes before Common.MPQ, although plain
  // alphabetical order would put "common" ahead of "ruru". Its line ends in "|5|1700000000".
  for (const auto& [path, size, time] : {std::tuple{patch, 5, 1700000000}, std::tuple{common, 10, 1600000000}}) {
    std::string text = path.string();
    const std::string upper_part = "МИР Client/Data";
    // Cyrillic letters take two bytes each in UTF-8, which the ASCII loop below leaves alone, so
    // this part is lowered by literal replacement. The loop then covers the rest, including the
    // temporary folder's own path.
    text.replace(text.find(upper_part), upper_part.size(), "мир client/data");
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    expected_text += text + "|" + std::to_string(size) + "|" + std::to_string(time) + "\n";
  }
  EXPECT_EQ(compute_client_revision(client), sha256_hex(expected_text)) << expected_text;

  // Touching an archive changes it; a path of another letter case that leads
  // to the same files gives the same revision.
  const auto before = compute_client_revision(client);
  // On a case-sensitive file system the second spelling would lead nowhere, so a link makes it
  // reach the same files.
  fs::create_directory_symlink(client, dir / "Games" / "мир client");
  EXPECT_EQ(compute_client_revision(dir / "Games" / "мир client"), before);
  set_mtime(common, 1'600'000'001);
  EXPECT_NE(compute_client_revision(client), before);
}

TEST(ClientRevision, NoneWithoutArchivesOrWithATimeBefore1970) {
  test::TempDir dir;
  fs::create_directories(dir / "client/Data");
  EXPECT_EQ(compute_client_revision(dir / "client"), std::nullopt);
  const fs::path archive = dir.write("client/Data/common.MPQ", "x");
  // The same folder has a revision while its archive bears a normal time, so the missing one below
  // comes from the time alone.
  EXPECT_TRUE(compute_client_revision(dir / "client"));
  set_mtime(archive, -10);
  EXPECT_EQ(compute_client_revision(dir / "client"), std::nullopt);
}

// ---- the command

std::string png_of(std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel. Widening to size_t first keeps the product out of 32-bit arithmetic.
  auto png = test::encode_png({width, height, std::string(std::size_t{width} * height * 4, '\x7F')});
  EXPECT_TRUE(png);
  return *png;
}

// One installation with a saved client and a preview folder named after its revision. add() writes
// a picture and collects its entry in images; nothing reaches the manifest until write_manifest()
// is called, so entries are altered between the two.
class StorePreviewsTest : public ::testing::Test {
 protected:
  StorePreviewsTest() {
    ctx.folders.config_dir = dir / "config";
    ctx.folders.local_data_dir = dir / "local";
    ctx.clock = &clock;  // no wait for the client folder runs out on a busy machine
    client = dir / "client";
    dir.write("config/client.json", saved_client_to_json({client.string()}));
    fixtures::build_mpq({.files = {{.name = "a", .data = "b"}}}).write_to(client / "Data" / "common.MPQ");
    // Needs the archive written just above: a client without archives has no revision, and the
    // optional is dereferenced unchecked.
    revision = *compute_client_revision(client);
    folder = dir / "local" / "product-previews" / revision;
  }
  // A picture for the sku and its manifest entry.
  void add(const std::string& sku, const std::string& png, std::string label = "Подпись") {
    dir.write(folder.lexically_relative(dir.path()).string() + "/" + sku + ".png", png);
    // The digest is taken from the very bytes written, damaged or padded ones too, so a test of
    // another check is not stopped by the digest.
    images[sku] = {{"sha256", sha256_hex(png)}, {"label", std::move(label)}, {"name", "Товар " + sku},
                   {"icon", {{"kind", "item"}, {"id", 42}}}};
  }
  // Writes whatever it is given, which lets tests put in a wrong schema or revision; the overload
  // below fills in the right ones.
  void write_manifest(Json manifest) { dir.write(folder.lexically_relative(dir.path()).string() + "/manifest.json", to_compact(manifest)); }
  void write_manifest() { write_manifest({{"schema_version", 1}, {"client_revision", revision}, {"images", images}}); }
  Json call(std::vector<std::string> skus) {
    auto answer = store_previews(ctx, skus, run_blocking);
    // The error text is evaluated only if the expectation fails, so reading it here is no problem
    // on success.
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }

  // Members are destroyed in reverse order, so the folder and the clock outlive the context that
  // refers to them and the thread pool.
  test::TempDir dir;
  test::FakeClock clock;
  Context ctx;
  fs::path client;
  std::string revision;
  ThreadPool blocking{0, 16};
  const ClientArchiveShelf::RunBlocking run_blocking = [this](std::function<void()> job) { blocking.post(std::move(job)); };
  fs::path folder;
  // Must start as an object: a default Json is null, and a manifest written before any add() would
  // then carry no valid images.
  Json images = Json::object();
};

TEST_F(StorePreviewsTest, AnswersCheckedPicturesAsDataUrls) {
  const std::string png = png_of(4, 3);
  add("sku-1", png);
  write_manifest();
  // Answers go by position: an unlisted sku gets null in its place, and a repeated sku is answered
  // again.
  const Json answer = call({"sku-1", "sku-2", "sku-1"});
  const Json expected = {{"url", png_data_url(png)}, {"label", "Подпись"}, {"name", "Товар sku-1"},
                         {"icon", {{"kind", "item"}, {"id", 42}}}};
  EXPECT_EQ(answer, Json::array({expected, nullptr, expected}));
  // Checks the written text, where url has to be the first key; the prefix is eight characters
  // long.
  EXPECT_EQ(to_compact(answer[0]).substr(0, 8), R"({"url":")");
}

// All skus share one manifest and one call, so a refused picture must leave its neighbours'
// answers alone.
TEST_F(StorePreviewsTest, PerSkuChecks) {
  const std::string png = png_of(2, 2);
  const std::string sku80(80, 'z');
  add(sku80, png);
  add(std::string(81, 'y'), png);
  add("Upper", png);
  add("under_score", png);
  add("dot.ted", png);
  add("label-300", png, std::string(300, 'l'));
  // 150 of these letters make 300 bytes in UTF-8, which still passes, as 300 Latin letters do.
  add("label-cyrillic", png, [] { std::string s; for (int i = 0; i < 150; ++i) s += "ж"; return s; }());
  add("label-301", png, std::string(301, 'l'));
  add("side-1024", png_of(1024, 1024));
  // Each side has its own limit of 1024: a strip one pixel high has a tiny area and is refused all
  // the same.
  add("wide-1025", png_of(1025, 1));
  add("tall-1025", png_of(1, 1025));
  // Zero bytes after the picture's end do not spoil it, so padding reaches the cap exactly; one
  // more byte is too many.
  add("max-size", png + std::string(kPreviewPictureCap - png.size(), '\0'));
  add("over-size", png + std::string(kPreviewPictureCap + 1 - png.size(), '\0'));
  add("no-signature", "GIF89a" + png);
  std::string bad_crc = png;
  // The signature fills bytes 0 to 7, the chunk's length and type 8 to 15 and its 13 data bytes 16
  // to 28. Byte 29 is thus the first of the stored CRC, and the sizes stay readable.
  bad_crc[29] ^= 1;  // inside IHDR: the chunk's CRC no longer matches
  add("bad-header", bad_crc);
  add("digest-differs", png);
  images["digest-differs"]["sha256"] = sha256_hex(png_of(3, 3));
  add("upper-digest", png);
  // The same digest in capitals is refused, so the comparison is exact and expects lower-case hex.
  images["upper-digest"]["sha256"] = [&] { std::string s = sha256_hex(png); for (char& c : s) c = static_cast<char>(std::toupper(c)); return s; }();
  images["no-file"] = images[sku80];
  write_manifest();

  const std::vector<std::pair<std::string, bool>> cases = {
      {sku80, true}, {std::string(81, 'y'), false}, {"Upper", false}, {"under_score", false}, {"dot.ted", false},
      {"label-300", true}, {"label-cyrillic", true}, {"label-301", false}, {"side-1024", true}, {"wide-1025", false},
      {"tall-1025", false}, {"max-size", true}, {"over-size", false}, {"no-signature", false}, {"bad-header", false},
      {"digest-differs", false}, {"upper-digest", false}, {"no-file", false}, {"not-listed", false}, {"", false}};
  std::vector<std::string> skus;
  for (const auto& c : cases) skus.push_back(c.first);
  const Json answer = call(skus);
  ASSERT_EQ(answer.size(), cases.size());
  // The name is cut so that the 80-letter skus keep the failure message short.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answer[i].is_object(), cases[i].second) << cases[i].first.substr(0, 20);
}

TEST_F(StorePreviewsTest, ManifestLevelFailuresMakeEveryEntryNull) {
  add("a", png_of(2, 2));
  const Json nulls = Json::parse("[null,null]");
  auto with = [&](Json manifest) {
    write_manifest(std::move(manifest));
    return call({"a", "b"});
  };
  EXPECT_EQ(with({{"schema_version", 2}, {"client_revision", revision}, {"images", images}}), nulls);
  std::string upper = revision;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(with({{"schema_version", 1}, {"client_revision", upper}, {"images", images}}), nulls);
  EXPECT_EQ(with({{"schema_version", 1}, {"client_revision", kRevision}, {"images", images}}), nulls);
  // With every field right the picture is answered, so the nulls above come from the changed
  // field.
  EXPECT_TRUE(with({{"schema_version", 1}, {"client_revision", revision}, {"images", images}})[0].is_object());

  // Exactly the cap is read; one byte more is not.
  const std::string text = to_compact(Json{{"schema_version", 1}, {"client_revision", revision}, {"images", images}});
  // Trailing spaces are valid JSON whitespace, so the padding changes the file's size and nothing
  // else.
  dir.write(folder.lexically_relative(dir.path()).string() + "/manifest.json", text + std::string(kPreviewManifestCap - text.size(), ' '));
  EXPECT_TRUE(call({"a"})[0].is_object());
  dir.write(folder.lexically_relative(dir.path()).string() + "/manifest.json", text + std::string(kPreviewManifestCap + 1 - text.size(), ' '));
  EXPECT_EQ(call({"a"}), Json::parse("[null]"));

  // A changed archive is another installation.
  write_manifest();
  // The new archive adds a line to the revision's text, while the previews still lie in the folder
  // named after the old revision.
  fixtures::build_mpq({.files = {{.name = "a", .data = "c"}}}).write_to(client / "Data" / "patch.MPQ");
  EXPECT_EQ(call({"a", "b"}), nulls);
}

TEST_F(StorePreviewsTest, CountsAndRejections) {
  write_manifest();
  std::vector<std::string> many(129, "x");
  // A longer list is cut to its first 128 skus, not refused.
  EXPECT_EQ(call(many).size(), 128u);
  EXPECT_EQ(call({}), Json::array());
  fs::remove(dir / "config/client.json");
  // Without a saved client the call still succeeds, with one null per sku.
  EXPECT_EQ(call({"a", "b", "c"}), Json::parse("[null,null,null]"));
  ctx.folders.local_data_dir.reset();
  // A missing data folder is an error, even for an empty list.
  EXPECT_EQ(store_previews(ctx, {}, run_blocking), fail("Нет доступа к папке данных"));
  for (const char* bad : {R"({"a":1})", R"(["a",1])", R"("a")", "null"})
    EXPECT_FALSE(read_skus_argument(Json::parse(bad))) << bad;
  // The capital letter passes here because this reader checks types only; the sku's form is judged
  // later, where "Upper" gets null.
  EXPECT_EQ(*read_skus_argument(Json::parse(R"(["a","B"])")), (std::vector<std::string>{"a", "B"}));
}

}  // namespace
}  // namespace orvane
