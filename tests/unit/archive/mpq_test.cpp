// The MPQ reader against archives our own writer builds: the published
// primitives' known answers, the search order, the header forms, a read
// matrix over every storage the reader accepts, the hash probe, and the
// fall-through to a lower-priority archive on every refused storage.
#include "archive/mpq.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <random>
#include <tuple>

#include "archive/client_archives.h"
#include "fixtures/hostile_archives.h"
#include "fixtures/mpq_writer.h"
#include "support/forked.h"
#include "support/temp_dir.h"
#include "unit/archive/allocation_probe.h"

namespace orvane {

void PrintTo(ArchiveRank rank, std::ostream* os) {
  *os << (rank == ArchiveRank::base ? "base" : rank == ArchiveRank::game_patch ? "game_patch" : "other");
}

namespace {

using fixtures::MpqFile;
using fixtures::MpqSlot;
using fixtures::MpqSpec;

constexpr std::string_view kName = "DBFilesClient\\Test.dbc";
const std::string kPrefix = std::string(kName) + ": ";

std::string random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Compressible text with an incompressible stretch, so a compressed file has
// zlib sectors and a sector stored as it is, and a tail that is no whole word.
std::string mixed_content() {
  std::string text;
  for (int i = 0; text.size() < 6000; ++i) text += "row " + std::to_string(i) + " of the test table\n";
  return text + random_bytes(4096, 7) + "tail!";
}

class MpqTest : public ::testing::Test {
 protected:
  fs::path write(std::string_view name, const MpqSpec& spec) {
    const fs::path path = dir / name;
    fixtures::build_mpq(spec).write_to(path);
    return path;
  }
  MpqArchive open(std::string_view name, const MpqSpec& spec) {
    auto archive = mpq_open_archive(write(name, spec));
    if (!archive) ADD_FAILURE() << archive.error();
    return std::move(*archive);
  }
  SharedMpqArchive open_shared(std::string_view name, const MpqSpec& spec) {
    return std::make_shared<const MpqArchive>(open(name, spec));
  }
  test::TempDir dir;
};

TEST(MpqPrimitives, KnownAnswers) {
  EXPECT_EQ(mpq_crypt_table_entry(0), 0x55C636E2u);
  EXPECT_EQ(mpq_hash_string("(hash table)", 3), 0xC3AF3770u);
  EXPECT_EQ(mpq_hash_string("(block table)", 3), 0xEC83B3A3u);
  // Case and separator do not matter.
  for (std::uint32_t type = 0; type < 4; ++type)
    EXPECT_EQ(mpq_hash_string("dbfilesclient/spell.dbc", type), mpq_hash_string("DBFilesClient\\Spell.dbc", type));
  EXPECT_NE(mpq_hash_string("Spell.dbc", 1), mpq_hash_string("Spell.dbc", 2));
}

TEST(MpqPrimitives, DecryptionLeavesTheTailAndUndoesTheWriter) {
  const std::string plain = "sixteen bytes!!!xyz";
  std::string bytes = plain;
  fixtures::mpq_encrypt_block(bytes, 0x12345678);
  EXPECT_NE(bytes.substr(0, 16), plain.substr(0, 16));
  EXPECT_EQ(bytes.substr(16), "xyz");  // no whole word: unchanged
  mpq_decrypt_block(bytes, 0x12345678);
  EXPECT_EQ(bytes, plain);
  EXPECT_EQ(bytes_to_u32_le(std::string("\x01\x00\x00\x00\x02\x01\x00\x00\xFF", 9)), (std::vector<std::uint32_t>{1, 0x102}));
}

// ---- search order

struct OrderCase {
  std::string title;
  std::vector<std::string> files;     // relative to the client folder; a trailing '/' makes a folder
  std::vector<std::string> expected;  // relative paths, in search order
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.title; }

class ArchiveOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ArchiveOrder, ListsInSearchOrder) {
  test::TempDir dir;
  fs::create_directories(dir.path());
  for (const std::string& file : GetParam().files) {
    if (file.ends_with('/')) {
      fs::create_directories(dir / file);
    } else {
      dir.write(file, "x");
    }
  }
  std::vector<std::string> listed;
  for (const fs::path& path : list_client_archives(dir.path())) listed.push_back(path.lexically_relative(dir.path()).string());
  EXPECT_EQ(listed, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveOrder,
    ::testing::Values(
        OrderCase{"patches_then_locale_then_base",
                  {"Data/patch.MPQ", "Data/patch-2.MPQ", "Data/common.MPQ", "Data/ruRU/patch-ruRU-3.MPQ",
                   "Data/ruRU/locale-ruRU.MPQ"},
                  {"Data/ruRU/patch-ruRU-3.MPQ", "Data/patch-2.MPQ", "Data/patch.MPQ", "Data/ruRU/locale-ruRU.MPQ",
                   "Data/common.MPQ"}},
        OrderCase{"letter_patch_above_digit", {"Data/patch-3.MPQ", "Data/patch-A.MPQ"},
                  {"Data/patch-A.MPQ", "Data/patch-3.MPQ"}},
        OrderCase{"only_four_letter_folders",
                  {"Data/Cache/patch-9.MPQ", "Data/ru_RU/patch-8.MPQ", "Data/TEST/patch-7.MPQ", "Data/enGB/a.mpq",
                   "Data/ruRU/deeper/patch-6.MPQ"},
                  {"Data/TEST/patch-7.MPQ", "Data/enGB/a.mpq"}},
        OrderCase{"names_judged_lower_case",
                  {"Data/.mpq", "Data/PATCH-X.MPQ", "Data/x.mpq.mpq", "Data/y.MpQ", "Data/readme.txt", "Data/patch.mpq.bak"},
                  {"Data/PATCH-X.MPQ", "Data/y.MpQ", "Data/x.mpq.mpq", "Data/.mpq"}},
        OrderCase{"folder_named_like_an_archive", {"Data/folder.mpq/", "Data/base.MPQ"}, {"Data/base.MPQ"}},
        OrderCase{"data_folder_of_another_case", {"data/common.MPQ"}, {"data/common.MPQ"}},
        OrderCase{"no_data_folder", {"Wow.exe"}, {}}),
    [](const auto& test_case) { return test_case.param.title; });

TEST(ArchiveOrderDetail, CandidatesCarryStemAndGroup) {
  test::TempDir dir;
  dir.write("x.mpq.mpq", "");
  dir.write(".mpq", "");
  dir.write("PATCH-X.MPQ", "");
  dir.write("patc.mpq", "");
  std::vector<ArchiveCandidate> found;
  collect_mpq_files(dir.path(), true, found);
  ASSERT_EQ(found.size(), 4u);
  std::map<std::string, std::pair<std::string, bool>> by_name;
  for (const ArchiveCandidate& c : found) {
    EXPECT_TRUE(c.is_locale);
    by_name[c.path.filename().string()] = {c.stem, c.is_patch};
  }
  EXPECT_EQ(by_name["x.mpq.mpq"], std::make_pair(std::string("x"), false));
  EXPECT_EQ(by_name[".mpq"], std::make_pair(std::string(""), false));
  EXPECT_EQ(by_name["PATCH-X.MPQ"], std::make_pair(std::string("patch-x"), true));
  EXPECT_EQ(by_name["patc.mpq"], std::make_pair(std::string("patc"), false));
}

TEST(ArchiveOrderDetail, LinksAreFollowed) {
  test::TempDir dir;
  const fs::path real = dir.write("elsewhere/real.MPQ", "x");
  fs::create_directories(dir / "client/Data");
  fs::create_directory_symlink(dir / "elsewhere", dir / "client/Data/enUS");
  fs::create_symlink(real, dir / "client/Data/linked.MPQ");
  const auto listed = list_client_archives(dir / "client");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], dir / "client/Data/enUS/real.MPQ");
  EXPECT_EQ(listed[1], dir / "client/Data/linked.MPQ");
}

