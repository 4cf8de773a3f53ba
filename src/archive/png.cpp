#include "archive/png.h"

#include <openssl/evp.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace orvane {
namespace {

// libpng reports errors by longjmp. The functions that call setjmp below hold
// only trivially destructible locals between setjmp and the calls that may
// jump; everything with a destructor lives in the caller.
struct PngError {
  char message[200] = "libpng error";
};

void on_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngError*>(png_get_error_ptr(png));
  std::strncpy(error->message, message ? message : "libpng error", sizeof error->message - 1);
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

struct WriteSink {
  std::string bytes;
};
void write_to_sink(png_structp png, png_bytep data, png_size_t length) {
  static_cast<WriteSink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), length);
}
void flush_sink(png_structp) {}

struct ReadSource {
  std::string_view bytes;
  std::size_t at = 0;
};
void read_from_source(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
  if (source->bytes.size() - source->at < length) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
}

bool write_png(png_structp png, png_infop info, const BlpImage& image, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Stored, not compressed: the file only travels from this process to the
  // page and the cache, and deflating a painted icon costs about ten times
  // reading and inflating its texture while saving only a third to a half of
  // its bytes. With nothing to compress, rows need no filter, and the
  // smallest window and memory level spare zlib's 256 KiB of tables per icon.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, Z_NO_COMPRESSION);
  png_set_compression_window_bits(png, 9);
  png_set_compression_mem_level(png, 1);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

bool read_header(png_structp png, png_infop info, PngSize* size) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  size->width = png_get_image_width(png, info);
  size->height = png_get_image_height(png, info);
  return true;
}

}  // namespace

Result<std::string> encode_icon_png(const BlpImage& image) {
  if (image.rgba.size() != std::size_t{image.width} * image.height * 4 || image.width == 0 || image.height == 0)
    return fail("image size mismatch");
  PngError error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  if (!png) return fail("libpng: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("libpng: out of memory");
  }
  WriteSink sink;
  png_set_write_fn(png, &sink, write_to_sink, flush_sink);
  std::vector<png_bytep> rows(image.height);
  auto* pixels = reinterpret_cast<png_bytep>(const_cast<char*>(image.rgba.data()));
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = pixels + std::size_t{y} * image.width * 4;
  const bool written = write_png(png, info, image, rows.data());
  png_destroy_write_struct(&png, &info);
  if (!written) return fail(error.message);
  return std::move(sink.bytes);
}

Result<PngSize> read_png_header(std::string_view file, std::uint32_t max_side) {
  PngError error;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  if (!png) return fail("libpng: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return fail("libpng: out of memory");
  }
  // Only the header is read: a picture may not claim more than the caller
  // shows, and no ancillary chunk may make libpng hold much memory.
  png_set_user_limits(png, max_side, max_side);
  png_set_chunk_cache_max(png, 128);
  png_set_chunk_malloc_max(png, 1 << 20);
  ReadSource source{file};
  png_set_read_fn(png, &source, read_from_source);
  PngSize size;
  const bool read = read_header(png, info, &size);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!read) return fail(error.message);
  return size;
}

std::string png_data_url(std::string_view bytes) {
  constexpr std::string_view prefix = "data:image/png;base64,";
  std::string url(prefix.size() + 4 * ((bytes.size() + 2) / 3) + 1, '\0');
  std::memcpy(url.data(), prefix.data(), prefix.size());
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(url.data() + prefix.size()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  url.resize(prefix.size() + static_cast<std::size_t>(written));
  return url;
}

}  // namespace orvane
