/*
 * Turns the largest mip level of a BLP2 texture into RGBA bytes. decode_blp_mip0 checks the header
 * and cuts out the mip area, then hands it to the palette decoder, to the DXT decoder, or to a
 * plain copy with red and blue swapped. The DXT path works block by block: decode_block fills 16
 * pixels, and blp_decode_dxt places them in the image. Each decoder compares its input's size with
 * what the dimensions call for before it reads pixels, and no state outlives a call.
 */
#include "archive/blp.h"

#include <array>

#include "archive/bytes.h"

namespace orvane {
namespace {

constexpr std::size_t kHeaderBytes = 148;
constexpr std::size_t kPaletteEnd = kHeaderBytes + 256 * 4;

enum Compression : std::uint8_t { palette = 1, dxt = 2, plain = 3 };

// Goes through an unsigned type because char may be signed: a byte of 0x80 or more would otherwise
// become a negative index or size.
std::uint8_t byte_at(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

// Alpha of one pixel, packed from the low bits up: at depth 1, pixel 10 is bit 2 of byte 1; at
// depth 4, pixel 5 is the high half of byte 2. Where the alpha bytes end early the pixel is
// opaque, not an error.
std::uint8_t palette_alpha(std::string_view alpha, std::size_t pixel, std::uint8_t depth) {
  const std::size_t at = depth == 1 ? pixel / 8 : depth == 4 ? pixel / 2 : pixel;
  if (at >= alpha.size()) return 255;
  const std::uint8_t value = byte_at(alpha, at);
  switch (depth) {
    case 1: return (value >> (pixel % 8)) & 1 ? 255 : 0;
    // Times 17 spreads 0..15 over 0..255 exactly, as 15 * 17 = 255.
    case 4: return static_cast<std::uint8_t>(((pixel % 2 == 0) ? value & 0x0F : value >> 4) * 17);
    default: return value;
  }
}

Result<std::string> decode_palette(std::string_view file, std::string_view mip0, std::uint32_t width,
                                   std::uint32_t height, std::uint8_t alpha_depth) {
  if (file.size() < kPaletteEnd) return fail("BLP palette truncated");
  const std::size_t pixels = std::size_t{width} * height;
  if (mip0.size() < pixels) return fail("BLP indices truncated");
  // palette_alpha reads any depth but 1 and 4 as whole bytes, so other depths must stop here.
  if (alpha_depth != 0 && alpha_depth != 1 && alpha_depth != 4 && alpha_depth != 8)
    return fail("BLP alpha depth " + std::to_string(alpha_depth) + " unsupported");
  const std::string_view alpha = mip0.substr(pixels);
  std::string rgba(pixels * 4, '\0');
  for (std::size_t p = 0; p < pixels; ++p) {
    // The palette sits in the file between header and kPaletteEnd, outside mip0. Its entries are
    // stored blue first, hence the reversed offsets below.
    const std::size_t entry = kHeaderBytes + std::size_t{byte_at(mip0, p)} * 4;
    rgba[p * 4 + 0] = file[entry + 2];
    rgba[p * 4 + 1] = file[entry + 1];
    rgba[p * 4 + 2] = file[entry + 0];
    rgba[p * 4 + 3] = static_cast<char>(alpha_depth == 0 ? 255 : palette_alpha(alpha, p, alpha_depth));
  }
  return rgba;
}

struct Rgba {
  std::uint32_t r = 0, g = 0, b = 0, a = 0;
};

// Scales each field to 0..255, rounding down: a green of 32 gives 32 * 255 / 63 = 129.
Rgba expand_565(std::uint16_t c) {
  return {((c >> 11) & 31) * 255u / 31, ((c >> 5) & 63) * 255u / 63, (c & 31) * 255u / 31, 255};
}

Rgba mix(const Rgba& x, std::uint32_t wx, const Rgba& y, std::uint32_t wy, std::uint32_t divisor) {
  return {(wx * x.r + wy * y.r) / divisor, (wx * x.g + wy * y.g) / divisor, (wx * x.b + wy * y.b) / divisor, 255};
}

// The 16 alpha values of a DXT3 or DXT5 block's alpha half.
std::array<std::uint8_t, 16> block_alpha(const char* block, DxtFormat format) {
  std::array<std::uint8_t, 16> alpha{};
  if (format == DxtFormat::dxt3) {
    for (std::size_t j = 0; j < 16; ++j) {
      const auto value = static_cast<std::uint8_t>(block[j / 2]);
      alpha[j] = static_cast<std::uint8_t>(((j % 2 == 0) ? value & 0x0F : value >> 4) * 17);
    }
    return alpha;
  }
  const std::uint32_t a0 = static_cast<std::uint8_t>(block[0]);
  const std::uint32_t a1 = static_cast<std::uint8_t>(block[1]);
  std::uint64_t codes = 0;
  // The 3-bit codes cross byte borders (pixel 5 has bits 15 to 17), so all 48 bits are gathered
  // into one integer first.
  for (std::size_t i = 0; i < 6; ++i) codes |= std::uint64_t{static_cast<std::uint8_t>(block[2 + i])} << (8 * i);
  for (std::size_t j = 0; j < 16; ++j) {
    const std::uint32_t code = (codes >> (3 * j)) & 7;
    std::uint32_t value;
    if (code == 0) value = a0;
    else if (code == 1) value = a1;
    else if (a0 > a1) value = ((8 - code) * a0 + (code - 1) * a1) / 7;
    else if (code <= 5) value = ((6 - code) * a0 + (code - 1) * a1) / 5;
    else value = code == 6 ? 0 : 255;
    alpha[j] = static_cast<std::uint8_t>(value);
  }
  return alpha;
}

void decode_block(const char* block, DxtFormat format, std::array<Rgba, 16>& out) {
  const char* colour = format == DxtFormat::dxt1 ? block : block + 8;
  const std::uint16_t c0 = load_u16(colour);
  const std::uint16_t c1 = load_u16(colour + 2);
  const std::uint32_t indices = load_u32(colour + 4);
  std::array<Rgba, 4> palette{expand_565(c0), expand_565(c1)};
  // In DXT1 the order of the two colours picks the mode: c0 > c1 gives four opaque colours,
  // otherwise three and a transparent black. DXT3 and DXT5 use four colours in either order, their
  // alpha being stored apart.
  if (format != DxtFormat::dxt1 || c0 > c1) {
    palette[2] = mix(palette[0], 2, palette[1], 1, 3);
    palette[3] = mix(palette[0], 1, palette[1], 2, 3);
  } else {
    palette[2] = mix(palette[0], 1, palette[1], 1, 2);
    palette[3] = Rgba{};
  }
  for (std::size_t j = 0; j < 16; ++j) out[j] = palette[(indices >> (2 * j)) & 3];
  // Must follow the colour lookup, which sets every alpha to the palette's 255.
  if (format != DxtFormat::dxt1) {
    const std::array<std::uint8_t, 16> alpha = block_alpha(block, format);
    for (std::size_t j = 0; j < 16; ++j) out[j].a = alpha[j];
  }
}

}  // namespace

// Up to three bytes left over at the end stay as they are.
void blp_bgra_to_rgba(std::string& bytes) {
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) std::swap(bytes[at], bytes[at + 2]);
}

Result<std::string> blp_decode_dxt(std::string_view mip0, std::uint32_t width, std::uint32_t height, DxtFormat format) {
  // Rounds up, so a width of 5 takes two blocks; the size check counts edge blocks whole.
  const std::size_t blocks_across = (std::size_t{width} + 3) / 4;
  const std::size_t blocks_down = (std::size_t{height} + 3) / 4;
  const std::size_t block_bytes = format == DxtFormat::dxt1 ? 8 : 16;
  if (mip0.size() < blocks_across * blocks_down * block_bytes) return fail("BLP DXT data truncated");
  std::string rgba(std::size_t{width} * height * 4, '\0');
  std::array<Rgba, 16> pixels;
  for (std::size_t by = 0; by < blocks_down; ++by) {
    for (std::size_t bx = 0; bx < blocks_across; ++bx) {
      decode_block(mip0.data() + (by * blocks_across + bx) * block_bytes, format, pixels);
      for (std::size_t j = 0; j < 16; ++j) {
        const std::size_t x = bx * 4 + j % 4;
        const std::size_t y = by * 4 + j / 4;
        if (x >= width || y >= height) continue;
        char* out = rgba.data() + (y * width + x) * 4;
        out[0] = static_cast<char>(pixels[j].r);
        out[1] = static_cast<char>(pixels[j].g);
        out[2] = static_cast<char>(pixels[j].b);
        out[3] = static_cast<char>(pixels[j].a);
      }
    }
  }
  return rgba;
}

Result<BlpImage> decode_blp_mip0(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes || !bytes.starts_with("BLP2")) return fail("not a BLP2 file");
  const std::uint8_t compression = byte_at(bytes, 8);
  const std::uint8_t alpha_depth = byte_at(bytes, 9);
  const std::uint8_t alpha_type = byte_at(bytes, 10);
  const std::uint32_t width = load_u32(bytes.data() + 12);
  const std::uint32_t height = load_u32(bytes.data() + 16);
  // Also bounds what the decoders allocate: at most 1024 * 1024 * 4 bytes of pixels.
  if (width == 0 || height == 0 || width > kBlpMaxSide || height > kBlpMaxSide) return fail("BLP size out of range");
  // Held in 64 bits so that the sum of two 32-bit fields cannot wrap past the check below.
  const std::uint64_t mip_offset = load_u32(bytes.data() + 20);
  const std::uint64_t mip_size = load_u32(bytes.data() + 84);
  if (mip_offset + mip_size > bytes.size()) return fail("BLP mip 0 out of range");
  const std::string_view mip0 = bytes.substr(mip_offset, mip_size);