// ---- header forms

MpqSpec one_file(MpqSpec spec = {}) {
  spec.files.push_back({.name = std::string(kName), .data = "hello archive"});
  return spec;
}

TEST_F(MpqTest, HeaderFormsAllLeadToTheTables) {
  struct Case {
    std::string title;
    MpqSpec spec;
    std::uint64_t header;
  };
  const std::vector<Case> cases = {
      {"at_start", one_file(), 0},
      {"user_data_header", one_file({.user_data_bytes = 512}), 512},
      {"scan_finds_it", one_file({.padding_blocks = 1}), 512},
      {"scan_then_user_data", one_file({.user_data_bytes = 600, .padding_blocks = 2}), 1624},
      {"second_layout", one_file({.format_version = 1}), 0},
      {"second_layout_after_user_data", one_file({.format_version = 3, .user_data_bytes = 64}), 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    MpqArchive archive = open(c.title + ".MPQ", c.spec);
    EXPECT_EQ(archive.archive_offset, c.header);
    EXPECT_EQ(archive.sector_size, 4096u);
    EXPECT_EQ(archive.hash_table.size(), 16u);
    EXPECT_EQ(archive.block_table.size(), 1u);
    auto read = read_archive_file(archive, kName);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, "hello archive");
  }
}

TEST_F(MpqTest, TablesAboveFourGibibytesInASparseFile) {
  const fs::path path = write("sparse.MPQ", one_file({.format_version = 1, .table_gap = (std::uint64_t{1} << 32) + 4096}));
  ASSERT_GT(fs::file_size(path), std::uint64_t{1} << 32);
  auto archive = mpq_open_archive(path);
  ASSERT_TRUE(archive) << archive.error();
  auto read = read_archive_file(*archive, kName);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "hello archive");
}

