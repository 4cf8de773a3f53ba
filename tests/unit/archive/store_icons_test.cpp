// store_icons over generated clients: the lookups from DBC text to texture,
// the per-client cache, and every way an entry becomes null.
#include "archive/store_icons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/resource.h>

#include <cctype>
#include <cstdio>
#include <future>
#include <latch>
#include <thread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <ranges>
#include <stdexcept>
#include <tuple>

#include "archive/blp.h"
#include "archive/client_archives.h"
#include "archive/png.h"
#include "core/digest.h"
#include "core/thread_pool.h"
#include "client/saved_client.h"
#include "fixtures/blp_writer.h"
#include "fixtures/dbc_writer.h"
#include "fixtures/hostile_archives.h"
#include "fixtures/icon_client.h"
#include "fixtures/mpq_writer.h"
#include "support/fake_clock.h"
#include "support/forked.h"
#include "support/stuck_opener.h"
#include "support/open_files.h"
#include "support/png_pixels.h"
#include "support/temp_dir.h"
#include "unit/archive/allocation_probe.h"

namespace orvane {
namespace {

using fixtures::DbcWriter;
using fixtures::MpqFile;
using test::StuckOpener;

TEST(IconTexturePath, NamePartRules) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"INV_Misc_Bag_07.BLP", "Interface\\Icons\\INV_Misc_Bag_07.blp"},
      {"Interface\\Icons\\Spell_Fire_Fire", "Interface\\Icons\\Spell_Fire_Fire.blp"},
      {"Some/Other\\Folder/Ability Name-2.blp", "Interface\\Icons\\Ability Name-2.blp"},
      {"X.BLP.blp.blp", "Interface\\Icons\\X.blp"},
      {"X.blp.BLP", std::nullopt},  // ".BLP" goes, then the dot of ".blp" stays
      {"X.Blp", std::nullopt},
      {"Plus+Sign", std::nullopt},
      {"Иконка", std::nullopt},
      {".blp", std::nullopt},
      {"Folder\\", std::nullopt},
      {std::string(96, 'a'), "Interface\\Icons\\" + std::string(96, 'a') + ".blp"},
      {std::string(97, 'a'), std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(icon_texture_path(text), expected) << text;
}

TEST(IconRequests, ObjectAndArrayForms) {
  auto read = read_icon_requests(Json::parse(R"([{"kind":"item","id":5,"extra":[1]},["cast",4294967295],{"id":1,"kind":"x"}])"));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[0].kind, "item");
  EXPECT_EQ((*read)[0].id, 5u);
  EXPECT_EQ((*read)[1].kind, "cast");
  EXPECT_EQ((*read)[1].id, 4294967295u);
  EXPECT_EQ((*read)[2].kind, "x");
  for (const char* bad : {R"({"kind":"item","id":5})", R"([{"kind":"item"}])", R"([{"kind":"item","id":-1}])",
                          R"([{"kind":"item","id":4294967296}])", R"([{"kind":5,"id":1}])", R"([["item",1,2]])",
                          R"([{"kind":"item","id":1.5}])", R"([7])"})
    EXPECT_FALSE(read_icon_requests(Json::parse(bad))) << bad;
}

TEST(IconCache, FolderKeyIsTheExactClientPath) {
  const fs::path local = "/local";
  EXPECT_EQ(icon_cache_dir(local, "/games/Wow"), local / "icon-cache" / sha256_hex("/games/Wow").substr(0, 16));
  EXPECT_EQ(icon_cache_dir(local, "/games/Wow"), icon_cache_dir(local, "/games/Wow"));
  EXPECT_NE(icon_cache_dir(local, "/games/Wow"), icon_cache_dir(local, "/games/wow"));
}

// The blocking pool the calls of these tests hand over: a thread for each
// piece of work at once, as the launcher's grows.
struct TestBlockingPool {
  ThreadPool pool{0, 64};
  const ClientArchiveShelf::RunBlocking run = [this](std::function<void()> job) { pool.post(std::move(job)); };
};

// A client folder, saved as the verified one, with a local data folder.
class StoreIconsTest : public ::testing::Test {
 protected:
  StoreIconsTest() {
    ctx.folders.config_dir = dir / "config";
    ctx.folders.local_data_dir = dir / "local";
    client = dir / "Games" / "World";
    save_client(client.string());
  }
  void save_client(const std::string& folder) { dir.write("config/client.json", saved_client_to_json({folder})); }
  fs::path cache() const { return icon_cache_dir(dir / "local", client.string()); }
  Json call(const Json& requests) {
    auto read = read_icon_requests(requests);
    EXPECT_TRUE(read);
    auto answer = store_icons(ctx, *read, blocking.run);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }

  test::TempDir dir;
  test::FakeClock clock;  // no wait for an archive runs out on a busy machine
  Context ctx = [this] {
    Context context;
    context.clock = &clock;
    return context;
  }();
  fs::path client;
  test::CountingBlockingPool blocking;
};

// The pixels an answered data URL holds.
std::optional<std::string> answered_pixels(const Json& entry) {
  if (!entry.is_string()) return std::nullopt;
  auto png = test::data_url_bytes(entry.get<std::string>());
  if (!png) return std::nullopt;
  auto pixels = test::decode_png(*png);
  if (!pixels) return std::nullopt;
  return pixels->rgba;
}

std::string solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::string rgba;
  for (int i = 0; i < 4; ++i) rgba += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b), '\xFF'};
  return rgba;
}

TEST_F(StoreIconsTest, RendersEveryKindAndCachesIt) {
  const fixtures::IconClient generated = fixtures::write_icon_client(client, {.icons = 15, .side = 16});
  Json requests = Json::array();
  for (const auto& r : generated.requests) requests.push_back({{"kind", r.kind}, {"id", r.id}});
  const Json answer = call(requests);
  ASSERT_EQ(answer.size(), 15u);
  for (std::size_t i = 0; i < 15; ++i) {
    SCOPED_TRACE(generated.requests[i].kind + std::to_string(i));
    auto expected = decode_blp_mip0(generated.requests[i].texture);
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(answered_pixels(answer[i]), expected->rgba);
    EXPECT_TRUE(fs::is_regular_file(cache() / (generated.requests[i].kind + "-" + std::to_string(generated.requests[i].id) + ".png")));
  }
  // No temporary file is left beside the cache files.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(cache())) files += entry.path().extension() == ".png" ? 1 : 100;
  EXPECT_EQ(files, 15u);
}

// More textures than are rendered at once, mixed with repeats, a cached icon
// and refused requests: each entry is still the picture of its own request.
TEST_F(StoreIconsTest, MissesRenderedTogetherKeepTheirPlaces) {
  const fixtures::IconClient generated = fixtures::write_icon_client(client, {.icons = 40, .side = 16});
  fs::create_directories(cache());
  const auto& first = generated.requests[0];
  dir.write(cache().lexically_relative(dir.path()).string() + "/" + first.kind + "-" + std::to_string(first.id) + ".png", "abc");
  std::vector<std::optional<std::size_t>> asked;  // the generated request of each entry, none for a refused one
  for (std::size_t i = 0; i < generated.requests.size(); ++i) {
    asked.push_back(i);
    if (i % 7 == 3) asked.push_back(std::nullopt);
    if (i % 9 == 5) asked.push_back(i - 4);
  }
  Json requests = Json::array();
  for (const auto& a : asked)
    requests.push_back(a ? Json{{"kind", generated.requests[*a].kind}, {"id", generated.requests[*a].id}}
                         : Json{{"kind", "item"}, {"id", 0}});
  const Json answer = call(requests);
  ASSERT_EQ(answer.size(), asked.size());
  for (std::size_t e = 0; e < asked.size(); ++e) {
    SCOPED_TRACE(e);
    if (!asked[e]) {
      EXPECT_TRUE(answer[e].is_null());
    } else if (*asked[e] == 0) {
      EXPECT_EQ(answer[e], "data:image/png;base64,YWJj");
    } else {
      auto expected = decode_blp_mip0(generated.requests[*asked[e]].texture);
      ASSERT_TRUE(expected) << expected.error();
      EXPECT_EQ(answered_pixels(answer[e]), expected->rgba);
    }
  }
}

TEST_F(StoreIconsTest, CacheHitsAnswerWhateverTheFileHolds) {
  fs::create_directories(client / "Data");
  dir.write(cache().lexically_relative(dir.path()).string() + "/item-5.png", "");
  dir.write(cache().lexically_relative(dir.path()).string() + "/spell-6.png", "abc");
  dir.write(cache().lexically_relative(dir.path()).string() + "/Item-5.png", "never looked at");
  dir.write(cache().lexically_relative(dir.path()).string() + "/item-0.png", "never looked at");
  const fs::path oversized = cache() / "cast-7.png";
  dir.write(oversized.lexically_relative(dir.path()).string(), "x");
  fs::resize_file(oversized, kIconCacheFileCap + 1);
  const Json answer = call(R"([["item",5],["spell",6],["Item",5],["item",0],["cast",7],["item",8]])"_json);
  EXPECT_EQ(answer, Json::parse(R"(["data:image/png;base64,","data:image/png;base64,YWJj",null,null,null,null])"));
}

TEST_F(StoreIconsTest, CacheNamesThatAreNoRegularFileAreNotAnswered) {
  fs::create_directories(client / "Data");
  const fs::path secret = dir.write("secret.txt", "not an icon");
  const fs::path folder = cache();
  fs::create_directories(folder);
  dir.write(folder.lexically_relative(dir.path()).string() + "/item-9.png", "cached");
  fs::create_symlink(secret, folder / "item-5.png");               // a link out of the cache
  fs::create_symlink(folder / "item-9.png", folder / "spell-6.png");  // a link to a cache file
  ASSERT_EQ(::mkfifo((folder / "cast-7.png").c_str(), 0600), 0);    // would block a plain open
  fs::create_directories(folder / "item-8.png");
  const Json answer = call(R"([["item",5],["spell",6],["cast",7],["item",8],["item",9]])"_json);
  EXPECT_EQ(answer, Json::parse(R"([null,null,null,null,"data:image/png;base64,Y2FjaGVk"])"));
}

