// DBC lookups and BLP decoding against tables and textures our writers build,
// with DXT blocks whose pixels are worked out by hand.
#include <gtest/gtest.h>

#include "archive/blp.h"
#include "archive/dbc.h"
#include "fixtures/blp_writer.h"
#include "fixtures/dbc_writer.h"

namespace orvane {
namespace {

using fixtures::BlpSpec;
using fixtures::DbcWriter;

// Lookup answers as text, so a table of them reads (and prints) plainly.
std::string shown(const Result<std::optional<std::string>>& r) {
  if (!r) return "error: " + r.error();
  return *r ? "text: " + **r : "none";
}
std::string shown(const Result<std::optional<std::uint32_t>>& r) {
  if (!r) return "error: " + r.error();
  return *r ? "id: " + std::to_string(**r) : "none";
}
std::string text(const std::string& value) { return "text: " + value; }
std::string none() { return "none"; }
std::string error(const std::string& value) { return "error: " + value; }
std::string id(std::uint32_t value) { return "id: " + std::to_string(value); }

void set_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// ---- DBC

TEST(DbcLookup, StringsByIdAndColumn) {
  DbcWriter table(3);
  table.add_record({7, table.add_string("  INV_Misc_Bag_07.BLP  "), 0});
  table.add_record({8, table.add_string("\xE3\x80\x80Spaced\xC2\xA0"), table.add_string("second")});
  table.add_record({7, table.add_string("later duplicate"), 0});
  table.add_record({9, table.add_string("bad \xFF byte"), table.add_string("   ")});
  const std::string bytes = table.bytes();

  EXPECT_EQ(shown(dbc_lookup_string(bytes, 7, 1)), text("INV_Misc_Bag_07.BLP"));  // trimmed; the first record wins
  EXPECT_EQ(shown(dbc_lookup_string(bytes, 8, 1)), text("Spaced"));               // Unicode white space too
  EXPECT_EQ(shown(dbc_lookup_string(bytes, 8, 2)), text("second"));
  EXPECT_EQ(shown(dbc_lookup_string(bytes, 9, 1)), text("bad \xEF\xBF\xBD byte"));  // invalid UTF-8 replaced
  EXPECT_EQ(shown(dbc_lookup_string(bytes, 9, 2)), none());                        // only blanks
  EXPECT_EQ(shown(dbc_lookup_string(bytes, 7, 2)), none());                        // offset 0: the empty string
  EXPECT_EQ(shown(dbc_lookup_string(bytes, 10, 1)), none());                       // no such record
  EXPECT_EQ(shown(dbc_lookup_string(bytes, 7, 3)), error("DBC layout mismatch"));  // column beyond the fields
}

TEST(DbcLookup, OffsetsAtAndBeyondTheStringBlock) {
  DbcWriter table(2);
  table.add_string("abc");  // the block: "\0abc\0", 5 bytes
  table.add_record({1, 5});
  table.add_record({2, 6});
  table.add_record({3, 1});
  std::string bytes = table.bytes();
  EXPECT_EQ(shown(dbc_lookup_string(bytes, 1, 1)), none());
  EXPECT_EQ(shown(dbc_lookup_string(bytes, 2, 1)), error("DBC string offset out of range"));
  // A string without its NUL runs to the end of the block.
  bytes.pop_back();
  set_u32(bytes, 16, 4);
  EXPECT_EQ(shown(dbc_lookup_string(bytes, 3, 1)), text("abc"));
}

TEST(DbcLookup, DamagedLayouts) {
  DbcWriter narrow(2, 4);  // records narrower than their fields
  narrow.add_record({1});
  DbcWriter spells(fixtures::kSpellFields);
  std::vector<std::uint32_t> record(fixtures::kSpellFields, 0);
  record[0] = 42;
  record[133] = 0;
  spells.add_record(record);
  record[0] = 43;
  record[133] = 1234;
  spells.add_record(record);
  const std::string claims_more = spells.bytes(10);
  DbcWriter short_spells(133);
  short_spells.add_record({43});
  std::string records_cut = spells.bytes();
  records_cut.resize(20 + 936 + 100);

  EXPECT_EQ(shown(dbc_lookup_string("WDBC", 1, 0)), error("not a WDBC file"));
  EXPECT_EQ(shown(dbc_lookup_string(std::string(20, 'x'), 1, 0)), error("not a WDBC file"));
  EXPECT_EQ(shown(dbc_lookup_string(narrow.bytes(), 1, 1)), error("DBC layout mismatch"));
  // A string block that claims more than the file holds fails every string
  // lookup, and does not matter to the icon id.
  EXPECT_EQ(shown(dbc_lookup_string(claims_more, 43, 1)), error("DBC layout mismatch"));
  EXPECT_EQ(shown(spell_icon_id(claims_more, 43)), id(1234));
  EXPECT_EQ(shown(spell_icon_id(claims_more, 42)), id(0));
  EXPECT_EQ(shown(spell_icon_id(claims_more, 44)), none());
  EXPECT_EQ(shown(spell_icon_id(short_spells.bytes(), 43)), error("DBC layout mismatch"));
  EXPECT_EQ(shown(spell_icon_id(records_cut, 43)), error("DBC layout mismatch"));
  EXPECT_EQ(shown(spell_icon_id("WDBX" + std::string(16, '\0'), 43)), error("not a WDBC file"));
}

// ---- BLP

std::string rgba(std::initializer_list<std::array<std::uint8_t, 4>> pixels) {
  std::string out;
  for (const auto& p : pixels)
    for (std::uint8_t c : p) out.push_back(static_cast<char>(c));
  return out;
}

Result<std::string> decoded(const BlpSpec& spec) {
  auto image = decode_blp_mip0(fixtures::write_blp(spec));
  if (!image) return std::unexpected(image.error());
  EXPECT_EQ(image->width, spec.width);
  EXPECT_EQ(image->height, spec.height);
  return image->rgba;
}

TEST(BlpDecode, RefusedTextures) {
  const std::string header_only = fixtures::write_blp({.width = 1, .height = 1, .mip0 = "abcd"});
  std::string mip_beyond = header_only;
  set_u32(mip_beyond, 84, 5);
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"BLP2", "not a BLP2 file"},
      {"BLP1" + header_only.substr(4), "not a BLP2 file"},
      {fixtures::write_blp({.width = 1025, .height = 16, .mip0 = "x"}), "BLP size out of range"},
      {fixtures::write_blp({.width = 0, .height = 16, .mip0 = "x"}), "BLP size out of range"},
      {fixtures::write_blp({.width = 16, .height = 0, .mip0 = "x"}), "BLP size out of range"},
      {mip_beyond, "BLP mip 0 out of range"},
      {fixtures::write_blp({.compression = 1, .width = 2, .height = 2, .mip0 = "abcd", .write_palette = false}),
       "BLP palette truncated"},
      {fixtures::write_blp({.compression = 1, .alpha_depth = 0, .width = 2, .height = 2, .mip0 = "abc"}),
       "BLP indices truncated"},
      {fixtures::write_blp({.compression = 1, .alpha_depth = 2, .width = 1, .height = 1, .mip0 = "a"}),
       "BLP alpha depth 2 unsupported"},
      {fixtures::write_blp({.compression = 2, .alpha_depth = 8, .alpha_type = 0, .width = 4, .height = 4,
                            .mip0 = std::string(16, '\0')}),
       "BLP DXT alpha 8/0 unsupported"},
      {fixtures::write_blp({.compression = 2, .alpha_depth = 0, .width = 8, .height = 4, .mip0 = std::string(15, '\0')}),
       "BLP DXT data truncated"},
      {fixtures::write_blp({.compression = 3, .width = 2, .height = 1, .mip0 = std::string(7, '\0')}), "BLP BGRA truncated"},
      {fixtures::write_blp({.compression = 4, .width = 1, .height = 1, .mip0 = "abcd"}), "BLP compression 4 unsupported"},
  };
  for (const Case& c : cases) {
    auto image = decode_blp_mip0(c.bytes);
    ASSERT_FALSE(image) << c.error;
    EXPECT_EQ(image.error(), c.error);
  }
}

