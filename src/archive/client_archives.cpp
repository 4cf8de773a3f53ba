#include "archive/client_archives.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <numeric>
#include <set>
#include <system_error>

#include "client/client_names.h"
#include "core/boundary.h"
#include "core/text.h"

namespace orvane {
namespace {

// A locale folder as the game takes it: exactly four ASCII letters of either case.
bool is_four_letter_name(const std::string& name) {
  return name.size() == 4 &&
         std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string lower_file_name(const fs::path& path) { return ascii_lower(utf8_lossy(path.filename().string())); }

std::string left_out_for_the_room(const fs::path& path) {
  return "Archive left out, its tables beyond the room left for them: " + path.string();
}

// How often a call that waits for a file's work looks at its clock.
constexpr std::chrono::milliseconds kWaitSlice{50};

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

ArchiveRank archive_rank(const ArchiveCandidate& candidate) {
  const std::string& stem = candidate.stem;
  // The prefix followed by one letter or digit: patch-2, patch-rurr-a.
  auto is_numbered = [&](const std::string& prefix) {
    return stem.size() == prefix.size() + 1 && stem.starts_with(prefix) && std::isalnum(static_cast<unsigned char>(stem.back()));
  };
  if (!candidate.is_locale) {
    static const std::set<std::string, std::less<>> base = {"common", "common-2", "expansion", "lichking"};
    if (base.contains(stem)) return ArchiveRank::base;
    return stem == "patch" || is_numbered("patch-") ? ArchiveRank::game_patch : ArchiveRank::other;
  }
  const std::string locale = lower_file_name(candidate.path.parent_path());
  for (const char* kind : {"locale-", "speech-", "expansion-locale-", "expansion-speech-", "lichking-locale-",
                           "lichking-speech-", "base-", "backup-"})
    if (stem == kind + locale) return ArchiveRank::base;
  return stem == "patch-" + locale || is_numbered("patch-" + locale + "-") ? ArchiveRank::game_patch
                                                                           : ArchiveRank::other;
}

ClientArchiveShelf::ClientArchiveShelf(Opener opener, ArchiveShelfBounds bounds) : bounds_(bounds) {
  state_.lock()->opener = std::make_shared<const Opener>(std::move(opener));
}

ClientArchiveShelf::Opener ClientArchiveShelf::set_opener(Opener opener) {
  auto replaced = std::make_shared<const Opener>(std::move(opener));
  std::swap(state_.lock()->opener, replaced);
  return *replaced;
}

std::vector<SharedMpqArchive> ClientArchiveShelf::open(const fs::path& client_folder, const Log& log, Clock& clock,
                                                       const RunBlocking& run_blocking) {
  std::uint64_t generation = 0;
  {
    auto state = state_.lock();
    state->last_use = clock.steady_now();
    generation = state->generation;
  }
  // The listing and each file's metadata are read outside the lock: a slow
  // folder holds up only the calls that read it.
  const std::vector<ArchiveCandidate> candidates = client_archive_candidates(client_folder);
  std::vector<ArchiveRank> ranks;
  ranks.reserve(candidates.size());
  for (const ArchiveCandidate& candidate : candidates) ranks.push_back(archive_rank(candidate));
  // Judged rank by rank, the base archives first, each rank in search order;
  // the answer keeps the search order.
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return ranks[i]; });

  // What each file claims of the room: from the archive kept, from what is
  // remembered of the file, or from its header read now.
  struct Claimed {
    std::size_t index = 0;
    ArchiveStamp seen;
    std::uint64_t entries = 0;
    std::optional<SharedMpqArchive> archive;
  };
  std::vector<Claimed> claimed;
  std::vector<std::size_t> not_judged;
  std::size_t judged = 0;
  for (std::size_t i : order) {
    const fs::path& path = candidates[i].path;
    auto seen = archive_stamp(path);
    if (!seen) continue;
    std::optional<SharedMpqArchive> kept_archive;
    {
      auto state = state_.lock();
      if (auto found = state->kept.find(*seen); found != state->kept.end()) kept_archive = found->second;
    }
    if (kept_archive) {
      claimed.push_back({i, *seen, table_entries(**kept_archive), kept_archive});
      continue;
    }
    if (auto known = known_.find(*seen)) {  // unchanged since it was judged
      if (!known->refused) claimed.push_back({i, *seen, known->claim, std::nullopt});
      continue;
    }
    const Waited waited = share(Work::judge, path, *seen, 0, judged < kMaxFilesJudgedPerCall, generation, clock,
                                run_blocking, log);
    judged += waited.started;
    if (waited.not_started) not_judged.push_back(i);
    if (waited.verdict && waited.verdict->claim) claimed.push_back({i, *seen, *waited.verdict->claim, std::nullopt});
  }

