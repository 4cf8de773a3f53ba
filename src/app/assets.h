#pragma once
// The front end compiled into the program: every file of web/launcher-ui/,
// stored as it is, looked up by its path with a leading "/".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace orvane {

struct EmbeddedAsset {
  std::string_view key;    // "/index.html"
  std::string_view bytes;  // the file, in the program's read-only data
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

const EmbeddedAsset* find_asset(std::string_view key);

// The content type by extension (html, css, js, woff2, png, webp, txt, ...).
std::string content_type_for(std::string_view key);

// The asset with its content type, its bytes valid for the life of the
// program (nothing is copied); nullopt for a path not embedded.
std::optional<platform::ServedAsset> serve_asset(std::string_view key);

}  // namespace orvane
