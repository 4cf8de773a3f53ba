#include "archive/client_archives.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <set>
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

std::vector<ArchiveCandidate> client_archive_candidates(const fs::path& client_folder) {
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
  return candidates;
}

std::vector<fs::path> list_client_archives(const fs::path& client_folder) {
  std::vector<ArchiveCandidate> candidates = client_archive_candidates(client_folder);
  std::vector<fs::path> paths;
  paths.reserve(candidates.size());
  for (ArchiveCandidate& candidate : candidates) paths.push_back(std::move(candidate.path));
  return paths;
}

bool is_game_archive_name(const ArchiveCandidate& candidate) {
  const std::string& stem = candidate.stem;
  // "patch" followed by the suffix and one letter or digit: patch-2, patch-rurr-a.
  auto is_numbered_patch = [&](const std::string& prefix) {
    return stem.size() == prefix.size() + 1 && stem.starts_with(prefix) && std::isalnum(static_cast<unsigned char>(stem.back()));
  };
  if (!candidate.is_locale) {
    static const std::set<std::string, std::less<>> base = {"common", "common-2", "expansion", "lichking", "patch"};
    return base.contains(stem) || is_numbered_patch("patch-");
  }
  const std::string locale = lower_file_name(candidate.path.parent_path());
  for (const char* kind : {"locale-", "speech-", "expansion-locale-", "expansion-speech-", "lichking-locale-",
                           "lichking-speech-", "base-", "backup-", "patch-"})
    if (stem == kind + locale) return true;
  return is_numbered_patch("patch-" + locale + "-");
}

std::vector<SharedMpqArchive> ClientArchiveShelf::open(const fs::path& client_folder, const Log& log, Time now) {
  std::uint64_t generation = 0;
  {
    auto state = state_.lock();
    state->last_use = now;
    generation = state->generation;
  }
  // The listing and each file's metadata are read outside the lock: a slow
  // folder holds up only the calls that read it.
  const std::vector<ArchiveCandidate> candidates = client_archive_candidates(client_folder);
  // The game's own archives take their places and the room for tables first;
  // the others follow in search order. The answer keeps the search order.
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_partition(order, [&](std::size_t i) { return is_game_archive_name(candidates[i]); });

  std::vector<std::pair<std::size_t, SharedMpqArchive>> taken;
  std::map<ArchiveStamp, SharedMpqArchive> kept;
  std::vector<std::size_t> not_judged;
  std::uint64_t entries_left = kMaxTableEntriesKept;
  std::size_t judged = 0;
  std::size_t next = 0;
  for (; next < order.size() && taken.size() < kMaxArchiveFilesLookedAt; ++next) {
    const fs::path& path = candidates[order[next]].path;
    auto seen = archive_stamp(path);
    if (!seen || refused_.find(*seen)) continue;  // refused before, and unchanged since
    const Outcome outcome = take(path, *seen, entries_left, generation, judged < kMaxFilesJudgedPerCall, log);
    judged += outcome.judged;
    if (outcome.not_judged) not_judged.push_back(order[next]);
    // An archive the tables' bound leaves out is skipped, never the end of the search.
    if (outcome.beyond_tables_bound) continue;
    if (!outcome.archive) continue;
    const SharedMpqArchive& archive = *outcome.archive;
    if (table_entries(*archive) > entries_left) {  // kept, or opened by another call with more room left
      tell_once(log, left_out_for_its_tables(path));
      continue;
    }
    entries_left -= table_entries(*archive);
    kept.emplace(*seen, archive);
    taken.emplace_back(order[next], archive);
  }
  if (next < order.size())
    tell_once(log, "Archives left out, beyond the first " + std::to_string(kMaxArchiveFilesLookedAt) +
                       " (the game's own first, then in search order): " + std::to_string(order.size() - next) +
                       " files, the first " + candidates[order[next]].path.string());
  if (!not_judged.empty())
    tell_once(log, "Archives left out of this call, beyond " + std::to_string(kMaxFilesJudgedPerCall) +
                       " files judged anew: " + std::to_string(not_judged.size()) + " files, the first " +
                       candidates[not_judged.front()].path.string());
  {
    // Archives no longer in the set close once the last call that holds them
    // ends. A call that began before the shelf let go keeps nothing.
    auto state = state_.lock();
    if (state->generation == generation) std::swap(state->kept, kept);
  }
  std::ranges::sort(taken, {}, &std::pair<std::size_t, SharedMpqArchive>::first);
  std::vector<SharedMpqArchive> archives;
  archives.reserve(taken.size());
  for (auto& [index, archive] : taken) archives.push_back(std::move(archive));
  return archives;
}