TEST_F(MpqTest, RefusedHeaders) {
  auto header_with = [](std::uint16_t shift, std::uint32_t hash_entries) {
    std::string bytes = fixtures::write_mpq(one_file({.sector_shift = shift}));
    for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<char>(hash_entries >> (8 * i));
    return bytes;
  };
  std::string user_data_at_8 = fixtures::write_mpq(one_file({.user_data_bytes = 512}));
  user_data_at_8[8] = 8;
  user_data_at_8[9] = 0;
  std::string user_data_past_end = fixtures::write_mpq(one_file({.user_data_bytes = 512}));
  user_data_past_end[10] = 0x7F;  // header offset far beyond the file
  std::string hash_table_past_end = fixtures::write_mpq(one_file());
  hash_table_past_end[16] = static_cast<char>(0xF0);
  hash_table_past_end[17] = static_cast<char>(0xFF);
  std::string short_extension = fixtures::write_mpq({.format_version = 1}).substr(0, 32);
  short_extension[12] = 1;

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not an MPQ archive"},
      {std::string(31, 'M'), "not an MPQ archive"},
      {std::string(5000, '\0'), "not an MPQ archive"},
      {"MPQ\x1A" + std::string(27, '\0'), "not an MPQ archive"},  // 31 bytes: no room for a header
      {user_data_at_8, "invalid MPQ user-data offset"},
      {user_data_past_end, "invalid MPQ user-data offset"},
      {header_with(21, 16), "MPQ tables too large"},
      {header_with(3, 0x400001), "MPQ tables too large"},
      {hash_table_past_end, "unexpected end of file"},
      {short_extension, "unexpected end of file"},
  };
  int n = 0;
  for (const auto& [bytes, error] : cases) {
    SCOPED_TRACE(error + " #" + std::to_string(n));
    auto archive = mpq_open_archive(dir.write("bad" + std::to_string(n++) + ".MPQ", bytes));
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error(), error);
  }
  auto missing = mpq_open_archive(dir / "missing.MPQ");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with((dir / "missing.MPQ").string() + ": ")) << missing.error();
}

