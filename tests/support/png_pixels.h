#pragma once
// Decodes a PNG to 8-bit RGBA with libpng's simplified reader, so tests can
// compare what a command answered with the pixels they expect; and writes one
// deflated as a publisher's tools would (the launcher's own icons are stored).
#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace orvane::test {

struct PngPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;
};

inline std::optional<PngPixels> decode_png(std::string_view file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  PngPixels pixels{image.width, image.height, std::string(PNG_IMAGE_SIZE(image), '\0')};
  if (!png_image_finish_read(&image, nullptr, pixels.rgba.data(), 0, nullptr)) return std::nullopt;
  return pixels;
}

inline std::optional<std::string> encode_png(const PngPixels& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = pixels.width;
  image.height = pixels.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, pixels.rgba.data(), 0, nullptr)) return std::nullopt;
  std::string file(size, '\0');
  if (!png_image_write_to_memory(&image, file.data(), &size, 0, pixels.rgba.data(), 0, nullptr)) return std::nullopt;
  file.resize(size);
  return file;
}

// The bytes of a "data:image/png;base64,..." URL, or none for another text.
inline std::optional<std::string> data_url_bytes(std::string_view url) {
  constexpr std::string_view prefix = "data:image/png;base64,";
  if (!url.starts_with(prefix)) return std::nullopt;
  url.remove_prefix(prefix.size());
  std::string out(url.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(url.data()), static_cast<int>(url.size()));
  if (n < 0) return std::nullopt;
  std::size_t length = static_cast<std::size_t>(n);
  if (url.ends_with("==")) length -= 2;
  else if (url.ends_with("=")) length -= 1;
  out.resize(length);
  return out;
}

}  // namespace orvane::test