TEST(BlpDecode, PlainBgraBecomesRgba) {
  EXPECT_EQ(decoded({.compression = 3, .width = 2, .height = 1, .mip0 = rgba({{1, 2, 3, 4}, {5, 6, 7, 8}}) + "extra"}),
            rgba({{3, 2, 1, 4}, {7, 6, 5, 8}}));
  EXPECT_EQ(decode_blp_mip0(fixtures::blp_from_rgba(1, 2, rgba({{9, 8, 7, 6}, {1, 2, 3, 4}})))->rgba,
            rgba({{9, 8, 7, 6}, {1, 2, 3, 4}}));
}

TEST(BlpDecode, PaletteWithEveryAlphaDepth) {
  BlpSpec spec{.compression = 1, .width = 4, .height = 2};
  spec.palette[0] = 0x00102030;  // the entry's own alpha byte is never used
  spec.palette[1] = 0xFFA0B0C0;
  const std::string indices{0, 1, 1, 0, 1, 0, 0, 1};
  const std::array<std::uint8_t, 3> c0{0x10, 0x20, 0x30};
  const std::array<std::uint8_t, 3> c1{0xA0, 0xB0, 0xC0};
  auto pixels = [&](std::array<std::uint8_t, 8> alpha) {
    std::string out;
    for (std::size_t p = 0; p < 8; ++p) {
      const auto& c = indices[p] ? c1 : c0;
      out += {static_cast<char>(c[0]), static_cast<char>(c[1]), static_cast<char>(c[2]), static_cast<char>(alpha[p])};
    }
    return out;
  };
  struct Case {
    std::uint8_t depth;
    std::string alpha_bytes;
    std::array<std::uint8_t, 8> alpha;
  };
  const std::vector<Case> cases = {
      {0, "", {255, 255, 255, 255, 255, 255, 255, 255}},
      {1, "\x95", {255, 0, 255, 0, 255, 0, 0, 255}},  // 1001 0101, least significant bit first
      {4, std::string("\x10\x32\xF4", 3), {0, 17, 34, 51, 68, 255, 255, 255}},  // beyond the mip: 255
      {8, std::string("\x00\x01\x7F\x80\xFE\xFF\x05\x06", 8), {0, 1, 127, 128, 254, 255, 5, 6}},
      {8, "", {255, 255, 255, 255, 255, 255, 255, 255}},  // no alpha bytes at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.depth));
    spec.alpha_depth = c.depth;
    spec.mip0 = indices + c.alpha_bytes;
    EXPECT_EQ(decoded(spec), pixels(c.alpha));
  }
}