  // The places and the room, rank by rank; within a rank the smallest claims
  // first, so the largest give way. One that does not fit is skipped, never
  // the end of the search.
  std::vector<const Claimed*> admitted;
  std::vector<std::size_t> beyond_places;
  std::size_t places_left = bounds_.places;
  std::uint64_t room_left = bounds_.room;
  for (ArchiveRank rank : {ArchiveRank::base, ArchiveRank::game_patch, ArchiveRank::other}) {
    std::vector<const Claimed*> members;
    for (const Claimed& claim : claimed)
      if (ranks[claim.index] == rank) members.push_back(&claim);
    std::ranges::stable_sort(members, {}, [](const Claimed* claim) { return claim->entries; });
    for (const Claimed* claim : members) {
      if (places_left == 0) {
        beyond_places.push_back(claim->index);
      } else if (claim->entries > room_left) {
        const std::string line = left_out_for_the_room(candidates[claim->index].path);
        tell_once(log, line, line);
      } else {
        admitted.push_back(claim);
        --places_left;
        room_left -= claim->entries;
      }
    }
  }

  std::map<ArchiveStamp, SharedMpqArchive> kept;
  std::vector<std::pair<std::size_t, SharedMpqArchive>> taken;
  for (const Claimed* claim : admitted) {
    std::optional<SharedMpqArchive> archive = claim->archive;
    if (!archive) {
      const Waited waited = share(Work::load, candidates[claim->index].path, claim->seen, claim->entries, true,
                                  generation, clock, run_blocking, log);
      if (waited.verdict) archive = waited.verdict->archive;
    }
    if (!archive) continue;
    if (table_entries(**archive) > claim->entries) {  // loaded by another call after the file grew
      const std::string line = left_out_for_the_room(candidates[claim->index].path);
      tell_once(log, line, line);
      continue;
    }
    kept.emplace(claim->seen, *archive);
    taken.emplace_back(claim->index, std::move(*archive));
  }

  const std::string folder = client_folder.string();
  if (!beyond_places.empty())
    tell_once(log, "places\n" + folder,
              "Archives left out, beyond the " + std::to_string(bounds_.places) +
                  " kept (the game's base archives first, then its patches, then other files, of each the smallest"
                  " tables first): " +
                  std::to_string(beyond_places.size()) + " files, the first " +
                  candidates[std::ranges::min(beyond_places)].path.string());
  if (!not_judged.empty())
    tell_once(log, "judged\n" + folder,
              "Archives left out of this call, beyond " + std::to_string(kMaxFilesJudgedPerCall) +
                  " files judged anew: " + std::to_string(not_judged.size()) + " files, the first " +
                  candidates[not_judged.front()].path.string());
  tell_untold(log);
  bool keeps = false;
  {
    // Archives no longer in the set close once the last call that holds them
    // ends. A call that began before the shelf let go keeps nothing.
    auto state = state_.lock();
    if (state->generation == generation) std::swap(state->kept, kept);
    keeps = !state->kept.empty();
  }
  if (keeps) told_kept();
  std::ranges::sort(taken, {}, &std::pair<std::size_t, SharedMpqArchive>::first);
  std::vector<SharedMpqArchive> archives;
  archives.reserve(taken.size());
  for (auto& [index, archive] : taken) archives.push_back(std::move(archive));
  return archives;
}

ClientArchiveShelf::Waited ClientArchiveShelf::share(Work work, const fs::path& path, const ArchiveStamp& seen,
                                                     std::uint64_t load_up_to, bool may_start, std::uint64_t generation,
                                                     Clock& clock, const RunBlocking& run_blocking, const Log& log) {
  // Taken before the work starts, so that nothing the work does comes before it.
  const Time deadline = clock.steady_now() + kArchiveAnswerWait;
  const std::pair<Work, ArchiveStamp> key{work, seen};
  std::shared_ptr<Pending> pending;
  std::shared_ptr<const Opener> opener;
  Waited waited;
  {
    auto state = state_.lock();
    if (work == Work::load)
      if (auto found = state->kept.find(seen); found != state->kept.end())
        return {.verdict = Verdict{.claim = table_entries(*found->second), .archive = found->second}};
    if (auto found = state->pending.find(key); found != state->pending.end()) {
      pending = found->second;
    } else if (!may_start) {
      return {.not_started = true};
    } else {
      pending = std::make_shared<Pending>();
      state->pending.emplace(key, pending);
      opener = state->opener;
      waited.started = true;
    }
  }
  if (waited.started) {
    // Published under the lock, then handed to every call that waits for it,
    // also when the work failed or threw (a waiter is never left behind).
    auto finish = [this, pending, key, generation](Verdict verdict) {
      bool kept_now = false;
      {
        auto state = state_.lock();
        if (verdict.archive && state->generation == generation)
          kept_now = state->kept.emplace(key.second, *verdict.archive).second;
        if (auto found = state->pending.find(key); found != state->pending.end() && found->second == pending)
          state->pending.erase(found);
        std::ranges::move(verdict.lines, std::back_inserter(state->untold));
        verdict.lines.clear();
      }
      if (kept_now) told_kept();
      {
        std::lock_guard lock(pending->mutex);
        pending->verdict = std::move(verdict);
      }
      pending->finished.notify_all();
    };
    try {
      run_blocking([this, work, path, opener, load_up_to, finish] {
        finish(guarded("archive open", Verdict{}, [&] { return judge_or_load(work, path, *opener, load_up_to); }));
      });
    } catch (...) {
      finish({});
      throw;
    }
  }
  std::unique_lock lock(pending->mutex);
  while (!pending->verdict) {
    if (pending->overdue) return waited;  // another call waited for it in vain
    const Time now = clock.steady_now();
    if (now >= deadline) {
      pending->overdue = true;
      lock.unlock();
      pending->finished.notify_all();
      const std::string line = "Archive left out, it did not answer within " +
                               std::to_string(kArchiveAnswerWait.count()) + " s: " + path.string();
      tell_once(log, line, line);
      return waited;
    }
    // The clock may be another than the system's: it is looked at again now and then.
    pending->finished.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kWaitSlice, deadline - now));
  }
  waited.verdict = *pending->verdict;
  return waited;
}

