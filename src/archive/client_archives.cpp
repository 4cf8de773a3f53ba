#include "archive/client_archives.h"

#include <algorithm>
#include <system_error>

#include "client/client_names.h"
#include "core/text.h"

namespace orvane {
namespace {

// A locale folder as the game takes it: exactly four ASCII letters of either case.
bool is_four_letter_name(const std::string& name) {
  return name.size() == 4 &&
         std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string lower_file_name(const fs::path& path) { return ascii_lower(utf8_lossy(path.filename().string())); }

std::string left_out_for_its_tables(const fs::path& path) {
  return "Archive left out, its tables beyond what the archives before it left: " + path.string();
}

std::uint64_t table_entries(const MpqArchive& archive) {
  return std::uint64_t{archive.hash_table.size()} + archive.block_table.size();
}

}  // namespace

namespace {

// A folder's entries in path order, each with the type its listing gave, so
// that a folder of a thousand files is not looked at a thousand times more
// (a link is still followed when its type is asked). Unreadable: none.
std::vector<fs::directory_entry> list_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) entries.push_back(*it);
  // Within one folder the path order is the order of the native texts.
  std::ranges::sort(entries, {}, [](const fs::directory_entry& entry) -> const std::string& { return entry.path().native(); });
  return entries;
}

void collect_mpq_entries(const std::vector<fs::directory_entry>& entries, bool is_locale,
                         std::vector<ArchiveCandidate>& list) {
  for (const fs::directory_entry& entry : entries) {
    const std::string name = lower_file_name(entry.path());
    std::error_code error;
    if (!name.ends_with(".mpq") || !entry.is_regular_file(error)) continue;
    std::string stem = name;
    while (stem.ends_with(".mpq")) stem.resize(stem.size() - 4);
    const bool is_patch = name.size() >= 5 && name.starts_with("patch");
    list.push_back({std::move(stem), is_patch, is_locale, entry.path()});
  }
}

}  // namespace

void collect_mpq_files(const fs::path& folder, bool is_locale, std::vector<ArchiveCandidate>& list) {
  collect_mpq_entries(list_entries(folder), is_locale, list);
}

std::vector<fs::path> list_client_archives(const fs::path& client_folder) {
  const fs::path data = client_path(client_folder, "Data", EntryKind::folder);
  const std::vector<fs::directory_entry> entries = list_entries(data);
  std::vector<ArchiveCandidate> candidates;
  collect_mpq_entries(entries, false, candidates);
  for (const fs::directory_entry& entry : entries) {
    std::error_code error;
    if (is_four_letter_name(entry.path().filename().string()) && entry.is_directory(error))
      collect_mpq_files(entry.path(), true, candidates);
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

std::vector<SharedMpqArchive> ClientArchiveShelf::open(const fs::path& client_folder, const Log& log) {
  // One opening at a time: calls that come together wait for the first and
  // share what it opened, rather than each loading every table anew.
  auto state = state_.lock();
  std::vector<fs::path> paths = list_client_archives(client_folder);
  if (paths.size() > kMaxArchiveFilesLookedAt) {
    tell_once(log, "Archives left out, beyond the first " + std::to_string(kMaxArchiveFilesLookedAt) +
                       " in search order: " + std::to_string(paths.size() - kMaxArchiveFilesLookedAt) +
                       " files, the first " + paths[kMaxArchiveFilesLookedAt].string());
    paths.resize(kMaxArchiveFilesLookedAt);
  }
  std::map<ArchiveStamp, SharedMpqArchive> kept;
  std::vector<SharedMpqArchive> archives;
  std::uint64_t entries_left = kMaxTableEntriesKept;
  for (const fs::path& path : paths) {
    auto seen = archive_stamp(path);
    if (!seen) continue;
    std::optional<SharedMpqArchive> archive;
    if (auto found = state->kept.find(*seen); found != state->kept.end()) {
      archive = found->second;
      if (table_entries(**archive) > entries_left) {
        tell_once(log, left_out_for_its_tables(path));
        continue;
      }
    } else {
      archive = open_one(path, *seen, entries_left, log);
      if (!archive) continue;
    }
    entries_left -= table_entries(**archive);
    kept.emplace((*archive)->stamp, *archive);
    archives.push_back(std::move(*archive));
  }
  // Archives no longer in the set close once the last call that holds them ends.
  state->kept = std::move(kept);
  return archives;
}

std::optional<SharedMpqArchive> ClientArchiveShelf::open_one(const fs::path& path, const ArchiveStamp& seen,
                                                             std::uint64_t entries_left, const Log& log) {
  if (refused_.find(seen)) return std::nullopt;  // refused before, and unchanged since
  auto file = ArchiveFile::open(path);
  if (!file) return std::nullopt;
  auto stamp = file->stamp();
  if (!stamp) return std::nullopt;
  // A refusal for the file's form stays as long as the file; one for the
  // system's failure to read it does not.
  auto refused = [&](const std::string& error) -> std::optional<SharedMpqArchive> {
    if (!mpq_refuses_form(error)) return std::nullopt;
    refused_.remember(*stamp, true);
    if (error == kMpqTablesNotHeld || error == kMpqTablesTooLarge)
      tell_once(log, "Archive left out (" + error + "): " + path.string());
    return std::nullopt;
  };
  auto header = mpq_read_header(*file);
  if (!header) return refused(header.error());
  if (header->table_entries() > entries_left) {
    tell_once(log, left_out_for_its_tables(path));
    return std::nullopt;
  }
  auto archive = mpq_load_tables(std::move(*file), *stamp, *header);
  if (!archive) return refused(archive.error());
  return std::make_shared<const MpqArchive>(std::move(*archive));
}

void ClientArchiveShelf::tell_once(const Log& log, const std::string& line) {
  if (told_.find(line)) return;
  told_.remember(line, true);
  log(line);
}

}  // namespace orvane
