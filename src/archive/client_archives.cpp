#include "archive/client_archives.h"

#include <algorithm>
#include <system_error>

#include "client/client_names.h"
#include "core/files.h"
#include "core/text.h"

namespace orvane {
namespace {

// A locale folder as the game takes it: exactly four ASCII letters of either case.
bool is_four_letter_name(const std::string& name) {
  return name.size() == 4 &&
         std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string lower_file_name(const fs::path& path) { return ascii_lower(utf8_lossy(path.filename().string())); }

}  // namespace

void collect_mpq_files(const fs::path& folder, bool is_locale, std::vector<ArchiveCandidate>& list) {
  auto entries = list_folder_sorted(folder);
  if (!entries) return;
  for (const fs::path& path : *entries) {
    const std::string name = lower_file_name(path);
    std::error_code error;
    if (!name.ends_with(".mpq") || !fs::is_regular_file(path, error)) continue;
    std::string stem = name;
    while (stem.ends_with(".mpq")) stem.resize(stem.size() - 4);
    const bool is_patch = name.size() >= 5 && name.starts_with("patch");
    list.push_back({std::move(stem), is_patch, is_locale, path});
  }
}

std::vector<fs::path> list_client_archives(const fs::path& client_folder) {
  const fs::path data = client_path(client_folder, "Data", EntryKind::folder);
  std::vector<ArchiveCandidate> candidates;
  collect_mpq_files(data, false, candidates);
  if (auto entries = list_folder_sorted(data)) {
    for (const fs::path& path : *entries) {
      std::error_code error;
      if (is_four_letter_name(path.filename().string()) && fs::is_directory(path, error))
        collect_mpq_files(path, true, candidates);
    }
  }
  std::ranges::stable_sort(candidates, [](const ArchiveCandidate& a, const ArchiveCandidate& b) {
    if (a.is_patch != b.is_patch) return a.is_patch;
    if (a.is_locale != b.is_locale) return a.is_locale;
    return a.stem > b.stem;
  });
  std::vector<fs::path> paths;
  paths.reserve(candidates.size());
  for (ArchiveCandidate& candidate : candidates) paths.push_back(std::move(candidate.path));
  return paths;
}

std::vector<MpqArchive> open_client_archives(const fs::path& client_folder, ArchiveVerdicts& verdicts) {
  std::vector<MpqArchive> archives;
  std::uint64_t entries_left = kMaxTableEntriesPerCall;
  for (const fs::path& path : list_client_archives(client_folder)) {
    auto file = ArchiveFile::open(path);
    if (!file) continue;
    auto stamp = file->stamp();
    if (!stamp) continue;
    if (verdicts.find(*stamp)) continue;  // refused before, and unchanged since
    auto refused = [&](const std::string& error) {
      if (mpq_refuses_form(error)) verdicts.remember(*stamp, ArchiveVerdict::not_an_archive);
    };
    auto header = mpq_read_header(*file);
    if (!header) {
      refused(header.error());
      continue;
    }
    if (header->table_entries() > kMaxTableEntriesPerCall) {
      verdicts.remember(*stamp, ArchiveVerdict::too_costly);
      continue;
    }
    if (header->table_entries() > entries_left) break;
    entries_left -= header->table_entries();
    auto archive = mpq_load_tables(std::move(*file), *stamp, *header);
    if (!archive) {
      refused(archive.error());
      continue;
    }
    archives.push_back(std::move(*archive));
  }
  return archives;
}

}  // namespace orvane