TEST_F(MpqTest, HeaderSearchEndsAtItsLimit) {
  struct Case {
    std::string title;
    MpqSpec spec;
    std::optional<std::uint64_t> header;  // none: "not an MPQ archive"
  };
  constexpr auto kLimitBlocks = static_cast<std::uint32_t>(kMpqHeaderSearchLimit / 512);
  const std::vector<Case> cases = {
      {"scan_last_step_below", one_file({.padding_blocks = kLimitBlocks - 1}), kMpqHeaderSearchLimit - 512},
      {"scan_at_limit", one_file({.padding_blocks = kLimitBlocks}), std::nullopt},
      {"user_data_below", one_file({.user_data_bytes = kMpqHeaderSearchLimit - 16}), kMpqHeaderSearchLimit - 16},
      {"user_data_at_limit", one_file({.user_data_bytes = kMpqHeaderSearchLimit}), std::nullopt},
      {"user_data_found_by_scan_points_past", one_file({.user_data_bytes = 1024, .padding_blocks = kLimitBlocks - 1}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto archive = mpq_open_archive(write(c.title + ".MPQ", c.spec));
    if (c.header) {
      ASSERT_TRUE(archive) << archive.error();
      EXPECT_EQ(archive->archive_offset, *c.header);
      auto read = read_archive_file(*archive, kName);
      ASSERT_TRUE(read && *read);
      EXPECT_EQ(**read, "hello archive");
    } else {
      ASSERT_FALSE(archive);
      EXPECT_EQ(archive.error(), "not an MPQ archive");
    }
  }
  // A header beyond the limit is not found even in a file that holds it, and
  // a large file that is no archive is not read to its end.
  fixtures::write_sparse_non_archive(dir / "junk.MPQ");
  auto junk = mpq_open_archive(dir / "junk.MPQ");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error(), "not an MPQ archive");
}

TEST_F(MpqTest, TablesTheFileCannotHoldAllocateNothing) {
  // The block table of an archive with one entry, replaced by one entry that
  // claims 60 MiB stored where the file holds a few bytes.
  fixtures::MpqImage image = fixtures::build_mpq(one_file());
  std::string block(16, '\0');
  for (int i = 0; i < 4; ++i) {
    block[i] = static_cast<char>(32u >> (8 * i));
    block[4 + i] = block[8 + i] = static_cast<char>((60u << 20) >> (8 * i));
    block[12 + i] = static_cast<char>(0x81000000u >> (8 * i));
  }
  fixtures::mpq_encrypt_block(block, mpq_hash_string("(block table)", 3));
  image.pieces.back().bytes.replace(image.pieces.back().bytes.size() - 16, 16, block);
  image.write_to(dir / "stored_claim.MPQ");

  for (const auto& [title, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"hash_claim", fixtures::table_claim_archive()},
           {"block_claim", fixtures::table_claim_archive(16, 4'000'000)}}) {
    SCOPED_TRACE(title);
    ASSERT_EQ(bytes.size(), 637u);
    const fs::path path = dir.write(title + ".MPQ", bytes);
    test::AllocationProbe probe;
    auto archive = mpq_open_archive(path);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error(), "unexpected end of file");
    EXPECT_LT(probe.largest(), std::size_t{64} << 10);
  }
  // Tables within the file's size that lie over its holes: claimed, not held.
  for (const auto& [title, hash_entries, block_entries] : std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>>{
           {"sparse_hash_claim", 0x400000, 16}, {"sparse_block_claim", 16, 0x400000}}) {
    SCOPED_TRACE(title);
    fixtures::write_sparse_table_archive(dir / (title + ".MPQ"), hash_entries, block_entries);
    test::AllocationProbe probe;
    auto archive = mpq_open_archive(dir / (title + ".MPQ"));
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error(), "MPQ tables not held on disk");
    EXPECT_TRUE(mpq_refuses_form(archive.error()));
    EXPECT_LT(probe.largest(), std::size_t{64} << 10);
  }
  // Tables over a hole, with more data written elsewhere than they claim:
  // what the file takes on its disk would hold them, the hole does not.
  constexpr std::uint32_t kHoleEntries = 1 << 16;
  fixtures::write_tables_over_a_hole(dir / "hole_claim.MPQ", kHoleEntries, kHoleEntries, 4 * std::uint64_t{kHoleEntries} * 16);
  {
    test::AllocationProbe probe;
    auto archive = mpq_open_archive(dir / "hole_claim.MPQ");
    ASSERT_FALSE(archive) << "tables claimed over a hole were loaded";
    EXPECT_EQ(archive.error(), "MPQ tables not held on disk");
    EXPECT_LT(probe.largest(), std::size_t{64} << 10);
  }
  auto claimed = mpq_open_archive(dir / "stored_claim.MPQ");
  ASSERT_TRUE(claimed) << claimed.error();
  ASSERT_EQ(claimed->block_table.at(0).compressed_size, 60u << 20);
  test::AllocationProbe probe;
  auto read = read_archive_file(*claimed, kName);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "unexpected end of file");
  EXPECT_LT(probe.largest(), std::size_t{64} << 10);
}

// Both tables claim the same written bytes: no hole hides them, yet the file
// takes half the disk its claim needs (as a sparse file does on a file system
// that tells no holes). Tables apart, the same bytes are held.
TEST_F(MpqTest, TablesAreWeighedAgainstTheDiskTheFileTakes) {
  constexpr std::uint32_t kEntries = 1 << 18;  // 4 MiB a table
  const std::string header = fixtures::table_claim_archive(kEntries, kEntries);
  const fs::path shared = dir.write("shared.MPQ", header + std::string(32 + std::size_t{kEntries} * 16 - header.size(), 'x'));
  test::AllocationProbe probe;
  auto archive = mpq_open_archive(shared);
  ASSERT_FALSE(archive) << "tables that claim the same bytes twice were loaded";
  EXPECT_EQ(archive.error(), kMpqTablesNotHeld);
  EXPECT_LT(probe.largest(), std::size_t{64} << 10);

  fixtures::write_held_table_archive(dir / "apart.MPQ", kEntries, kEntries);
  auto apart = mpq_open_archive(dir / "apart.MPQ");
  ASSERT_TRUE(apart) << apart.error();
  EXPECT_EQ(apart->hash_table.size(), kEntries);
}

