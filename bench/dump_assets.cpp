// Writes every embedded asset below a folder, so another browser can
// load exactly the page the launcher serves.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/assets.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench-dump-assets <folder>\n";
    return 2;
  }
  std::filesystem::path root = argv[1];
  for (std::size_t i = 0; i < orvane::kEmbeddedAssetCount; ++i) {
    const auto& entry = orvane::kEmbeddedAssets[i];
    auto asset = orvane::serve_asset(entry.key);
    if (!asset) return 1;
    std::filesystem::path file = root / std::string(entry.key.substr(1));
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << asset->bytes;
  }
  return 0;
}
