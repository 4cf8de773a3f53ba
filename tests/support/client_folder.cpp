/*
 * Builds a client folder on disk from a ClientLayout, passing the generated executable and each
 * listed file to write_bytes, which throws if the file cannot be opened.
 */
#include "support/client_folder.h"

#include <fstream>
#include <stdexcept>

namespace orvane::test {

void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::filesystem::path write_client_folder(const std::filesystem::path& folder, const ClientLayout& layout) {
  std::filesystem::create_directories(folder);
  if (!layout.exe_name.empty()) write_bytes(folder / layout.exe_name, write_pe({layout.version, {}}));
  // Runs after the executable, so an entry with the same relative path replaces it.
  for (const auto& [relative, bytes] : layout.files) write_bytes(folder / relative, bytes);
  return folder;
}

}  // namespace orvane::test