// A FIFO where an archive was listed would hold a plain open until a writer
// comes; it is refused at once.
TEST(ArchiveFileOpen, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.MPQ").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.MPQ");
  const std::optional<std::string> found = test::run_forked([&] {
    std::string errors;
    for (const char* name : {"fifo.MPQ", "folder.MPQ"}) {
      auto file = ArchiveFile::open(dir / name);
      errors += (file ? std::string("opened") : file.error()) + "\n";
    }
    return errors;
  }, std::chrono::seconds(60));
  ASSERT_TRUE(found) << "opening a FIFO waited for a writer";
  EXPECT_EQ(*found, (dir / "fifo.MPQ").string() + ": not a regular file\n" + (dir / "folder.MPQ").string() +
                        ": not a regular file\n");
}

// What an archive's name makes it: the base archives take their places and
// room before the game's patches, and those before any other file.
TEST(ArchiveOrderDetail, TheRankAnArchivesNameGivesIt) {
  using enum ArchiveRank;
  const std::vector<std::pair<std::string, ArchiveRank>> cases = {
      {"Data/common.MPQ", base},           {"Data/COMMON-2.mpq", base},          {"Data/expansion.MPQ", base},
      {"Data/lichking.MPQ", base},         {"Data/patch.MPQ", game_patch},       {"Data/patch-3.MPQ", game_patch},
      {"Data/patch-Z.MPQ", game_patch},    {"Data/patch-10.MPQ", other},         {"Data/common-3.MPQ", other},
      {"Data/junk-000.MPQ", other},        {"Data/patch-ruRU.MPQ", other},       {"Data/ruRU/locale-ruRU.MPQ", base},
      {"Data/ruRU/speech-ruRU.MPQ", base}, {"Data/ruRU/expansion-locale-ruRU.MPQ", base},
      {"Data/ruRU/lichking-speech-ruRU.MPQ", base}, {"Data/ruRU/base-ruRU.MPQ", base},
      {"Data/ruRU/backup-ruRU.MPQ", base}, {"Data/ruRU/patch-ruRU.MPQ", game_patch},
      {"Data/ruRU/patch-ruRU-3.MPQ", game_patch}, {"Data/ruRU/patch-ruRU-zz.MPQ", other},
      {"Data/ruRU/patch-zz.MPQ", other},   {"Data/ruRU/locale-enUS.MPQ", other}, {"Data/ruRU/common.MPQ", other},
      {"Data/enus/locale-enUS.MPQ", base},
  };
  test::TempDir dir;
  for (const auto& [name, rank] : cases) dir.write("client/" + name, "");
  std::map<std::string, ArchiveRank> listed;
  for (const ArchiveCandidate& candidate : client_archive_candidates(dir / "client"))
    listed[candidate.path.lexically_relative(dir / "client").generic_string()] = archive_rank(candidate);
  ASSERT_EQ(listed.size(), cases.size());
  for (const auto& [name, rank] : cases) EXPECT_EQ(listed.at(name), rank) << name;
}

TEST_F(MpqTest, SectorShiftSetsTheSectorSize) {
  EXPECT_EQ(open("shift0.MPQ", one_file({.sector_shift = 0})).sector_size, 512u);
  EXPECT_EQ(open("shift20.MPQ", one_file({.sector_shift = 20})).sector_size, std::uint64_t{512} << 20);
}

// ---- the read matrix

TEST_F(MpqTest, ReadMatrixOverEveryAcceptedStorage) {
  const std::string content = mixed_content();
  int n = 0;
  for (bool single_unit : {false, true})
    for (bool compressed : {false, true})
      for (int key : {0, 1, 2})  // plain, encrypted, encrypted with the adjusted key
        for (bool checksums : {false, true}) {
          const std::string title = std::string(single_unit ? "single" : "sectored") + (compressed ? "/zlib" : "/stored") +
                                    (key == 0 ? "/plain" : key == 1 ? "/encrypted" : "/adjusted") +
                                    (checksums ? "/checksums" : "");
          SCOPED_TRACE(title);
          MpqFile file{.name = "Interface\\Icons\\Matrix.blp", .data = content, .single_unit = single_unit,
                       .compressed = compressed, .encrypted = key != 0, .adjusted_key = key == 2,
                       .checksums = checksums};
          // A file ahead of it moves its position, which the adjusted key depends on.
          MpqSpec spec{.files = {{.name = "first", .data = "x"}, file}};
          MpqArchive archive = open("matrix" + std::to_string(n++) + ".MPQ", spec);
          auto read = read_archive_file(archive, "interface/icons/MATRIX.BLP");
          ASSERT_TRUE(read) << read.error();
          ASSERT_TRUE(*read);
          EXPECT_EQ(**read, content);
          if (compressed) {
            EXPECT_LT(archive.block_table[1].compressed_size, content.size());
          }
        }
}

