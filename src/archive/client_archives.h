#pragma once
// The client's archive files in the order the game searches them: patch
// archives before the others, locale folders before Data itself, and within a
// group the higher-numbered patch first (patch-3, patch-2, patch).
#include <filesystem>
#include <string>
#include <vector>

namespace orvane {

namespace fs = std::filesystem;

struct ArchiveCandidate {
  std::string stem;  // lower-cased file name without every trailing ".mpq"
  bool is_patch = false;
  bool is_locale = false;
  fs::path path;
};

// Appends one candidate per regular file (links followed) directly in the
// folder whose lower-cased name ends in ".mpq". An unreadable folder adds nothing.
void collect_mpq_files(const fs::path& folder, bool is_locale, std::vector<ArchiveCandidate>& list);

// The archives of Data and of its four-letter sub-folders, in search order.
// Never fails: what cannot be listed is left out.
std::vector<fs::path> list_client_archives(const fs::path& client_folder);

}  // namespace orvane