TEST_F(StoreIconsTest, SearchOrderAndFallThroughDecideTheTexture) {
  DbcWriter icons(fixtures::kSpellIconFields);
  icons.add_record({1, icons.add_string("Shared")});
  icons.add_record({2, icons.add_string("Damaged")});
  const std::string red = fixtures::blp_from_rgba(2, 2, solid(255, 0, 0));
  const std::string blue = fixtures::blp_from_rgba(2, 2, solid(0, 0, 255));
  fixtures::build_mpq({.files = {{.name = "Interface\\Icons\\Shared.blp", .data = red, .compressed = true},
                                 {.name = "Interface\\Icons\\Damaged.blp", .data = red, .extra_flags = 0x100}}})
      .write_to(client / "Data" / "patch-2.MPQ");
  fixtures::build_mpq({.files = {{.name = "DBFilesClient\\SpellIcon.dbc", .data = icons.bytes()},
                                 {.name = "Interface\\Icons\\Shared.blp", .data = blue},
                                 {.name = "Interface\\Icons\\Damaged.blp", .data = blue, .encrypted = true}}})
      .write_to(client / "Data" / "common.MPQ");
  dir.write("Games/World/Data/broken.MPQ", "not an archive");  // skipped silently
  const Json answer = call(R"([["spell",1],["spell",2],["spell",3]])"_json);
  EXPECT_EQ(answered_pixels(answer[0]), solid(255, 0, 0));  // the patch archive comes first
  EXPECT_EQ(answered_pixels(answer[1]), solid(0, 0, 255));  // its copy is imploded: the next archive answers
  EXPECT_EQ(answer[2], nullptr);
}

// A junk file, an archive that claims tables it does not hold and a patch
// archive whose copies of every texture inflate to 64 MiB, beside a real
// client: the junk is skipped, the oversized copies are refused unread, and
// every icon comes from the real archives.
TEST_F(StoreIconsTest, HostileArchivesBesideTheRealOnesCostLittle) {
  const fixtures::IconClient generated = fixtures::write_icon_client(client, {.icons = 12, .side = 16});
  fixtures::write_sparse_non_archive(client / "Data" / "junk.MPQ");
  dir.write("Games/World/Data/claims.MPQ", fixtures::table_claim_archive());
  std::vector<std::string> textures;
  for (std::size_t i = 0; i < generated.requests.size(); ++i)
    textures.push_back("Interface\\Icons\\Icon_Fixture_" + std::to_string(i) + ".blp");
  fixtures::inflation_bomb_archive(textures, fixtures::inflation_bomb()).write_to(client / "Data" / "patch-bomb.MPQ");

  Json requests = Json::array();
  for (const auto& r : generated.requests) requests.push_back({{"kind", r.kind}, {"id", r.id}});
  test::AllocationProbe probe;
  const Json answer = call(requests);
  ASSERT_EQ(answer.size(), generated.requests.size());
  for (std::size_t i = 0; i < answer.size(); ++i) {
    SCOPED_TRACE(i);
    auto expected = decode_blp_mip0(generated.requests[i].texture);
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(answered_pixels(answer[i]), expected->rgba);
  }
  EXPECT_LT(probe.largest(), kMaxIconTextureBytes);
}

// Names that differ only in letter case are one archive entry: it is read
// once for all of them, and a copy that cannot be decoded is not tried again.
TEST_F(StoreIconsTest, OneEntryUnderSeveralSpellingsIsReadOnce) {
  constexpr std::uint32_t kInflated = 4 << 20;  // zeros: no texture, but within the bound
  DbcWriter icons(fixtures::kSpellIconFields);
  icons.add_record({1, icons.add_string("Broken")});
  icons.add_record({2, icons.add_string("BROKEN")});
  icons.add_record({3, icons.add_string("Interface/Icons/broken.blp")});
  icons.add_record({4, icons.add_string("Fine")});
  icons.add_record({5, icons.add_string("FINE")});
  fixtures::inflation_bomb_archive({"Interface\\Icons\\Broken.blp"}, fixtures::inflation_bomb(kInflated), kInflated,
                                   {{.name = "DBFilesClient\\SpellIcon.dbc", .data = icons.bytes()},
                                    {.name = "Interface\\Icons\\Fine.blp", .data = fixtures::blp_from_rgba(2, 2, solid(9, 8, 7))}})
      .write_to(client / "Data" / "common.MPQ");
  test::AllocationProbe probe(kInflated);
  const Json answer = call(R"([["spell",1],["spell",2],["spell",3],["spell",4],["spell",5]])"_json);
  EXPECT_EQ(probe.counted(), 1u);  // the broken entry inflated once
  EXPECT_EQ(answer[0], nullptr);
  EXPECT_EQ(answer[1], nullptr);
  EXPECT_EQ(answer[2], nullptr);
  EXPECT_EQ(answered_pixels(answer[3]), solid(9, 8, 7));
  EXPECT_EQ(answer[4], answer[3]);
  EXPECT_TRUE(fs::is_regular_file(cache() / "spell-5.png"));
}

// A spell icon table naming "Icon" (id 1), and its texture, for the archive
// tests below: the icon shows once an archive that holds both is opened.
std::vector<MpqFile> icon_files(const std::string& texture) {
  DbcWriter icons(fixtures::kSpellIconFields);
  icons.add_record({1, icons.add_string("Icon")});
  return {{.name = "DBFilesClient\\SpellIcon.dbc", .data = icons.bytes()}, {.name = "Interface\\Icons\\Icon.blp", .data = texture}};
}

// What a hostile client folder may hold beside a clean client.
struct HostileFolder {
  std::string title;
  std::function<void(const fs::path& data)> write;
  // Run before the second call, with the pixels that call must then answer
  // for every icon; none: the clean client's own, both times.
  std::function<std::string(const fs::path& data)> before_second = nullptr;
  std::vector<std::string> logged_once = {};  // what the log names once each, and nothing else left out
  std::size_t second_call_allocates_below = 256 << 10;
  // The clean client's patch archive is left out: its icons (the "cast"
  // ones) are null, the base archives' served.
  bool patch_left_out = false;
  // How each archive file is opened; none: as it is.
  ClientArchiveShelf::Opener opener = nullptr;
};
void PrintTo(const HostileFolder& folder, std::ostream* os) { *os << folder.title; }

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Archives of files named to come after the clean client's in search order.
void write_numbered(const fs::path& data, const std::string& prefix, int count,
                    const std::function<void(const fs::path&)>& write) {
  for (int i = 0; i < count; ++i) write(data / (prefix + std::to_string(1000 + i) + ".MPQ"));
}

const std::vector<HostileFolder>& hostile_folders() {
  static const std::vector<HostileFolder> folders = {
      {"sparse claims at the bound",
       [](const fs::path& data) {
         // 5,242,880 and 6,291,456 table entries, 4 KiB on disk each, searched first.
         fixtures::write_sparse_table_archive(data / "patch-2.MPQ", 0x400000, 0x100000);
         fixtures::write_sparse_table_archive(data / "patch-3.MPQ", 0x400000, 0x200000);
       },
       nullptr,
       {"patch-2.MPQ", "patch-3.MPQ"}},
      {"a real client's worth at its upper bound",
       [](const fs::path& data) {
         // With the clean client's common, locale-ruRU and patch: four base
         // archives, three patches and nine in the locale folder, the base
         // ones searched last.
         const std::vector<std::string> names = {
             "common-2.MPQ", "expansion.MPQ", "lichking.MPQ", "patch-2.MPQ", "patch-3.MPQ",
             "ruRU/expansion-locale-ruRU.MPQ", "ruRU/lichking-locale-ruRU.MPQ", "ruRU/patch-ruRU.MPQ",
             "ruRU/patch-ruRU-2.MPQ", "ruRU/patch-ruRU-3.MPQ", "ruRU/expansion-speech-ruRU.MPQ",
             "ruRU/lichking-speech-ruRU.MPQ", "ruRU/speech-ruRU.MPQ"};
         for (const std::string& name : names) fixtures::write_held_table_archive(data / name, 1 << 18, 1 << 18);
       }},
      {"257 junk files",
       [](const fs::path& data) {
         write_numbered(data, "a-junk-", 257, [](const fs::path& path) { fixtures::write_sparse_non_archive(path, 1 << 20); });
       },
       nullptr,
       {"judged anew"}},  // the second call judges the 4 files the first had no turn for
      {"300 junk names ahead of the base archives",
       [](const fs::path& data) {
         // junk-299 ... junk-000 come before common in search order.
         for (int i = 0; i < 300; ++i) {
           char name[32];
           std::snprintf(name, sizeof name, "junk-%03d.MPQ", i);
           fixtures::write_sparse_non_archive(data / name, 1 << 20);
         }
       },
       nullptr,
       {"judged anew"}},
      {"a locale patch beyond one archive's share, searched first",
       [](const fs::path& data) {
         // 1,049,600 table entries really on disk (16 MiB): more than one
         // archive may take, though the room for all would hold it.
         fixtures::write_held_table_archive(data / "ruRU" / "patch-ruRU-3.MPQ", 1 << 20, 1 << 10);
       },
       nullptr,
       {"patch-ruRU-3.MPQ"}},
      {"1,100 tiny archives",
       [](const fs::path& data) {
         const std::string tiny = fixtures::write_mpq({});
         write_numbered(data, "a-tiny-", 1100, [&](const fs::path& path) { std::ofstream(path, std::ios::binary) << tiny; });
       },
       nullptr,
       // 61 places after the clean client's three, taken by files judged
       // over several calls; the listing of 1,100 names takes a few hundred KiB
       {"beyond the 64 kept", "judged anew"},
       1 << 20},
      {"eight patch names of one archive's share each",
       [](const fs::path& data) {
         // 2^19 hash slots and 2^19 blocks each, on disk: together the whole
         // room, which the base archives take their part of first.
         for (char letter = 'a'; letter <= 'h'; ++letter)
           fixtures::write_held_table_archive(data / ("patch-" + std::string(1, letter) + ".MPQ"), 1 << 19, 1 << 19);
       },
       nullptr,
       {"patch-a.MPQ"}},  // of eight equal claims, the one searched last gives way
      {"72 empty patch archives in Data and a second locale folder",
       [](const fs::path& data) {
         const std::string empty = fixtures::write_mpq({});
         for (char c : std::string("abcdefghijklmnopqrstuvwxyz0123456789")) {
           write_file(data / ("patch-" + std::string(1, c) + ".MPQ"), empty);
           write_file(data / "enUS" / ("patch-enUS-" + std::string(1, c) + ".MPQ"), empty);
         }
       },
       nullptr,
       {"beyond the 64 kept"},
       1 << 20,
       true},  // 73 patches for 62 places: the clean client's, whose tables are largest, gives way first
      {"eight sparse patch names where the file system tells neither holes nor blocks",
       [](const fs::path& data) {
         // A few KiB on disk each, as eight archives of one share each on a
         // file system (some FUSE folders) that reads their holes as zeros
         // and tells neither the holes nor the blocks a file takes: opened
         // through a copy with every byte written out.
         for (char letter = 'a'; letter <= 'h'; ++letter) {
           const std::string name = "patch-" + std::string(1, letter) + ".MPQ";
           fixtures::write_tables_over_a_hole(data / name, 1 << 19, 1 << 19);
           write_file(data.parent_path() / "as-read" / name, test::read_file(data / name));
         }
       },
       nullptr,
       {"patch-a.MPQ"},
       256 << 10,
       false,
       [](const fs::path& path) {
         const fs::path as_read = path.parent_path().parent_path() / "as-read" / path.filename();
         return ArchiveFile::open(fs::exists(as_read) ? as_read : path);
       }},
      {"1,100 junk names, judged over several calls",
       [](const fs::path& data) {
         write_numbered(data, "a-junk-", 1100, [](const fs::path& path) { fixtures::write_sparse_non_archive(path, 1 << 20); });
       },
       nullptr,
       {"judged anew"},  // once for the folder, though each call judges another part of it
       1 << 20},
      {"a file swapped with the same size and write time",
       [](const fs::path& data) { fixtures::write_sparse_non_archive(data / "patch-2.MPQ", 64 << 10); },
       [](const fs::path& data) {
         const fs::path swapped = data / "patch-2.MPQ";
         const fs::file_time_type written = fs::last_write_time(swapped);
         std::vector<MpqFile> files;
         for (std::size_t i = 0; i < 12; ++i)
           files.push_back({.name = "Interface\\Icons\\Icon_Fixture_" + std::to_string(i) + ".blp",
                            .data = fixtures::blp_from_rgba(2, 2, solid(6, 5, 4))});
         fixtures::MpqImage image = fixtures::build_mpq({.files = std::move(files), .hash_table_entries = 32});
         if (image.size > (64 << 10)) throw std::runtime_error("the swapped archive outgrows the file");
         image.size = 64 << 10;
         image.write_to(swapped);  // in place: the same inode, size and, once put back, write time
         fs::last_write_time(swapped, written);
         return solid(6, 5, 4);
       }},
  };
  return folders;
}