ClientArchiveShelf::Verdict ClientArchiveShelf::judge_or_load(Work work, const fs::path& path, const Opener& opener,
                                                              std::uint64_t load_up_to) {
  Verdict verdict;
  auto file = opener(path);
  if (!file) return verdict;
  auto stamp = file->stamp();
  if (!stamp) return verdict;
  // A refusal for the file's form stays as long as the file; one for the
  // system's failure to read it does not.
  auto refused = [&](const std::string& error) {
    verdict.claim.reset();
    if (!mpq_refuses_form(error)) return verdict;
    known_.remember(*stamp, {.refused = true});
    if (error == kMpqTablesNotHeld || error == kMpqTablesTooLarge)
      verdict.lines.push_back("Archive left out (" + error + "): " + path.string());
    return verdict;
  };
  auto header = mpq_read_header(*file);
  if (!header) return refused(header.error());
  const std::uint64_t claim = header->table_entries();
  if (claim > bounds_.share) {
    known_.remember(*stamp, {.refused = true});
    verdict.lines.push_back("Archive left out, its tables beyond what one archive may take: " + path.string());
    return verdict;
  }
  known_.remember(*stamp, {.claim = claim});
  verdict.claim = claim;
  // A file that claims more than when it was judged has changed since: the next call weighs it anew.
  if (work == Work::judge || claim > load_up_to) return verdict;
  auto archive = mpq_load_tables(std::move(*file), *stamp, *header);
  if (!archive) return refused(archive.error());
  verdict.archive = std::make_shared<const MpqArchive>(std::move(*archive));
  return verdict;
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

void ClientArchiveShelf::wait_until_kept() {
  for (;;) {
    const std::uint64_t changes = kept_changes_.load();
    if (!state_.lock()->kept.empty()) return;
    kept_changes_.wait(changes);
  }
}

void ClientArchiveShelf::told_kept() {
  kept_changes_.fetch_add(1);
  kept_changes_.notify_all();
}

void ClientArchiveShelf::tell_untold(const Log& log) {
  std::vector<std::string> lines;
  std::swap(state_.lock()->untold, lines);
  for (const std::string& line : lines) tell_once(log, line, line);
}

void ClientArchiveShelf::tell_once(const Log& log, const std::string& key, const std::string& line) {
  if (told_.find(key)) return;
  told_.remember(key, true);
  log(line);
}

}  // namespace orvane
