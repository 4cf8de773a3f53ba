/*
 * Serves the page's files from the table compiled into the program: serve_asset finds the entry by
 * key and pairs its bytes with a type chosen from the key's ending.
 */
#include "app/assets.h"

#include <array>
#include <utility>

namespace orvane {

const EmbeddedAsset* find_asset(std::string_view key) {
  // The match is exact and case-sensitive: neither "index.html" nor "/Index.html" finds
  // "/index.html".
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i)
    if (kEmbeddedAssets[i].key == key) return &kEmbeddedAssets[i];
  return nullptr;
}

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes = {{
      {".html", "text/html"}, {".css", "text/css"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".json", "application/json"}, {".woff2", "font/woff2"}, {".png", "image/png"}, {".webp", "image/webp"},
      {".svg", "image/svg+xml"}, {".txt", "text/plain"}, {".ico", "image/x-icon"}, {".jpg", "image/jpeg"},
  }};
  // Each ending includes its dot, so "/a.mjs" does not match ".js" and the order of the table does
  // not matter.
  for (const auto& [ext, type] : kTypes)
    if (key.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

std::optional<platform::ServedAsset> serve_asset(std::string_view key) {
  const EmbeddedAsset* asset = find_asset(key);
  if (!asset) return std::nullopt;
  return platform::ServedAsset{asset->bytes, content_type_for(key)};
}

}  // namespace orvane