TEST_F(MpqTest, StoredSizesAgainstTheFileSize) {
  const std::string hundred = random_bytes(100, 3);
  MpqSpec spec{.files = {{.name = "long", .data = hundred, .single_unit = true, .file_size = 80},
                         {.name = "empty", .data = "", .compressed = true},
                         {.name = "empty-single", .data = "", .single_unit = true, .compressed = true}}};
  MpqArchive archive = open("sizes.MPQ", spec);
  auto longer = read_archive_file(archive, "long");
  ASSERT_TRUE(longer && *longer);
  EXPECT_EQ(**longer, hundred.substr(0, 80));  // cut to the file size
  auto empty = read_archive_file(archive, "empty");
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ(**empty, "");
  EXPECT_EQ(archive.block_table[1].compressed_size, 4u);  // only the offset table
  auto empty_single = read_archive_file(archive, "empty-single");
  ASSERT_TRUE(empty_single && *empty_single);
  EXPECT_EQ(**empty_single, "");
}

// ---- the hash probe

TEST_F(MpqTest, HashProbeCases) {
  const std::string name = "Interface\\Icons\\Probe.blp";
  const std::uint32_t entries = 4096;
  const std::uint32_t start = fixtures::mpq_start_slot(name, entries);
  auto probe = [&](std::string title, std::vector<MpqSlot> slots, std::vector<MpqFile> files) {
    MpqArchive archive = open(title + ".MPQ", {.files = std::move(files), .slots = std::move(slots), .hash_table_entries = entries});
    auto read = read_archive_file(archive, name);
    EXPECT_TRUE(read) << title;
    return read && *read ? **read : std::string("<absent>");
  };
  const MpqFile russian{.name = name, .data = "russian", .hashed = false};
  const MpqFile neutral{.name = name, .data = "neutral", .hashed = false};
  const std::uint32_t next = (start + 1) % entries;
  const std::uint32_t after = (start + 2) % entries;

  EXPECT_EQ(probe("only_other_locale", {{start, name, 0, 0x0419}}, {russian}), "russian");
  EXPECT_EQ(probe("neutral_later_wins", {{start, name, 0, 0x0419}, {next, name, 1, 0}}, {russian, neutral}), "neutral");
  EXPECT_EQ(probe("first_other_locale_kept", {{start, name, 0, 0x0419}, {next, name, 1, 0x0407}}, {russian, neutral}),
            "russian");
  EXPECT_EQ(probe("deleted_passed_over", {{start, "other", 0xFFFFFFFE}, {next, name, 0}}, {neutral}), "neutral");
  EXPECT_EQ(probe("empty_ends_probe", {{next, name, 0}}, {neutral}), "<absent>");
  EXPECT_EQ(probe("foreign_name_passed_over", {{start, "other", 0}, {next, name, 1}}, {russian, neutral}), "neutral");
  EXPECT_EQ(probe("block_index_out_of_range", {{start, name, 7}, {next, name, 0, 0x0419}}, {russian}), "russian");
  EXPECT_EQ(probe("out_of_range_only", {{start, name, 1}, {after, name, 0}}, {russian}), "<absent>");
  // Wrap-around: the probe starting at the last slot goes on at slot 0.
  std::string wrapping;
  for (int i = 0; wrapping.empty(); ++i) {
    const std::string candidate = "wrap" + std::to_string(i);
    if (fixtures::mpq_start_slot(candidate, 16) == 15) wrapping = candidate;
  }
  MpqArchive wrapped = open("wrap.MPQ", {.files = {{.name = wrapping, .data = "wrapped", .hashed = false}},
                                         .slots = {{15, "other", 0xFFFFFFFE}, {0, wrapping, 0}}});
  auto read = read_archive_file(wrapped, wrapping);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "wrapped");
}