ClientArchiveShelf::Outcome ClientArchiveShelf::take(const fs::path& path, const ArchiveStamp& seen,
                                                     std::uint64_t entries_left, std::uint64_t generation,
                                                     bool may_judge, const Log& log) {
  std::shared_ptr<Opening> opening;
  bool opens_here = false;
  {
    auto state = state_.lock();
    if (auto found = state->kept.find(seen); found != state->kept.end()) return {.archive = found->second};
    if (auto found = state->opening.find(seen); found != state->opening.end()) {
      opening = found->second;
    } else if (!may_judge) {
      return {.not_judged = true};
    } else {
      opening = std::make_shared<Opening>();
      state->opening.emplace(seen, opening);
      opens_here = true;
    }
  }
  if (!opens_here) {
    std::unique_lock lock(opening->mutex);
    opening->finished.wait(lock, [&] { return opening->outcome.has_value(); });
    Outcome outcome = *opening->outcome;
    outcome.judged = false;
    return outcome;
  }
  // Published under the lock, then handed to the calls that waited for it,
  // also when the open failed or threw (a waiter is never left behind).
  Outcome outcome;
  auto publish = [&] {
    {
      auto state = state_.lock();
      if (outcome.archive && state->generation == generation) state->kept.emplace(seen, *outcome.archive);
      state->opening.erase(seen);
    }
    {
      std::lock_guard lock(opening->mutex);
      opening->outcome = outcome;
    }
    opening->finished.notify_all();
  };
  try {
    outcome = open_one(path, entries_left, log);
  } catch (...) {
    outcome = {};
    publish();
    throw;
  }
  publish();
  outcome.judged = true;
  return outcome;
}

ClientArchiveShelf::Outcome ClientArchiveShelf::open_one(const fs::path& path, std::uint64_t entries_left,
                                                         const Log& log) {
  auto file = opener_(path);
  if (!file) return {};
  auto stamp = file->stamp();
  if (!stamp) return {};
  // A refusal for the file's form stays as long as the file; one for the
  // system's failure to read it does not.
  auto refused = [&](const std::string& error) -> Outcome {
    if (!mpq_refuses_form(error)) return {};
    refused_.remember(*stamp, true);
    if (error == kMpqTablesNotHeld || error == kMpqTablesTooLarge)
      tell_once(log, "Archive left out (" + error + "): " + path.string());
    return {};
  };
  auto header = mpq_read_header(*file);
  if (!header) return refused(header.error());
  if (header->table_entries() > kMaxTableEntriesPerArchive) {
    refused_.remember(*stamp, true);
    tell_once(log, "Archive left out, its tables beyond what one archive may take: " + path.string());
    return {.beyond_tables_bound = true};
  }
  if (header->table_entries() > entries_left) {
    tell_once(log, left_out_for_its_tables(path));
    return {.beyond_tables_bound = true};
  }
  auto archive = mpq_load_tables(std::move(*file), *stamp, *header);
  if (!archive) return refused(archive.error());
  return {.archive = std::make_shared<const MpqArchive>(std::move(*archive))};
}

void ClientArchiveShelf::let_go() {
  std::map<ArchiveStamp, SharedMpqArchive> released;  // closed outside the lock
  auto state = state_.lock();
  std::swap(state->kept, released);
  ++state->generation;
}

std::optional<ClientArchiveShelf::Time> ClientArchiveShelf::let_go_if_idle(Time now) {
  std::map<ArchiveStamp, SharedMpqArchive> released;
  auto state = state_.lock();
  if (state->kept.empty() || !state->last_use) return std::nullopt;
  const Time due = *state->last_use + kArchivesKeptIdle;
  if (now < due) return due;
  std::swap(state->kept, released);
  ++state->generation;
  return std::nullopt;
}

void ClientArchiveShelf::tell_once(const Log& log, const std::string& line) {
  if (told_.find(line)) return;
  told_.remember(line, true);
  log(line);
}

}  // namespace orvane