  BlpImage image{width, height, {}};
  switch (compression) {
    case palette: image.rgba = TRY(decode_palette(bytes, mip0, width, height, alpha_depth)); break;
    case dxt: {
      DxtFormat format = DxtFormat::dxt1;
      // Depths 0 and 1 take DXT1 whatever alpha_type says; transparency then comes from the blocks
      // themselves.
      if (alpha_depth >= 2) {
        if (alpha_type == 7) format = DxtFormat::dxt5;
        else if (alpha_type == 1) format = DxtFormat::dxt3;
        else
          return fail("BLP DXT alpha " + std::to_string(alpha_depth) + "/" + std::to_string(alpha_type) + " unsupported");
      }
      image.rgba = TRY(blp_decode_dxt(mip0, width, height, format));
      break;
    }
    case plain: {
      const std::size_t length = std::size_t{width} * height * 4;
      if (mip0.size() < length) return fail("BLP BGRA truncated");
      // Bytes of the mip area beyond the pixels are dropped, which keeps rgba at exactly four
      // bytes a pixel.
      image.rgba = std::string(mip0.substr(0, length));
      blp_bgra_to_rgba(image.rgba);
      break;
    }
    default: return fail("BLP compression " + std::to_string(compression) + " unsupported");
  }
  return image;
}

}  // namespace orvane