TEST_F(MpqTest, TablesThatAreNeverSearched) {
  for (std::uint32_t entries : {0u, 3000u}) {
    SCOPED_TRACE(entries);
    MpqArchive broken = open("table" + std::to_string(entries) + ".MPQ",
                             {.files = {{.name = std::string(kName), .data = "first", .hashed = entries != 0}},
                              .hash_table_entries = entries});
    auto read = read_archive_file(broken, kName);
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read);
    std::vector<MpqArchive> archives;
    archives.push_back(std::move(broken));
    archives.push_back(open("next.MPQ", one_file()));
    EXPECT_EQ(mpq_read_file(archives, kName), "hello archive");
  }
}

// ---- bounded reads and the memo of one piece of work

TEST_F(MpqTest, ACallersSizeBoundRefusesBeforeReading) {
  const std::string bomb = fixtures::inflation_bomb();
  std::vector<SharedMpqArchive> archives;
  archives.push_back(open_shared("patch.MPQ", {.files = {{.name = std::string(kName), .single_unit = true, .compressed = true,
                                                   .stored = bomb, .file_size = fixtures::kBombInflatedBytes}}}));
  archives.push_back(open_shared("common.MPQ", one_file()));
  {
    test::AllocationProbe probe;
    auto refused = read_archive_file(*archives[0], kName, 1 << 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kPrefix + "file too large");
    EXPECT_LT(probe.largest(), bomb.size());  // not even the stored bytes were read
  }
  MpqEntryMemo memo;
  auto found = mpq_read_file(archives, kName, 1 << 20, memo);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bytes, "hello archive");  // the lower archive's copy
  EXPECT_EQ(found->archive, archives[1].get());
  EXPECT_EQ(found->block, 0u);
  EXPECT_EQ(memo.find(*archives[0], 0), MpqEntryMemo::Known::unreadable);
  // A bound at the entry's size reads it; without one the reader's own limit holds.
  auto at_bound = read_archive_file(*archives[1], kName, 13);
  ASSERT_TRUE(at_bound && *at_bound);
  EXPECT_EQ(mpq_read_file(archives, kName)->size(), fixtures::kBombInflatedBytes);
}

TEST_F(MpqTest, AnEntryThatFailedIsNotReadAgainUnderAnotherName) {
  // Two names whose slots lead to one entry (0) of the first archive; the
  // second archive has a copy of the other name.
  constexpr std::uint32_t kInflated = 1 << 20;
  const std::string name = "Interface\\Icons\\First.blp";
  const std::string other = "Interface\\Icons\\Second.blp";
  const std::uint32_t other_slot = fixtures::mpq_start_slot(other, 16);
  auto archives_with = [&](const std::string& title, MpqFile shared) {
    shared.name = name;
    std::vector<SharedMpqArchive> archives;
    archives.push_back(open_shared(title + "-patch.MPQ", {.files = {shared}, .slots = {{other_slot, other, 0}}}));
    archives.push_back(open_shared(title + "-common.MPQ", {.files = {{.name = other, .data = "lower copy"}}}));
    return archives;
  };

  {
    SCOPED_TRACE("unusable: the search ends without reading");
    const std::vector<SharedMpqArchive> archives = archives_with(
        "unusable", {.single_unit = true, .compressed = true, .stored = fixtures::inflation_bomb(kInflated), .file_size = kInflated});
    MpqEntryMemo memo;
    auto first = mpq_read_file(archives, name, kInflated, memo);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, std::string(kInflated, '\0'));
    memo.remember(*first->archive, first->block, MpqEntryMemo::Known::unusable);
    test::AllocationProbe probe(kInflated);
    EXPECT_FALSE(mpq_read_file(archives, other, kInflated, memo));
    EXPECT_EQ(probe.counted(), 0u);
    MpqEntryMemo fresh;  // without the memo the shared entry answers the other name
    auto again = mpq_read_file(archives, other, kInflated, fresh);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->archive, archives[0].get());
    EXPECT_EQ(probe.counted(), 1u);
  }
  {
    SCOPED_TRACE("unreadable: the search passes over it without reading");
    const std::vector<SharedMpqArchive> archives = archives_with(
        "unreadable", {.single_unit = true, .compressed = true, .stored = fixtures::inflation_bomb(2 * kInflated), .file_size = kInflated});
    MpqEntryMemo memo;
    test::AllocationProbe probe(kInflated);
    EXPECT_FALSE(mpq_read_file(archives, name, kInflated, memo));  // inflates past its size
    EXPECT_EQ(probe.counted(), 1u);
    EXPECT_EQ(memo.find(*archives[0], 0), MpqEntryMemo::Known::unreadable);
    auto lower = mpq_read_file(archives, other, kInflated, memo);
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->bytes, "lower copy");
    EXPECT_EQ(probe.counted(), 1u);
  }
}

