#pragma once
// Writes game client folders for tests: Wow.exe (a tiny PE with a version
// resource) and any further files, such as Data/ruRU/realmlist.wtf.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/pe_writer.h"

namespace orvane::test {

using namespace orvane::fixtures;  // the PE writer, shared with the demonstration

inline constexpr Version4 kClientVersion{3, 3, 5, 12340};

struct ClientLayout {
  std::string exe_name = "Wow.exe";             // empty: no executable
  std::optional<Version4> version = kClientVersion;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
};

// Creates the folder (and its parents) and writes the client into it.
std::filesystem::path write_client_folder(const std::filesystem::path& folder, const ClientLayout& layout = {});

// Writes one file, creating its folders.
void write_bytes(const std::filesystem::path& file, std::string_view bytes);

}  // namespace orvane::test