constexpr std::uint16_t kRed = 0xF800, kGreen = 0x07E0, kBlue = 0x001F, kBlack = 0x0000, kWhite = 0xFFFF;
constexpr std::uint32_t kIndicesByColumn = 0xE4E4E4E4;  // pixel j uses palette colour j % 4

// A row of four pixels, repeated for the block's four rows.
std::string block_rows(std::string row) { return row + row + row + row; }

TEST(BlpDxt, Dxt1FourAndThreeColourModes) {
  struct Case {
    std::string title;
    std::uint16_t c0, c1;
    std::uint32_t indices;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"four_colours", kRed, kBlue, kIndicesByColumn,
       block_rows(rgba({{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}}))},
      {"three_colours_c0_below_c1", kBlack, kWhite, kIndicesByColumn,
       block_rows(rgba({{0, 0, 0, 255}, {255, 255, 255, 255}, {127, 127, 127, 255}, {0, 0, 0, 0}}))},
      {"equal_colours_index_3_transparent", kGreen, kGreen, 0xFFFFFFFF, std::string(64, '\0')},
      {"rounding_down", 0x0821, kBlack, 0, block_rows(rgba({{8, 4, 8, 255}, {8, 4, 8, 255}, {8, 4, 8, 255}, {8, 4, 8, 255}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(blp_decode_dxt(fixtures::dxt_colour_block(c.c0, c.c1, c.indices), 4, 4, DxtFormat::dxt1), c.expected);
    EXPECT_EQ(decoded({.compression = 2, .alpha_depth = 1, .width = 4, .height = 4,
                       .mip0 = fixtures::dxt_colour_block(c.c0, c.c1, c.indices)}),
              c.expected);
  }
}

TEST(BlpDxt, Dxt3AlphaNibbles) {
  const std::string alpha("\x10\x32\x54\x76\x98\xBA\xDC\xFE", 8);  // pixel j: j × 17
  // DXT3 always has four colours, even with c0 <= c1.
  const std::string block = alpha + fixtures::dxt_colour_block(kBlack, kWhite, kIndicesByColumn);
  std::string expected;
  const std::array<std::uint8_t, 4> grey{0, 255, 85, 170};
  for (int j = 0; j < 16; ++j) expected += rgba({{grey[j % 4], grey[j % 4], grey[j % 4], static_cast<std::uint8_t>(j * 17)}});
  EXPECT_EQ(decoded({.compression = 2, .alpha_depth = 8, .alpha_type = 1, .width = 4, .height = 4, .mip0 = block}), expected);
}

TEST(BlpDxt, Dxt5AlphaRamps) {
  std::uint64_t codes = 0;
  for (int j = 0; j < 16; ++j) codes |= std::uint64_t(j % 8) << (3 * j);  // pixel j: code j % 8
  struct Case {
    std::uint8_t a0, a1;
    std::array<std::uint8_t, 8> by_code;
  };
  const std::vector<Case> cases = {
      {200, 100, {200, 100, 185, 171, 157, 142, 128, 114}},  // eight-value ramp, sevenths
      {100, 200, {100, 200, 120, 140, 160, 180, 0, 255}},    // six-value ramp, fifths, then 0 and 255
  };
  for (const Case& c : cases) {
    const std::string block = fixtures::dxt5_alpha_block(c.a0, c.a1, codes) + fixtures::dxt_colour_block(kRed, kRed, 0);
    std::string expected;
    for (int j = 0; j < 16; ++j) expected += rgba({{255, 0, 0, c.by_code[j % 8]}});
    EXPECT_EQ(decoded({.compression = 2, .alpha_depth = 8, .alpha_type = 7, .width = 4, .height = 4, .mip0 = block}),
              expected);
  }
}

TEST(BlpDxt, EdgeBlocksAreCut) {
  // 6 × 6 needs 2 × 2 blocks; each block one colour.
  auto solid = [](std::uint16_t colour) {
    return fixtures::dxt5_alpha_block(255, 255, 0) + fixtures::dxt_colour_block(colour, colour, 0);
  };
  const std::string mip0 = solid(kRed) + solid(kGreen) + solid(kBlue) + solid(kWhite);
  ASSERT_EQ(mip0.size(), 64u);
  auto pixels = blp_decode_dxt(mip0, 6, 6, DxtFormat::dxt5);
  ASSERT_TRUE(pixels);
  ASSERT_EQ(pixels->size(), 6u * 6 * 4);
  auto at = [&](int x, int y) { return pixels->substr((y * 6 + x) * 4, 4); };
  EXPECT_EQ(at(3, 3), rgba({{255, 0, 0, 255}}));
  EXPECT_EQ(at(4, 0), rgba({{0, 255, 0, 255}}));
  EXPECT_EQ(at(5, 3), rgba({{0, 255, 0, 255}}));
  EXPECT_EQ(at(0, 5), rgba({{0, 0, 255, 255}}));
  EXPECT_EQ(at(5, 5), rgba({{255, 255, 255, 255}}));
  EXPECT_EQ(blp_decode_dxt(mip0.substr(0, 63), 6, 6, DxtFormat::dxt5), fail("BLP DXT data truncated"));
}

}  // namespace
}  // namespace orvane