// ---- refused storage falls through to the next archive

struct Refusal {
  std::string title;
  MpqFile file;
  std::string error;        // empty: the entry reads as absent
  std::size_t stored_x = 0;  // when set, the stored bytes are this many 'x', made when the case runs:
                             // a case's value is copied while the tests register, before main
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.title; }

std::string sector_table(std::initializer_list<std::uint32_t> offsets) {
  std::string out;
  for (std::uint32_t offset : offsets)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(offset >> (8 * i)));
  return out;
}

MpqFile damaged(MpqFile file) {
  file.name = std::string(kName);
  if (file.data.empty()) file.data = std::string(1000, 'a');
  return file;
}

class FallThrough : public ::testing::TestWithParam<Refusal> {};

TEST_P(FallThrough, TheLowerArchiveAnswers) {
  test::TempDir dir;
  const std::string good = mixed_content();
  MpqFile file = GetParam().file;
  if (GetParam().stored_x != 0) file.stored = std::string(GetParam().stored_x, 'x');
  fixtures::build_mpq({.files = {file}}).write_to(dir / "patch.MPQ");
  fixtures::build_mpq({.files = {{.name = std::string(kName), .data = good, .compressed = true}}}).write_to(dir / "common.MPQ");
  std::vector<MpqArchive> archives;
  for (const char* name : {"patch.MPQ", "common.MPQ"}) {
    auto archive = mpq_open_archive(dir / name);
    ASSERT_TRUE(archive) << archive.error();
    archives.push_back(std::move(*archive));
  }
  auto own = read_archive_file(archives[0], kName);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(own) << own.error();
    EXPECT_FALSE(*own);
  } else {
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), GetParam().error);
  }
  EXPECT_EQ(mpq_read_file(archives, kName), good);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FallThrough,
    ::testing::Values(
        Refusal{"imploded", damaged({.extra_flags = 0x100}), kPrefix + "unsupported MPQ storage"},
        Refusal{"patch_file", damaged({.extra_flags = 0x100000}), kPrefix + "unsupported MPQ storage"},
        Refusal{"deletion_marker", damaged({.extra_flags = 0x02000000}), ""},
        Refusal{"file_too_large", damaged({.file_size = 0x4000001}), kPrefix + "file too large"},
        Refusal{"stored_too_large", damaged({}), kPrefix + "file too large", 0x4000001},
        Refusal{"truncated_sector_table", damaged({.compressed = true, .stored = "\x08\x00"}),
                kPrefix + "truncated sector table"},
        Refusal{"sector_end_beyond_data", damaged({.compressed = true, .stored = sector_table({8, 100})}),
                kPrefix + "bad sector offsets"},
        Refusal{"sector_start_after_end", damaged({.compressed = true, .stored = sector_table({8, 4})}),
                kPrefix + "bad sector offsets"},
        Refusal{"empty_sector", damaged({.compressed = true, .stored = sector_table({8, 8})}), "empty sector"},
        Refusal{"unknown_compression", damaged({.compressed = true, .compression_mask = 0x08}),
                "unsupported MPQ compression 0x08"},
        Refusal{"multi_method_mask", damaged({.single_unit = true, .compressed = true, .compression_mask = 0x12}),
                "unsupported MPQ compression 0x12"},
        Refusal{"damaged_zlib", damaged({.compressed = true, .stored = sector_table({8, 11}) + "\x02xx"}),
                "zlib: incorrect header check"},
        Refusal{"cut_zlib", damaged({.single_unit = true, .compressed = true,
                                     .stored = fixtures::mpq_zlib_sector(std::string(1000, 'a')).substr(0, 8)}),
                "zlib: unexpected end of stream"},
        Refusal{"inflates_short", damaged({.single_unit = true, .compressed = true, .file_size = 1001}),
                "decompressed sector size mismatch"},
        Refusal{"inflates_long", damaged({.single_unit = true, .compressed = true, .file_size = 999}),
                "decompressed sector size mismatch"},
        Refusal{"stored_data_short", damaged({.single_unit = true, .stored = std::string(60, 'x'), .file_size = 80}),
                kPrefix + "stored data truncated"},
        Refusal{"sectors_short", damaged({.stored = std::string(60, 'x'), .file_size = 80}),
                kPrefix + "stored data truncated"}),
    [](const auto& test_case) { return test_case.param.title; });

}  // namespace
}  // namespace orvane