int open_descriptors() {
  return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class HostileFolderBesideAClient : public StoreIconsTest, public ::testing::WithParamInterface<HostileFolder> {};

// Each folder is called twice, with nothing cached, in a child process under
// the desktop's usual limit of 1,024 open files: every icon is served both
// times and written to the cache (no open of the call's own fails for want
// of a descriptor), few files stay open, the second call loads no table and
// searches no header again, and what a bound left out is logged once by name.
TEST_P(HostileFolderBesideAClient, ServesTheClientCheaplyTwice) {
  const HostileFolder& folder = GetParam();
  const fixtures::IconClient generated = fixtures::write_icon_client(client, {.icons = 12, .side = 16});
  folder.write(client / "Data");
  std::vector<IconRequest> requests;
  for (const auto& r : generated.requests) requests.push_back({r.kind, r.id});

  const std::optional<std::string> found = test::run_forked([&]() -> std::string {
    const rlimit limit{1024, 1024};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "setrlimit failed";
    if (folder.opener) set_icon_archive_opener(folder.opener);
    TestBlockingPool child_blocking;  // the parent's threads are not in the child
    const int descriptors_before = open_descriptors();
    std::string problems;
    std::optional<std::string> swapped_pixels;
    for (int call = 1; call <= 2; ++call) {
      const std::string at = "call " + std::to_string(call) + ": ";
      fs::remove_all(cache());
      if (call == 2 && folder.before_second) swapped_pixels = folder.before_second(client / "Data");
      test::AllocationProbe probe(folder.second_call_allocates_below);
      auto answer = store_icons(ctx, requests, child_blocking.run);
      const std::size_t large = probe.counted();
      if (!answer || answer->size() != requests.size()) return at + "no answer";
      std::size_t not_served = 0;
      std::size_t not_cached = 0;
      for (std::size_t i = 0; i < requests.size(); ++i) {
        auto expected = decode_blp_mip0(generated.requests[i].texture);
        std::optional<std::string> pixels = swapped_pixels ? swapped_pixels : expected->rgba;
        if (folder.patch_left_out && requests[i].kind == "cast") pixels = std::nullopt;
        not_served += answered_pixels((*answer)[i]) != pixels;
        not_cached += pixels.has_value() !=
                      fs::is_regular_file(cache() / (requests[i].kind + "-" + std::to_string(requests[i].id) + ".png"));
      }
      if (not_served != 0) problems += at + std::to_string(not_served) + " icons not served as expected\n";
      if (not_cached != 0) problems += at + std::to_string(not_cached) + " icons not cached\n";
      if (call == 2 && large != 0) problems += at + std::to_string(large) + " large allocations\n";
      const int kept_open = open_descriptors() - descriptors_before;
      if (kept_open > static_cast<int>(kMaxArchivesKept)) problems += at + std::to_string(kept_open) + " files kept open\n";
    }
    const std::string log = fs::exists(dir / "local/logs/launcher.log") ? test::read_file(dir / "local/logs/launcher.log") : "";
    std::size_t left_out = 0;
    for (std::size_t at = log.find("left out"); at != std::string::npos; at = log.find("left out", at + 1)) ++left_out;
    if (left_out != folder.logged_once.size()) problems += std::to_string(left_out) + " lines left out in the log:\n" + log;
    for (const std::string& name : folder.logged_once)
      if (log.find(name) == std::string::npos) problems += "the log does not name " + name + "\n";
    return problems;
  }, std::chrono::seconds(120));
  ASSERT_TRUE(found) << "the child did not answer";
  EXPECT_EQ(*found, "");
}

INSTANTIATE_TEST_SUITE_P(Folders, HostileFolderBesideAClient, ::testing::ValuesIn(hostile_folders()),
                         [](const auto& row) {
                           std::string name;
                           for (char c : row.param.title) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

using test::archives_open_in;

const ClientArchiveShelf::Log quiet = [](const std::string&) {};

// A name listed as a regular file that is a FIFO when it is opened (a link
// flipped in between) is skipped at once, and the search goes on.
TEST_F(StoreIconsTest, AFifoSwappedInBeforeTheOpenIsSkippedAtOnce) {
  fixtures::write_icon_client(client, {.icons = 3, .side = 4});
  const fs::path swapped = client / "Data" / "patch-2.MPQ";
  fixtures::build_mpq({}).write_to(swapped);
  const std::optional<std::string> found = test::run_forked([&]() -> std::string {
    ClientArchiveShelf shelf([&](const fs::path& path) -> Result<ArchiveFile> {
      if (path == swapped && (!fs::remove(path) || ::mkfifo(path.c_str(), 0600) != 0)) return fail("no FIFO made");
      return ArchiveFile::open(path);
    });
    TestBlockingPool child_blocking;
    return std::to_string(shelf.open(client, quiet, clock, child_blocking.run).archives.size());
  }, std::chrono::seconds(60));
  ASSERT_TRUE(found) << "the open of a FIFO put in an archive's place did not end";
  EXPECT_EQ(*found, "3");  // patch, locale-ruRU and common
}

// Log lines of a shelf, from any thread.
class LogLines {
 public:
  ClientArchiveShelf::Log log() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::size_t count(std::string_view part) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(lines_, [&](const std::string& line) { return line.contains(part); }));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A clean client of three archives (patch, locale-ruRU and common) and another.
class ClientArchiveShelfTest : public ::testing::Test {
 protected:
  ClientArchiveShelfTest() {
    fixtures::write_icon_client(client, {.icons = 3, .side = 4});
    fixtures::write_icon_client(other, {.icons = 3, .side = 4});
  }

  test::TempDir dir;
  const fs::path client = dir / "client";
  const fs::path other = dir / "other";
  test::FakeClock clock;  // stands still unless a test moves it: no wait runs out by itself
  LogLines lines;
};

// While one call's open of an archive takes long (a slow file system), a
// call on another client folder is answered: the open holds no lock of the
// shelf. Then the slow call, within the bound, ends with its own archives.
TEST_F(ClientArchiveShelfTest, AnOpenThatTakesLongHoldsUpNoOtherCall) {
  StuckOpener slow_open(client / "Data" / "common.MPQ");
  ClientArchiveShelf shelf(slow_open.opener());
  TestBlockingPool blocking;
  auto slow_call = std::async(std::launch::async, [&] { return shelf.open(client, quiet, clock, blocking.run).archives.size(); });
  ASSERT_TRUE(slow_open.entered());
  auto other_call = std::async(std::launch::async, [&] { return shelf.open(other, quiet, clock, blocking.run).archives.size(); });
  const std::future_status other_status = other_call.wait_for(std::chrono::seconds(60));
  slow_open.release();
  EXPECT_EQ(other_status, std::future_status::ready) << "a call waited for another call's open of a file it does not read";
  EXPECT_EQ(other_call.get(), 3u);
  EXPECT_EQ(slow_call.get(), 3u);
}

// What of a folder may stop answering beside a clean client.
struct StuckReads {
  std::string title;
  std::vector<std::string> extra;  // empty archives written into Data
  StuckOpener::Stage stage;
  std::vector<std::string> stuck;  // under the client folder; "" the folder itself
  // The archives every call answers while they are stuck; none: what the
  // first call had loaded by then, which the order of the loads decides.
  std::optional<std::size_t> first;
};

// Reads of a client folder that never answer: the first call answers once
// its clock has passed the one wait for the whole call (not one for each
// stuck read), leaving out what did not answer, logged once; a later call
// answers without the clock moving; a call on another folder answers
// meanwhile; the folder holds a few blocking threads however many of its
// reads are stuck; once they answer, the next calls take every archive.
TEST_F(ClientArchiveShelfTest, ReadsThatNeverAnswerCostACallOneBoundedWait) {
  std::vector<std::string> twenty;
  for (char c = 'a'; c <= 't'; ++c) twenty.push_back("Data/patch-" + std::string(1, c) + ".MPQ");
  const std::vector<StuckReads> rows = {
      // The clean client's patch, its turn after the stuck patch, gets the other thread.
      {"one file", {"Data/patch-2.MPQ"}, StuckOpener::Stage::open, {"Data/patch-2.MPQ"}, 3},
      // Searched before the clean client's patch, they hold the threads for
      // judging files: the patch waits its turn, the base archives answer.
      {"three files", {"Data/patch-a.MPQ", "Data/patch-b.MPQ", "Data/patch-c.MPQ"}, StuckOpener::Stage::open,
       {"Data/patch-a.MPQ", "Data/patch-b.MPQ", "Data/patch-c.MPQ"}, 2},
      {"twenty files", twenty, StuckOpener::Stage::open, twenty, 2},
      // Judged in time, their loads hold the threads for loading while the
      // others wait their turn.
      {"two files' tables", {"Data/patch-a.MPQ", "Data/patch-b.MPQ"}, StuckOpener::Stage::reopen,
       {"Data/patch-a.MPQ", "Data/patch-b.MPQ"}, std::nullopt},
      // The other files' stamps answer: their archives are served.
      {"a file's stamp", {"Data/patch-2.MPQ"}, StuckOpener::Stage::stamp, {"Data/patch-2.MPQ"}, 3},
      // Judged last: the others' tables, loaded once its wait has run out, get the late wait.
      {"the last file's stamp", {}, StuckOpener::Stage::stamp, {"Data/patch.MPQ"}, 2},
      {"the listing", {}, StuckOpener::Stage::list, {""}, 0},
  };
  for (const StuckReads& row : rows) {
    SCOPED_TRACE(row.title);
    const fs::path folder = dir / ("client " + row.title);
    fixtures::write_icon_client(folder, {.icons = 3, .side = 4});
    for (const std::string& name : row.extra) fixtures::build_mpq({}).write_to(folder / name);
    std::vector<fs::path> stuck_paths;
    for (const std::string& name : row.stuck) stuck_paths.push_back(name.empty() ? folder : folder / name);
    StuckOpener stuck(stuck_paths, row.stage);
    const test::FolderReads folder_reads(folder);
    ClientArchiveShelf shelf(folder_reads.counted(stuck.reads()), {});
    test::WatchedClock watched(clock);
    test::CountingBlockingPool blocking;  // ends its work (once let go) before the shelf goes
    LogLines row_lines;
    std::vector<std::future<std::size_t>> calls;
    const test::AtScopeEnd let_go([&] {
      stuck.release();  // before the calls and the pool are waited for
      calls.clear();
    });
    auto call = [&](const fs::path& client_folder) {
      calls.push_back(std::async(std::launch::async, [&, client_folder] {
        return shelf.open(client_folder, row_lines.log(), watched, blocking.run).archives.size();
      }));
      return calls.size() - 1;
    };
    // Whether the call answers, within a safety net, and with how many archives.
    auto answer = [&](std::size_t at) -> std::optional<std::size_t> {
      if (calls[at].wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
      return calls[at].get();
    };

    const std::size_t first = call(folder);
    ASSERT_TRUE(stuck.entered());
    ASSERT_EQ(test::wait_until_only_stuck_reads_run(blocking, stuck, shelf, watched), "");
    EXPECT_EQ(calls[first].wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(answer(call(other)), 3u) << "a call on another folder waited for the stuck reads";

    clock.advance(std::chrono::seconds(5));  // the call's wait
    const std::optional<std::size_t> first_answer = answer(first);
    ASSERT_TRUE(first_answer) << "no answer once the clock passed the call's one wait";
    EXPECT_EQ(first_answer, row.first.value_or(*first_answer)) << "archives the first call served beside the stuck reads";
    EXPECT_LE(*first_answer, 3u);
    // The clock stands still: a later call that waits for the stuck reads does not answer.
    EXPECT_EQ(answer(call(folder)), first_answer) << "a later call waited again for the stuck reads";
    // Two threads for each kind of work on one folder (listing, reading
    // metadata, judging files, loading tables, reading stored files), ten in
    // all; the stuck reads of a row are of one kind.
    EXPECT_LE(stuck.most_held(), 2u) << "stuck reads of one kind the folder runs at once";
    EXPECT_LE(folder_reads.most(), 10u) << "threads the folder holds while its reads are stuck";
    for (const fs::path& path : stuck_paths)
      EXPECT_LE(row_lines.count("did not answer within 5 s: " + path.string()), 1u);
    EXPECT_GE(row_lines.count("did not answer within 5 s: "), 1u);

    stuck.release();
    const std::size_t all = 3 + row.extra.size();
    bool taken = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !taken && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
      taken = shelf.open(folder, row_lines.log(), watched, blocking.run).archives.size() == all;
    EXPECT_TRUE(taken) << "the archives were not taken once their reads answered";
  }
}

// A folder of more than a thousand tiny archives is judged over several
// calls; once every file has been judged, a later call opens none of them
// again: what is known of each file is remembered for the whole folder.
TEST_F(ClientArchiveShelfTest, EveryFileOfAFolderOfManyArchivesIsJudgedOnce) {
  const std::string tiny = fixtures::write_mpq({});
  for (int i = 0; i < 1100; ++i)
    std::ofstream(client / "Data" / ("a-tiny-" + std::to_string(1000 + i) + ".MPQ"), std::ios::binary) << tiny;
  auto opens = std::make_shared<std::atomic<int>>(0);
  ClientArchiveShelf shelf([opens](const fs::path& path) {
    ++*opens;
    return ArchiveFile::open(path);
  });
  TestBlockingPool blocking;
  const std::size_t calls_to_judge_all = (1100 + 3) / kMaxFilesJudgedPerCall + 1;
  for (std::size_t i = 0; i < calls_to_judge_all + 1; ++i) (void)shelf.open(client, quiet, clock, blocking.run);
  opens->store(0);
  EXPECT_EQ(shelf.open(client, quiet, clock, blocking.run).archives.size(), kMaxArchivesKept);
  EXPECT_EQ(opens->load(), 0) << "files judged again, though none changed";
}

// The table entries of the archives a folder's listing holds, by file name.
std::map<std::string, std::uint64_t> claims_in(const fs::path& client) {
  std::map<std::string, std::uint64_t> claims;
  for (const fs::path& path : list_client_archives(client)) {
    auto archive = mpq_open_archive(path);
    if (archive) claims[path.filename().string()] = archive->hash_table.size() + archive->block_table.size();
  }
  return claims;
}

std::vector<std::string> file_names(const std::vector<SharedMpqArchive>& archives) {
  std::vector<std::string> names;
  for (const SharedMpqArchive& archive : archives) names.push_back(fs::path(archive->stamp.path).filename().string());
  return names;
}

// Files whose opens answer one by one, 2 s apart by the call's clock, while
// others wait their turn: the call answers once its clock has passed its one
// wait, 5 s from its start, with the files that answered by then.
TEST_F(ClientArchiveShelfTest, FilesAnsweringOneByOneLeaveTheCallItsOneWait) {
  std::vector<fs::path> late;  // in the order they are judged: the two threads for judging take d and c first
  for (char c : std::string("dcba")) {
    late.push_back(client / "Data" / ("patch-" + std::string(1, c) + ".MPQ"));
    fixtures::build_mpq({}).write_to(late.back());
  }
  StuckOpener stuck(late, StuckOpener::Stage::open);
  ClientArchiveShelf shelf(stuck.reads(), {});
  test::WatchedClock watched(clock);
  test::CountingBlockingPool blocking;
  std::future<std::size_t> call;
  const test::AtScopeEnd let_go([&] {
    stuck.release();
    if (call.valid()) call.wait();
  });
  call = std::async(std::launch::async, [&] { return shelf.open(client, lines.log(), watched, blocking.run).archives.size(); });
  ASSERT_TRUE(stuck.entered());
  std::size_t released = 0;
  for (const fs::path& answering : {late[0], late[1]}) {  // at 2 s, then at 4 s
    ASSERT_EQ(test::wait_until_only_stuck_reads_run(blocking, stuck, shelf, watched), "");
    clock.advance(std::chrono::seconds(2));
    stuck.release(answering);
    ASSERT_TRUE(stuck.answered(++released)) << answering << " did not answer once let go";
  }
  ASSERT_EQ(test::wait_until_only_stuck_reads_run(blocking, stuck, shelf, watched), "");
  clock.advance(std::chrono::seconds(1));
  ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "no answer once the clock passed the call's one wait";
  // The clean client's base archives and the two that answered; its patch waited its turn behind the others.
  EXPECT_EQ(call.get(), 4u);
  EXPECT_EQ(lines.count("did not answer within 5 s: " + late[2].string()), 1u);
  EXPECT_EQ(lines.count("did not answer within 5 s: " + late[3].string()), 1u);
}

// Folders whose reads stop answering, one after another: each holds two
// threads for judging files, and all of them together forty, four folders'
// worth, however many more folders stop. A folder under another name (a
// trailing separator, a link to it) is the same folder, and takes no threads
// of its own.
TEST_F(ClientArchiveShelfTest, StuckFoldersOneAfterAnotherHoldAFewFoldersWorthOfThreads) {
  constexpr int kFolders = 40;  // 80 stuck threads, two a folder, without a bound for all folders
  std::vector<fs::path> folders;
  std::vector<fs::path> stuck_paths;
  const fs::path link = dir / "stuck link";
  for (int f = 0; f < kFolders; ++f) {
    folders.push_back(dir / ("stuck " + std::to_string(f)));
    for (char c : std::string("abc")) {
      const std::string name = "patch-" + std::string(1, c) + ".MPQ";
      fixtures::build_mpq({}).write_to(folders.back() / "Data" / name);
      stuck_paths.push_back(folders.back() / "Data" / name);
      if (f == 0) stuck_paths.push_back(link / "Data" / name);
    }
  }
  fs::create_directory_symlink(folders[0], link);
  StuckOpener stuck(stuck_paths, StuckOpener::Stage::open);
  ClientArchiveShelf shelf(stuck.reads(), {});
  test::WatchedClock watched(clock);
  test::CountingBlockingPool blocking;
  std::vector<std::future<std::size_t>> calls;
  const test::AtScopeEnd let_go([&] {
    stuck.release();
    calls.clear();
  });
  // A call, answered once the clock has passed its wait.
  auto answered = [&](const fs::path& folder) {
    calls.push_back(std::async(std::launch::async, [&, folder] { return shelf.open(folder, quiet, watched, blocking.run).archives.size(); }));
    if (!stuck.entered()) return false;
    // A folder whose reads are already known not to answer is answered without waiting.
    const auto ready = [&] { return calls.back().wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    EXPECT_EQ(test::wait_until_only_stuck_reads_run(blocking, stuck, shelf, watched, ready), "") << folder;
    // Work that found a thread only once the call's wait had run out has a second more.
    clock.advance(std::chrono::seconds(6));
    return calls.back().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  for (const fs::path& name : {folders[0], fs::path(folders[0].string() + "/"), link})
    ASSERT_TRUE(answered(name)) << name << ": no answer once the clock passed the call's one wait";
  EXPECT_LE(stuck.most_held(), 2u) << "a folder under another name took threads of its own";
  for (int f = 1; f < kFolders; ++f)
    ASSERT_TRUE(answered(folders[f])) << folders[f] << ": no answer once the clock passed the call's one wait";
  // Four folders' worth, two threads for each of five kinds of work: the
  // first twenty folders' two stuck reads each, none of the later folders'.
  EXPECT_EQ(stuck.most_held(), 40u) << "threads the stuck folders hold together";
}

// A listing or a file's metadata that answered before and then stops
// answering: the call answers at its wait with the folder as it last
// answered, every archive settled, and logs so; once the shelf has let
// go, what the folder answered before is no longer served.
TEST_F(ClientArchiveShelfTest, AListingOrMetadataThatStopsAnsweringIsServedAsItLastAnswered) {
  struct Row {
    std::string title;
    StuckOpener::Stage stage;
    fs::path stuck;
    std::size_t after_let_go;  // archives served once the shelf has let go
    std::string logged;        // while it does not answer
  };
  const std::string listed = "Archives served as their folder was last listed, it did not answer within 5 s: ";
  const std::vector<Row> rows = {
      {"Data's listing", StuckOpener::Stage::list, client, 0, listed + (client / "Data").string()},
      {"the locale folder's listing", StuckOpener::Stage::list, client / "Data" / "ruRU", 2,
       listed + (client / "Data" / "ruRU").string()},
      {"a file's metadata", StuckOpener::Stage::stamp, client / "Data" / "patch.MPQ", 2,
       "Archive served as its metadata last answered, it did not answer within 5 s: " +
           (client / "Data" / "patch.MPQ").string()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    StuckOpener stuck(row.stuck, row.stage);
    auto stops = std::make_shared<std::atomic<bool>>(false);  // the stuck reads answer until then
    const ClientArchiveShelf::Reads held = stuck.reads();
    ClientArchiveShelf::Reads reads;
    reads.list = [stops, held](const fs::path& folder) { return *stops ? held.list(folder) : folder_entries(folder); };
    reads.stamp = [stops, held](const fs::path& path) { return *stops ? held.stamp(path) : archive_stamp(path); };
    ClientArchiveShelf shelf(reads, {});
    test::WatchedClock watched(clock);
    test::CountingBlockingPool blocking;
    LogLines row_lines;
    std::vector<std::future<ClientArchiveShelf::Taken>> calls;
    const test::AtScopeEnd let_go([&] {
      stuck.release();
      calls.clear();
    });
    // A call, answered once the clock has passed its wait while only the stuck reads run.
    auto call = [&]() -> std::optional<ClientArchiveShelf::Taken> {
      calls.push_back(std::async(std::launch::async, [&] { return shelf.open(client, row_lines.log(), watched, blocking.run); }));
      const auto ready = [&] { return calls.back().wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
      if (!ready()) {
        EXPECT_EQ(test::wait_until_only_stuck_reads_run(blocking, stuck, shelf, watched, ready), "");
        clock.advance(kArchiveAnswerWait);
      }
      if (calls.back().wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
      return calls.back().get();
    };

    const std::optional<ClientArchiveShelf::Taken> answered = call();
    ASSERT_TRUE(answered && answered->archives.size() == 3u) << "the clean client's archives";
    *stops = true;
    const std::optional<ClientArchiveShelf::Taken> stopped = call();
    ASSERT_TRUE(stopped) << "no answer once the clock passed the call's wait";
    EXPECT_GE(stuck.held(), 1u) << "the call did not ask the folder anew";
    EXPECT_EQ(file_names(stopped->archives), file_names(answered->archives)) << "not served as it last answered";
    EXPECT_TRUE(stopped->all_answered);
    EXPECT_EQ(stopped->settled, std::vector<bool>(3, true));
    EXPECT_GE(row_lines.count(row.logged), 1u);
    EXPECT_EQ(row_lines.count("left out"), 0u) << "logged as left out, though served";
    shelf.let_go();
    const std::optional<ClientArchiveShelf::Taken> after_let_go = call();
    ASSERT_TRUE(after_let_go) << "no answer once the clock passed the call's wait";
    EXPECT_EQ(after_let_go->archives.size(), row.after_let_go) << "served as it answered before the shelf let go";
  }
}

// A call with work it could start only past its wait (a file judged after
// one whose stamp did not answer) waits a second more for it, and no more:
// at 5.9 s of its clock it has not answered, at 6 s it has.
TEST_F(ClientArchiveShelfTest, WorkStartedPastTheWaitHasOneSecondMore) {
  const fs::path stamp_held = client / "Data" / "patch-b.MPQ";  // searched before patch-a
  const fs::path open_held = client / "Data" / "patch-a.MPQ";
  fixtures::build_mpq({}).write_to(stamp_held);
  fixtures::build_mpq({}).write_to(open_held);
  StuckOpener stamps(stamp_held, StuckOpener::Stage::stamp);
  StuckOpener opens(open_held, StuckOpener::Stage::open);
  ClientArchiveShelf::Reads reads = stamps.reads();
  reads.open = opens.reads().open;
  ClientArchiveShelf shelf(reads, {});
  test::WatchedClock watched(clock);
  test::CountingBlockingPool blocking;
  std::future<std::size_t> call;
  const test::AtScopeEnd let_go([&] {
    stamps.release();
    opens.release();
    if (call.valid()) call.wait();
  });
  const std::function<std::size_t()> held = [&] { return stamps.held() + opens.held(); };
  call = std::async(std::launch::async, [&] { return shelf.open(client, quiet, watched, blocking.run).archives.size(); });
  ASSERT_EQ(test::wait_until_only_held_reads_run(blocking, held, shelf, watched), "");
  clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(opens.entered()) << "the file after the one whose stamp did not answer was not judged";
  ASSERT_EQ(test::wait_until_only_held_reads_run(blocking, held, shelf, watched), "");
  clock.advance(std::chrono::milliseconds(900));
  ASSERT_EQ(test::wait_until_only_held_reads_run(blocking, held, shelf, watched), "");
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "answered at 5.9 s";
  clock.advance(std::chrono::milliseconds(100));
  ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "no answer at 6 s";
  EXPECT_EQ(call.get(), 3u);
}

// Links to one folder whose Data listing never answers share its listing's
// threads, as they share its other lanes: forty-five of them, called in
// turn, hold two; and a call on a clean folder after them is served at once.
TEST_F(ClientArchiveShelfTest, LinksToAFolderWhoseListingStallsShareItsThreads) {
  const fs::path stalled = dir / "stalled listing";
  fixtures::write_icon_client(stalled, {.icons = 3, .side = 4});
  StuckOpener stuck(stalled, StuckOpener::Stage::list);
  ClientArchiveShelf shelf(stuck.reads(), {});
  test::WatchedClock watched(clock);
  test::CountingBlockingPool blocking;
  std::vector<std::future<std::size_t>> calls;
  const test::AtScopeEnd let_go([&] {
    stuck.release();
    calls.clear();
  });
  for (int l = 0; l < 45; ++l) {
    const fs::path link = dir / ("link " + std::to_string(l));
    fs::create_directory_symlink(stalled, link);
    calls.push_back(std::async(std::launch::async, [&, link] { return shelf.open(link, quiet, watched, blocking.run).archives.size(); }));
    const auto ready = [&] { return calls.back().wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_EQ(test::wait_until_only_stuck_reads_run(blocking, stuck, shelf, watched, ready), "") << link;
    clock.advance(std::chrono::seconds(6));
    ASSERT_EQ(calls.back().wait_for(std::chrono::seconds(30)), std::future_status::ready) << link << ": no answer by 6 s";
  }
  EXPECT_LE(stuck.most_held(), 2u) << "links to one folder listed it on threads of their own";
  calls.push_back(std::async(std::launch::async, [&] { return shelf.open(client, quiet, watched, blocking.run).archives.size(); }));
  ASSERT_EQ(calls.back().wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the folder in use waited behind the links' stuck listings";
  EXPECT_EQ(calls.back().get(), 3u);
}

// While a base archive is still being judged, a place and one archive's
// share of the room wait for it: a patch that only the rest could hold is
// not loaded meanwhile, and is left out once the base archive answers.
TEST_F(ClientArchiveShelfTest, AFileStillBeingJudgedKeepsItsPlaceAndShare) {
  const std::map<std::string, std::uint64_t> clean = claims_in(client);
  const std::uint32_t half = static_cast<std::uint32_t>(std::ranges::max(clean | std::views::values));
  const fs::path expansion = client / "Data" / "expansion.MPQ";
  fixtures::write_held_table_archive(expansion, half, half);
  const std::uint64_t share = claims_in(client).at("expansion.MPQ");  // a whole share
  ASSERT_GE(share, clean.at("patch.MPQ"));
  const fs::path patch = client / "Data" / "patch.MPQ";
  const std::vector<std::pair<std::string, ArchiveShelfBounds>> bounds = {
      {"a place", {.places = 3}},
      {"a share of the room", {.room = clean.at("common.MPQ") + clean.at("locale-ruRU.MPQ") + share, .share = share}},
  };
  for (const auto& [title, bound] : bounds) {
    SCOPED_TRACE(title);
    StuckOpener stuck(expansion, StuckOpener::Stage::open);
    ClientArchiveShelf::Reads reads = stuck.reads();
    auto patch_opens = std::make_shared<std::atomic<int>>(0);
    reads.open = [open = reads.open, patch_opens, patch](const fs::path& path) {
      if (path == patch) ++*patch_opens;
      return open(path);
    };
    ClientArchiveShelf shelf(reads, bound);
    test::WatchedClock watched(clock);
    test::CountingBlockingPool blocking;
    std::future<std::vector<std::string>> call;
    const test::AtScopeEnd let_go([&] {
      stuck.release();
      if (call.valid()) call.wait();
    });
    call = std::async(std::launch::async, [&] { return file_names(shelf.open(client, quiet, watched, blocking.run).archives); });
    ASSERT_TRUE(stuck.entered());
    ASSERT_EQ(test::wait_until_only_stuck_reads_run(blocking, stuck, shelf, watched), "");
    stuck.release();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "no answer once the file answered";
    EXPECT_EQ(call.get(), (std::vector<std::string>{"locale-ruRU.MPQ", "expansion.MPQ", "common.MPQ"}));
    EXPECT_EQ(patch_opens->load(), 1) << "a file's tables were loaded though a file still being judged could take its place";
  }
}

// A room the clean client's three small archives fill exactly: a base
// archive that fits the room but not what the other base archives left is
// left out, and so is a file beyond it once the room is used up; the search
// goes on past the first, so the patch still gets its part.
TEST_F(ClientArchiveShelfTest, WhatTheRoomLeftCannotHoldIsSkippedAndTheSearchGoesOn) {
  std::uint64_t room = 0;
  for (const auto& [name, entries] : claims_in(client)) room += entries;
  fixtures::write_held_table_archive(client / "Data" / "expansion.MPQ", 16, 8);  // 24: more than any of the three
  fixtures::write_held_table_archive(client / "Data" / "extra.MPQ", 1, 0);
  ASSERT_GT(24u, claims_in(client).at("patch.MPQ"));
  ClientArchiveShelf shelf(&ArchiveFile::open, {.room = room});
  TestBlockingPool blocking;
  EXPECT_EQ(file_names(shelf.open(client, lines.log(), clock, blocking.run).archives),
            (std::vector<std::string>{"patch.MPQ", "locale-ruRU.MPQ", "common.MPQ"}));
  EXPECT_EQ(lines.count("left out, its tables beyond the room left for them: " + (client / "Data" / "expansion.MPQ").string()), 1u);
  EXPECT_EQ(lines.count("left out, its tables beyond the room left for them: " + (client / "Data" / "extra.MPQ").string()), 1u);
}

// Two of the game's patches for what the base archives left of the room, or
// of the places: the larger claim gives way, though it is searched first.
TEST_F(ClientArchiveShelfTest, TheLargestClaimGivesWayFirst) {
  const std::map<std::string, std::uint64_t> clean = claims_in(client);
  const std::uint64_t base = clean.at("common.MPQ") + clean.at("locale-ruRU.MPQ");
  fixtures::write_held_table_archive(client / "Data" / "patch-z.MPQ", 16, 8);  // searched before patch
  ASSERT_GT(24u, clean.at("patch.MPQ"));
  const std::vector<std::pair<std::string, ArchiveShelfBounds>> bounds = {
      {"room for one of them", {.room = base + 24}},
      {"a place for one of them", {.places = 3}},
  };
  for (const auto& [title, bound] : bounds) {
    SCOPED_TRACE(title);
    ClientArchiveShelf shelf(&ArchiveFile::open, bound);
    TestBlockingPool blocking;
    EXPECT_EQ(file_names(shelf.open(client, lines.log(), clock, blocking.run).archives),
              (std::vector<std::string>{"patch.MPQ", "locale-ruRU.MPQ", "common.MPQ"}));
  }
}

// One archive's share of the room: a base archive's name on tables beyond
// it, which with the other base archives would leave the patch no room, is
// refused, and the patch gets its part. The room is handed to the shelf.
TEST_F(ClientArchiveShelfTest, OneArchiveTakesNoMoreThanItsShare) {
  const std::map<std::string, std::uint64_t> clean = claims_in(client);
  fixtures::write_held_table_archive(client / "Data" / "expansion.MPQ", 16, 24);  // 40
  // The room holds the clean client and the large archive, bar the patch.
  const std::uint64_t room = clean.at("common.MPQ") + clean.at("locale-ruRU.MPQ") + 40 + clean.at("patch.MPQ") - 1;
  const std::uint64_t share = 32;
  ASSERT_GE(share, std::ranges::max(clean | std::views::values));
  ClientArchiveShelf shelf(&ArchiveFile::open, {.room = room, .share = share});
  TestBlockingPool blocking;
  EXPECT_EQ(file_names(shelf.open(client, lines.log(), clock, blocking.run).archives),
            (std::vector<std::string>{"patch.MPQ", "locale-ruRU.MPQ", "common.MPQ"}))
      << "an archive beyond one's share took the room of the patch";
  EXPECT_EQ(lines.count("its tables beyond what one archive may take: " + (client / "Data" / "expansion.MPQ").string()), 1u);
}

// An archive whose tables grew between the look at its header and their load
// (a file system whose stamps do not tell the change) is left out for the
// room it did not claim, and the search goes on with the archives after it.
TEST_F(ClientArchiveShelfTest, AnArchiveGrownPastItsClaimIsSkippedAndTheSearchGoesOn) {
  const fs::path grown = client / "Data" / "expansion.MPQ";
  fixtures::build_mpq({.hash_table_entries = 1}).write_to(grown);  // the smallest claim: loaded first
  fixtures::write_held_table_archive(dir / "grown.MPQ", 16, 8);
  auto opens = std::make_shared<std::atomic<int>>(0);
  ClientArchiveShelf shelf([&, opens](const fs::path& path) {
    if (path == grown && (*opens)++ > 0) return ArchiveFile::open(dir / "grown.MPQ");
    return ArchiveFile::open(path);
  });
  TestBlockingPool blocking;
  EXPECT_EQ(file_names(shelf.open(client, lines.log(), clock, blocking.run).archives),
            (std::vector<std::string>{"patch.MPQ", "locale-ruRU.MPQ", "common.MPQ"}));
  EXPECT_EQ(lines.count("left out, its tables beyond the room left for them: " + grown.string()), 1u);
}

// What of a client folder may stop answering, or answer slowly, under icon
// calls: an extra patch, which holds another picture for the first icon, at
// its open, its tables' load or its metadata (also where the listing tells
// no entry's type, and where the patch is a link to a file elsewhere); the
// reads of files stored in the archives: the item icons' table, the patch's
// textures alone, every texture, every stored file (a FUSE or network folder
// whose file data stops answering while listings, metadata, headers and
// tables still do); other folders holding forty threads stuck before a call
// on this clean one; or every read answering, each after a second; or the
// patch's tables, loaded after the calls' wait, then its metadata stalling
// once for a call while the archive is kept.
struct StalledIconReads {
  std::string title;
  StuckOpener::Stage stage = StuckOpener::Stage::open;
  std::vector<std::string> stuck = {};  // archives under Data
  std::string stored_name = "";         // for the reads of stored files: a part of the names held
  bool served_while_stuck = false;      // the first call serves every icon (the first from the base archives)
  bool untyped_listing = false;         // the listing tells no entry's type
  bool patch_link = false;              // Data/patch-2.MPQ is a link to a file outside the folder
  int folders_stuck_before = 0;         // other folders with reads stuck, called first
  std::optional<std::chrono::milliseconds> every_read_after = std::nullopt;  // no read stuck: each this slow
  // Once the stuck reads answer, the extra patch's metadata stalls for one call.
  bool metadata_stalls_once_loaded = false;
};

// Each row holds one promise: every call answers within its wait (5 s of its
// injected clock, 6 s with work it could start only past it); a call on a
// clean folder beside is served in full meanwhile; no call caches an icon
// other than the one the client shows once every read has answered (the
// patch's own for the first); and once every read has answered, every icon
// is served and cached, and the next call reads nothing of the folder. An
// archive loaded after the calls' wait stays kept for the calls after them,
// also through a call its metadata did not answer: it is opened only to be
// judged and to be loaded.
TEST_F(StoreIconsTest, ReadsThatNeverAnswerOrAnswerSlowlyKeepEveryCallsWait) {
  using std::chrono::milliseconds;
  const std::vector<std::string> every_archive = {"common.MPQ", "ruRU/locale-ruRU.MPQ", "patch.MPQ", "patch-2.MPQ"};
  const std::vector<StalledIconReads> rows = {
      {.title = "the extra patch's open", .stuck = {"patch-2.MPQ"}, .served_while_stuck = true},
      {.title = "the extra patch's table loads", .stage = StuckOpener::Stage::reopen, .stuck = {"patch-2.MPQ"},
       .served_while_stuck = true},
      {.title = "the extra patch's metadata, the listing telling no types", .stage = StuckOpener::Stage::stamp,
       .stuck = {"patch-2.MPQ"}, .served_while_stuck = true, .untyped_listing = true},
      {.title = "the metadata of a link's target", .stage = StuckOpener::Stage::stamp, .stuck = {"patch-2.MPQ"},
       .served_while_stuck = true, .patch_link = true},
      {.title = "the item icons' table", .stage = StuckOpener::Stage::read, .stuck = {"common.MPQ"},
       .stored_name = "ItemDisplayInfo.dbc"},
      {.title = "the patch's textures", .stage = StuckOpener::Stage::read, .stuck = {"patch-2.MPQ"},
       .stored_name = ".blp", .served_while_stuck = true},
      {.title = "every texture", .stage = StuckOpener::Stage::read, .stuck = every_archive, .stored_name = ".blp"},
      {.title = "every stored file", .stage = StuckOpener::Stage::read, .stuck = every_archive},
      {.title = "forty threads stuck on other folders", .served_while_stuck = true, .folders_stuck_before = 20},
      {.title = "every read after a second", .every_read_after = milliseconds(1000)},
      // Its listings and metadata alone take longer than a call's wait.
      {.title = "every read after three seconds", .every_read_after = milliseconds(3000)},
      {.title = "the extra patch's table loads, then its metadata once", .stage = StuckOpener::Stage::reopen,
       .stuck = {"patch-2.MPQ"}, .served_while_stuck = true, .metadata_stalls_once_loaded = true},
  };
  const fs::path other = dir / "Games" / "Other";
  const fixtures::IconClient other_client = fixtures::write_icon_client(other, {.icons = 3, .side = 4});
  Context other_ctx;
  other_ctx.clock = &clock;
  other_ctx.folders.config_dir = dir / "other-config";
  other_ctx.folders.local_data_dir = dir / "other-local";
  dir.write("other-config/client.json", saved_client_to_json({other.string()}));
  std::vector<IconRequest> other_requests;
  for (const auto& r : other_client.requests) other_requests.push_back({r.kind, r.id});

  for (const StalledIconReads& row : rows) {
    SCOPED_TRACE(row.title);
    const fs::path folder = dir / "Games" / row.title;
    save_client(folder.string());
    const fs::path cache_folder = icon_cache_dir(dir / "local", folder.string());
    // More textures than are inflated at once, so that reads holding turns would hold them all.
    const fixtures::IconClient generated = fixtures::write_icon_client(folder, {.icons = 12, .side = 4});
    const fs::path patch = folder / "Data" / "patch-2.MPQ";
    const fs::path patch_file = row.patch_link ? dir / "Elsewhere" / row.title / "patch-2.MPQ" : patch;
    fixtures::build_mpq({.files = {{.name = "Interface\\Icons\\Icon_Fixture_0.blp",
                                    .data = fixtures::blp_from_rgba(2, 2, solid(6, 5, 4))}}})
        .write_to(patch_file);
    if (row.patch_link) fs::create_symlink(patch_file, patch);
    std::vector<IconRequest> requests;
    std::vector<std::optional<std::string>> base_pixels, final_pixels;
    for (const auto& r : generated.requests) {
      requests.push_back({r.kind, r.id});
      base_pixels.push_back(decode_blp_mip0(r.texture)->rgba);
      final_pixels.push_back(final_pixels.empty() ? solid(6, 5, 4) : base_pixels.back());
    }
    auto pixels_of = [](const Json& answer) {
      std::vector<std::optional<std::string>> pixels;
      for (const Json& entry : answer) pixels.push_back(answered_pixels(entry));
      return pixels;
    };
    auto served = [&](const std::vector<std::optional<std::string>>& pixels) {
      return static_cast<std::size_t>(std::ranges::count_if(pixels, [](const auto& p) { return p.has_value(); }));
    };
    // The icons cached, each checked to be the one the client shows.
    auto cached = [&] {
      std::size_t files = 0;
      for (std::size_t i = 0; i < requests.size(); ++i) {
        auto bytes = read_icon_cache_file(cache_folder / (requests[i].kind + "-" + std::to_string(requests[i].id) + ".png"));
        if (!bytes) continue;
        ++files;
        auto decoded = test::decode_png(*bytes);
        EXPECT_TRUE(decoded && decoded->rgba == final_pixels[i]) << "icon " << i << " cached other than the client shows it";
      }
      return files;
    };

    std::vector<fs::path> stuck_paths;
    for (const std::string& name : row.stuck) stuck_paths.push_back(folder / "Data" / name);
    for (int f = 0; f < row.folders_stuck_before; ++f)
      for (char c : std::string("abc")) {
        stuck_paths.push_back(dir / "Stuck" / row.title / std::to_string(f) / "Data" / ("patch-" + std::string(1, c) + ".MPQ"));
        fixtures::build_mpq({}).write_to(stuck_paths.back());
      }
    StuckOpener stuck(stuck_paths, row.stage, row.stored_name);
    test::SlowReads slow(clock, row.every_read_after.value_or(milliseconds(0)), folder);
    ClientArchiveShelf::Reads reads = row.every_read_after ? slow.reads() : stuck.reads();
    if (row.untyped_listing)
      reads.list = [list = reads.list](const fs::path& listed) {
        std::vector<FolderEntry> entries = list(listed);
        for (FolderEntry& entry : entries) entry.type = ListedType::unknown;
        return entries;
      };
    // The patch's metadata, held while `stamps_held` (one call once its load answered).
    StuckOpener stamp_hold(patch, StuckOpener::Stage::stamp);
    auto stamps_held = std::make_shared<std::atomic<bool>>(false);
    reads.stamp = [stamp = reads.stamp, held_stamp = stamp_hold.reads().stamp, stamps_held](const fs::path& path) {
      return *stamps_held ? held_stamp(path) : stamp(path);
    };
    auto patch_opens = std::make_shared<std::atomic<int>>(0);
    reads.open = [open = reads.open, patch_opens, patch](const fs::path& path) {
      if (path == patch) ++*patch_opens;
      return open(path);
    };
    const std::function<std::size_t()> held = [&] { return stuck.held() + slow.held() + stamp_hold.held(); };
    test::CountingBlockingPool counted;
    test::WatchedClock watched(clock);
    Context stuck_ctx = ctx;
    stuck_ctx.clock = &watched;
    std::vector<std::future<Result<Json>>> calls;
    std::vector<std::future<std::size_t>> stuck_folder_calls;
    const ClientArchiveShelf::Reads previous = set_icon_archive_reads(reads);
    const test::AtScopeEnd put_back([&] {
      stuck.release();  // before the calls and the pool are waited for
      stamp_hold.release();
      slow.release();
      calls.clear();
      stuck_folder_calls.clear();
      set_icon_archive_reads(previous);
    });
    auto call_on = [&](const Context& context, const std::vector<IconRequest>& asked) {
      calls.push_back(std::async(std::launch::async, [&, asked] { return store_icons(context, asked, counted.run); }));
      return calls.size() - 1;
    };
    auto answer = [&](std::size_t at) -> std::optional<Json> {
      if (calls[at].wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
      Result<Json> answered = calls[at].get();
      if (!answered) return std::nullopt;
      return *answered;
    };
    // The call's answer, the clock moved a second at a time while only the
    // held reads run; none unless it answers by 6 s of its clock.
    auto drive = [&](const std::function<bool()>& answered, std::function<void()> meanwhile = {}) -> bool {
      const auto start = clock.steady_now();
      for (;;) {
        const std::string unsettled =
            test::wait_until_only_held_reads_run(counted, held, client_archive_shelf(), watched, answered);
        if (!unsettled.empty()) {
          ADD_FAILURE() << unsettled;
          return false;
        }
        if (answered()) return true;
        if (meanwhile) std::exchange(meanwhile, nullptr)();
        if (clock.steady_now() - start >= std::chrono::seconds(6)) {
          ADD_FAILURE() << "no answer by 6 s of the call's clock";
          return false;
        }
        slow.advance(milliseconds(1000));
      }
    };
    auto driven_call = [&](const std::function<void()>& meanwhile = {}) -> std::optional<Json> {
      const std::size_t at = call_on(stuck_ctx, requests);
      if (!drive([&] { return calls[at].wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, meanwhile))
        return std::nullopt;
      return answer(at);
    };

    for (int f = 0; f < row.folders_stuck_before; ++f) {
      const fs::path stuck_folder = dir / "Stuck" / row.title / std::to_string(f);
      stuck_folder_calls.push_back(std::async(std::launch::async, [&, stuck_folder] {
        return client_archive_shelf().open(stuck_folder, quiet, watched, counted.run).archives.size();
      }));
      ASSERT_TRUE(drive([&] {
        return stuck_folder_calls.back().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      })) << stuck_folder;
    }

    // The first call; a call on a clean folder beside once only the held reads run.
    std::optional<Json> other_answer;
    const std::optional<Json> first_answer = driven_call([&] {
      fs::remove_all(dir / "other-local" / "icon-cache");  // its icons rendered anew, each in its turn
      other_answer = answer(call_on(other_ctx, other_requests));
    });
    ASSERT_TRUE(first_answer);
    if (!other_answer) other_answer = answer(call_on(other_ctx, other_requests));
    ASSERT_TRUE(other_answer) << "a call on another folder waited for the held reads";
    for (std::size_t i = 0; i < other_requests.size(); ++i)
      EXPECT_EQ(answered_pixels((*other_answer)[i]), decode_blp_mip0(other_client.requests[i].texture)->rgba);
    if (row.served_while_stuck) {
      EXPECT_EQ(pixels_of(*first_answer), row.stuck.empty() ? final_pixels : base_pixels);
    }
    // While reads are held: each icon served is the base archives' or the
    // client's own, and the patch's icon is not cached while the patch has
    // not answered.
    for (int later = 0; later < 2 && !row.every_read_after; ++later) {
      const std::optional<Json> again = driven_call();
      ASSERT_TRUE(again);
      const std::vector<std::optional<std::string>> pixels = pixels_of(*again);
      for (std::size_t i = 0; i < pixels.size(); ++i)
        EXPECT_TRUE(!pixels[i] || pixels[i] == base_pixels[i] || pixels[i] == final_pixels[i]) << "icon " << i;
      if (row.served_while_stuck) {
        EXPECT_EQ(pixels, row.stuck.empty() ? final_pixels : base_pixels);
      }
    }
    (void)cached();

    // Every read answers: within a few calls every icon is served and cached.
    stuck.release();
    if (row.metadata_stalls_once_loaded) {
      // The load left behind answers and is kept; a call then finds the patch's metadata stalled.
      ASSERT_TRUE(stuck.answered(1)) << "the held load did not answer once let go";
      ASSERT_TRUE(test::wait_until_idle(counted)) << "the calls' work on the blocking pool did not end";
      *stamps_held = true;
      ASSERT_TRUE(driven_call());
      ASSERT_EQ(stamp_hold.held(), 1u) << "the call did not read the patch's metadata";
      *stamps_held = false;
      stamp_hold.release();
      ASSERT_TRUE(stamp_hold.answered(1) && test::wait_until_idle(counted)) << "the held metadata did not answer";
    }
    std::vector<std::optional<std::string>> pixels = pixels_of(*first_answer);
    std::size_t calls_to_all = 1;
    for (; calls_to_all < 16 && (pixels != final_pixels || cached() != requests.size()); ++calls_to_all) {
      const std::optional<Json> again = driven_call();
      ASSERT_TRUE(again);
      const std::vector<std::optional<std::string>> next = pixels_of(*again);
      if (row.every_read_after) {
        EXPECT_GE(served(next), served(pixels)) << "a later call served fewer icons";
      }
      pixels = next;
    }
    EXPECT_EQ(pixels, final_pixels) << "the icons were not served once their reads answered";
    EXPECT_EQ(cached(), requests.size()) << "the icons were not cached once their reads answered";
    const std::size_t handed = counted.handed.load();
    const std::optional<Json> from_cache = driven_call();
    ASSERT_TRUE(from_cache);
    EXPECT_EQ(pixels_of(*from_cache), final_pixels);
    EXPECT_EQ(counted.handed.load(), handed) << "a call read the folder though every icon was cached";
    if (row.metadata_stalls_once_loaded) {
      EXPECT_EQ(patch_opens->load(), 2) << "the patch's archive, loaded after the calls' wait, was not kept";
    }
    RecordProperty(row.title, static_cast<int>(calls_to_all));
  }
}

// The archives kept for the process are let go after a minute without an
// icon call (by the context's clock) and when the game starts; the next call
// opens them again and serves every icon.
TEST_F(StoreIconsTest, KeptArchivesAreLetGoWhenIdleAndWhenTheGameStarts) {
  const fixtures::IconClient generated = fixtures::write_icon_client(client, {.icons = 6, .side = 4});
  Json requests = Json::array();
  for (const auto& r : generated.requests) requests.push_back({{"kind", r.kind}, {"id", r.id}});
  auto served = [&] {
    fs::remove_all(cache());
    const Json answer = call(requests);
    std::size_t shown = 0;
    for (std::size_t i = 0; i < answer.size(); ++i)
      shown += answered_pixels(answer[i]) == decode_blp_mip0(generated.requests[i].texture)->rgba;
    return shown;
  };
  // The archives open once the calls' work on the pool has ended: a piece of
  // it may end only after its call answered.
  auto open_archives = [&] {
    EXPECT_TRUE(test::wait_until_idle(blocking)) << "the calls' work on the blocking pool did not end";
    return archives_open_in(client);
  };
  ASSERT_EQ(served(), 6u);
  EXPECT_EQ(open_archives(), 3);

  clock.advance(std::chrono::seconds(59));
  EXPECT_EQ(let_go_of_idle_icon_archives(clock), clock.steady_now() + std::chrono::seconds(1));
  EXPECT_EQ(open_archives(), 3);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(let_go_of_idle_icon_archives(clock), std::nullopt);
  EXPECT_EQ(open_archives(), 0) << "archives still open a minute after the last call";

  EXPECT_EQ(served(), 6u);
  EXPECT_EQ(open_archives(), 3);
  clock.advance(std::chrono::seconds(40));
  EXPECT_EQ(served(), 6u);  // a call keeps them another minute
  clock.advance(std::chrono::seconds(40));
  EXPECT_TRUE(let_go_of_idle_icon_archives(clock));
  EXPECT_EQ(open_archives(), 3);

  let_go_of_icon_archives();  // the game starts
  EXPECT_EQ(open_archives(), 0) << "archives still open once the game started";
  EXPECT_EQ(let_go_of_idle_icon_archives(clock), std::nullopt);
  EXPECT_EQ(served(), 6u);
  EXPECT_EQ(open_archives(), 3);
}

// Eight calls at once on 64 textures that inflate to just under the bound
// each (zeros: none decodes): all calls together hold no more inflated
// textures at once than one call may.
TEST_F(StoreIconsTest, EightCallsAtOnceInflateNoMoreThanOneCallMay) {
  constexpr std::uint32_t kNearCap = kMaxIconTextureBytes - 1024;
  std::vector<IconRequest> requests;
  for (const auto& [kind, id] : fixtures::write_inflation_bomb_client(client, 64, kNearCap)) requests.push_back({kind, id});
  test::AllocationProbe probe(kNearCap);
  std::latch start(8);
  std::atomic<int> answered{0};
  {
    std::vector<std::jthread> calls;
    for (int i = 0; i < 8; ++i)
      calls.emplace_back([&] {
        start.arrive_and_wait();
        auto answer = store_icons(ctx, requests, blocking.run);
        answered += answer && answer->size() == requests.size();
      });
  }
  EXPECT_EQ(answered, 8);
  EXPECT_GE(probe.counted(), 64u);  // every texture was inflated at least once
  EXPECT_LE(probe.most_at_once(), 8u) << "inflated textures held at once by eight calls together";
}

// A file with tables it does not hold, a file that is no archive, a texture
// that does not decode and an archive that opened are each judged once:
// while the file stays as it is, a later call takes the verdict (or the open
// archive) as it stands, without reading the file again. A file written anew
// in place, with its size and write time put back, is read anew.
TEST_F(StoreIconsTest, AVerdictOnAFileHoldsUntilTheFileChanges) {
  constexpr std::uint32_t kInflated = 4 << 20;  // zeros: no texture, but within the bound
  constexpr std::uint64_t kFileBytes = 80 << 20;
  const fs::path archive = client / "Data" / "common.MPQ";
  const std::string texture = fixtures::blp_from_rgba(2, 2, solid(7, 8, 9));
  auto write_archive = [&](const fixtures::MpqImage& image) {
    image.write_to(archive);
    fs::resize_file(archive, kFileBytes);
  };
  const std::vector<std::tuple<std::string, std::function<void()>, std::optional<std::string>>> first_forms = {
      {"tables not on disk", [&] { fixtures::write_sparse_table_archive(archive, 0x400000, 0x400000, kFileBytes); },
       std::nullopt},
      {"no archive", [&] { fixtures::write_sparse_non_archive(archive, kFileBytes); }, std::nullopt},
      {"texture that does not decode",
       [&] {
         std::vector<MpqFile> files = icon_files("");
         files.pop_back();
         write_archive(fixtures::inflation_bomb_archive({"Interface\\Icons\\Icon.blp"}, fixtures::inflation_bomb(kInflated),
                                                        kInflated, files));
       },
       std::nullopt},
      {"an archive that opened",
       [&] { write_archive(fixtures::build_mpq({.files = icon_files(fixtures::blp_from_rgba(2, 2, solid(1, 1, 1)))})); },
       solid(1, 1, 1)},
  };
  for (const auto& [title, write_first_form, first_pixels] : first_forms) {
    SCOPED_TRACE(title);
    fs::remove_all(client);
    fs::remove_all(cache());
    write_first_form();
    ASSERT_EQ(fs::file_size(archive), kFileBytes);
    EXPECT_EQ(answered_pixels(call(R"([["spell",1]])"_json)[0]), first_pixels);
    const fs::file_time_type written = fs::last_write_time(archive);

    {
      fs::remove_all(cache());
      test::AllocationProbe probe(1 << 20);
      EXPECT_EQ(answered_pixels(call(R"([["spell",1]])"_json)[0]), first_pixels);
      EXPECT_EQ(probe.counted(), 0u);  // no table loaded, no texture inflated again
    }

    fs::remove_all(cache());
    write_archive(fixtures::build_mpq({.files = icon_files(texture)}));  // in place, the same size
    fs::last_write_time(archive, written);
    EXPECT_EQ(answered_pixels(call(R"([["spell",1]])"_json)[0]), solid(7, 8, 9));
  }
}

TEST_F(StoreIconsTest, CastLooksUpTheSpellsIconIdZeroIncluded) {
  DbcWriter icons(fixtures::kSpellIconFields);
  icons.add_record({0, icons.add_string("Zero")});
  DbcWriter spells(fixtures::kSpellFields);
  std::vector<std::uint32_t> record(fixtures::kSpellFields, 0);
  record[0] = 77;  // field 133 stays 0
  spells.add_record(record);
  fixtures::build_mpq({.files = {{.name = "DBFilesClient\\SpellIcon.dbc", .data = icons.bytes()},
                                 {.name = "DBFilesClient\\Spell.dbc", .data = spells.bytes(), .compressed = true},
                                 {.name = "Interface\\Icons\\Zero.blp", .data = fixtures::blp_from_rgba(2, 2, solid(1, 2, 3))}}})
      .write_to(client / "Data" / "common.MPQ");
  const Json answer = call(R"([["cast",77],["cast",78],["spell",0]])"_json);
  EXPECT_EQ(answered_pixels(answer[0]), solid(1, 2, 3));
  EXPECT_EQ(answer[1], nullptr);
  EXPECT_EQ(answer[2], nullptr);  // id 0 is refused as a request, not as an icon id
}

TEST_F(StoreIconsTest, NullsWithoutArchivesOrTables) {
  fs::create_directories(client / "Data");
  EXPECT_EQ(call(R"([["item",1],["spell",2],["cast",3]])"_json), Json::parse("[null,null,null]"));
  // Archives without the tables, and a table row whose texture is missing or damaged.
  DbcWriter icons(fixtures::kSpellIconFields);
  icons.add_record({1, icons.add_string("Missing")});
  icons.add_record({2, icons.add_string("Broken")});
  icons.add_record({3, icons.add_string("Bad.Name")});
  fixtures::build_mpq({.files = {{.name = "DBFilesClient\\SpellIcon.dbc", .data = icons.bytes()},
                                 {.name = "Interface\\Icons\\Broken.blp", .data = "BLP2 but short"}}})
      .write_to(client / "Data" / "common.MPQ");
  EXPECT_EQ(call(R"([["item",1],["spell",1],["spell",2],["spell",3],["cast",3]])"_json),
            Json::parse("[null,null,null,null,null]"));
  EXPECT_FALSE(fs::exists(cache()));  // nothing rendered, nothing written
}

TEST_F(StoreIconsTest, UnwritableCacheStillAnswers) {
  fixtures::write_icon_client(client, {.icons = 1, .side = 4});
  dir.write("local/icon-cache", "a file where the folder should be");
  const Json answer = call(R"([["item",1000]])"_json);
  ASSERT_TRUE(answer[0].is_string());
  EXPECT_TRUE(answered_pixels(answer[0]));
}

TEST_F(StoreIconsTest, WithoutAClientEveryEntryIsNull) {
  fs::remove(dir / "config/client.json");
  fixtures::write_icon_client(client, {.icons = 3, .side = 4});
  EXPECT_EQ(call(R"([["item",1000],["spell",1001]])"_json), Json::parse("[null,null]"));
  EXPECT_EQ(call(Json::array()), Json::array());
  EXPECT_FALSE(fs::exists(dir / "local/icon-cache"));
}

TEST_F(StoreIconsTest, LocalDataFolderUnavailableFailsTheCall) {
  ctx.folders.local_data_dir.reset();
  EXPECT_EQ(store_icons(ctx, {}, blocking.run), fail("Нет доступа к папке данных"));
  fs::remove(dir / "config/client.json");
  EXPECT_EQ(store_icons(ctx, {{"item", 1}}, blocking.run), fail("Нет доступа к папке данных"));
}

TEST(IconCacheFile, ReplacesWholeAndLeavesNoTemporary) {
  test::TempDir dir;
  const fs::path target = dir / "item-1.png";
  ASSERT_TRUE(write_icon_cache_file(target, "first"));  // a new name
  EXPECT_EQ(test::read_file(target), "first");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  ASSERT_TRUE(write_icon_cache_file(target, "second version"));  // over an existing one
  EXPECT_EQ(test::read_file(target), "second version");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(write_icon_cache_file(dir / "missing-folder" / "item-1.png", "x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(IconPng, EncodesTheDecodedPixels) {
  BlpImage image{3, 2, {}};
  for (int i = 0; i < 24; ++i) image.rgba.push_back(static_cast<char>(i * 10));
  auto png = encode_icon_png(image);
  ASSERT_TRUE(png) << png.error();
  auto pixels = test::decode_png(*png);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, 3u);
  EXPECT_EQ(pixels->height, 2u);
  EXPECT_EQ(pixels->rgba, image.rgba);
  EXPECT_EQ(png_data_url("abcd"), "data:image/png;base64,YWJjZA==");
  EXPECT_EQ(png_data_url(""), "data:image/png;base64,");
}

}  // namespace
}  // namespace orvane
