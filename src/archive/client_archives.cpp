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

ClientArchiveShelf::ClientArchiveShelf(Opener opener, ArchiveShelfBounds bounds)
    : ClientArchiveShelf(Reads{.open = std::move(opener)}, bounds) {}

ClientArchiveShelf::ClientArchiveShelf(Reads reads, ArchiveShelfBounds bounds) : bounds_(bounds) {
  state_.lock()->reads = std::make_shared<const Reads>(std::move(reads));
}

ClientArchiveShelf::Opener ClientArchiveShelf::set_opener(Opener opener) {
  auto state = state_.lock();
  Reads reads = *state->reads;
  std::swap(reads.open, opener);
  state->reads = std::make_shared<const Reads>(std::move(reads));
  return opener;
}

// What one file claims of the room: from the archive kept, from what is
// remembered of the file, or from its header read now.
struct ClientArchiveShelf::Claimed {
  std::size_t index = 0;  // in the listing
  ArchiveStamp seen;
  std::uint64_t entries = 0;
  std::optional<SharedMpqArchive> archive;
};

struct ClientArchiveShelf::Admission {
  std::vector<std::size_t> admitted;       // positions in the claims
  std::vector<std::size_t> beyond_places;  // positions in the listing
  std::vector<std::size_t> beyond_room;
};

// The places and the room, rank by rank; within a rank the smallest claims
// first (of equal ones, the one searched first), so the largest give way. One
// that does not fit is skipped, never the end of the search. While `out`
// files of a rank have not told their claims yet, each takes a place and a
// whole share ahead of that rank's known claims, and a known claim that is
// skipped still takes its own: what is admitted then is admitted as well once
// every claim is in, whatever they turn out to be.
ClientArchiveShelf::Admission ClientArchiveShelf::admit(const std::vector<Claimed>& claimed,
                                                        const std::vector<ArchiveRank>& ranks,
                                                        const std::array<std::size_t, 3>& out) const {
  const bool claims_out = std::ranges::any_of(out, [](std::size_t files) { return files != 0; });
  Admission admission;
  std::size_t places_left = bounds_.places;
  std::uint64_t room_left = bounds_.room;
  auto take = [&](std::size_t places, std::uint64_t entries) {
    places_left -= std::min(places_left, places);
    room_left -= std::min(room_left, entries);
  };
  for (ArchiveRank rank : {ArchiveRank::base, ArchiveRank::game_patch, ArchiveRank::other}) {
    const std::size_t rank_out = out[static_cast<std::size_t>(rank)];
    take(rank_out, rank_out * bounds_.share);
    std::vector<std::size_t> members;
    for (std::size_t c = 0; c < claimed.size(); ++c)
      if (ranks[claimed[c].index] == rank) members.push_back(c);
    std::ranges::sort(members, {}, [&](std::size_t c) { return std::pair(claimed[c].entries, claimed[c].index); });
    for (std::size_t c : members) {
      const Claimed& claim = claimed[c];
      if (places_left == 0) {
        admission.beyond_places.push_back(claim.index);
      } else if (claim.entries > room_left) {
        admission.beyond_room.push_back(claim.index);
        if (claims_out) take(1, claim.entries);
      } else {
        admission.admitted.push_back(c);
        take(1, claim.entries);
      }
    }
  }
  return admission;
}

ClientArchiveShelf::Taken ClientArchiveShelf::open(const fs::path& client_folder, const Log& log, Clock& clock,
                                                   const RunBlocking& run_blocking) {
  // One deadline for everything this call waits for.
  const Time start = clock.steady_now();
  const Time deadline = start + kArchiveAnswerWait;
  const std::string answer_wait = std::to_string(kArchiveAnswerWait.count());
  std::uint64_t generation = 0;
  {
    auto state = state_.lock();
    state->last_use = start;
    generation = state->generation;
  }
  Taken taken;
  auto unanswered = [&](const fs::path& path) {
    return "Archive left out, it did not answer within " + answer_wait + " s: " + path.string();
  };

  // The listing and each file's stamp, on the blocking pool.
  const Shared listing = share(Work::list, client_folder, client_folder, ArchiveStamp{.path = client_folder.string()},
                               0, true, generation, run_blocking);
  const std::optional<Verdict> listed =
      wait_for(*listing.pending, deadline, clock,
               "Archives left out, their folder did not answer within " + answer_wait +
                   " s: " + (client_folder / "Data").string(),
               log);
  if (!listed) {
    tell_untold(log);
    taken.all_answered = false;
    return taken;
  }
  const std::vector<Listed>& files = listed->listing;
  std::vector<ArchiveRank> ranks;
  ranks.reserve(files.size());
  for (const Listed& file : files) ranks.push_back(archive_rank(file.candidate));
  // Judged rank by rank, the base archives first, each rank in search order;
  // the answer keeps the search order.
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return ranks[i]; });

  std::vector<Claimed> claimed;
  struct Judging {
    std::size_t index = 0;
    std::shared_ptr<Pending> pending;
  };
  std::vector<Judging> judging;
  std::vector<std::size_t> not_judged;
  std::size_t judged = 0;
  for (std::size_t i : order) {
    const ArchiveStamp& seen = files[i].seen;
    std::optional<SharedMpqArchive> kept_archive;
    {
      auto state = state_.lock();
      if (auto found = state->kept.find(seen); found != state->kept.end()) kept_archive = found->second;
    }
    if (kept_archive) {
      claimed.push_back({i, seen, table_entries(**kept_archive), kept_archive});
      continue;
    }
    if (auto known = known_.find(seen)) {  // unchanged since it was judged
      if (!known->refused) claimed.push_back({i, seen, known->claim, std::nullopt});
      continue;
    }
    const Shared shared = share(Work::judge, client_folder, files[i].candidate.path, seen, 0,
                                judged < kMaxFilesJudgedPerCall, generation, run_blocking);
    judged += shared.started;
    if (shared.not_started) not_judged.push_back(i);
    if (shared.pending) judging.push_back({i, shared.pending});
  }

  // The loads, started as soon as a file is sure of its place and room.
  std::map<std::size_t, std::shared_ptr<Pending>> loading;  // by position in the listing
  auto start_loads = [&](const Admission& admission) {
    for (std::size_t c : admission.admitted) {
      Claimed& claim = claimed[c];
      if (claim.archive || loading.contains(claim.index)) continue;
      const Shared shared = share(Work::load, client_folder, files[claim.index].candidate.path, claim.seen,
                                  claim.entries, true, generation, run_blocking);
      if (shared.verdict)
        claim.archive = shared.verdict->archive;
      else
        loading.emplace(claim.index, shared.pending);
    }
  };
  for (;;) {
    std::vector<std::pair<std::size_t, Verdict>> arrived;
    {
      std::lock_guard lock(progress_mutex_);
      std::erase_if(judging, [&](const Judging& work) {
        if (work.pending->verdict) arrived.emplace_back(work.index, *work.pending->verdict);
        if (work.pending->overdue && !work.pending->verdict) taken.all_answered = false;
        return work.pending->verdict || work.pending->overdue;
      });
    }
    for (const auto& [i, verdict] : arrived)
      if (verdict.claim) claimed.push_back({i, files[i].seen, *verdict.claim, std::nullopt});
    std::array<std::size_t, 3> out{};
    for (const Judging& work : judging) ++out[static_cast<std::size_t>(ranks[work.index])];
    start_loads(admit(claimed, ranks, out));
    if (judging.empty()) break;

    std::unique_lock lock(progress_mutex_);
    const bool settled = std::ranges::any_of(judging, [](const Judging& work) {
      return work.pending->verdict || work.pending->overdue;
    });
    if (settled) continue;
    const Time now = clock.steady_now();
    if (now < deadline) {
      progress_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kWaitSlice, deadline - now));
      continue;
    }
    for (const Judging& work : judging) work.pending->overdue = true;
    lock.unlock();
    progress_.notify_all();  // other calls that wait for the same files stop too
    for (const Judging& work : judging) {
      const std::string line = unanswered(files[work.index].candidate.path);
      tell_once(log, line, line);
    }
    taken.all_answered = false;
    break;
  }

  const Admission admission = admit(claimed, ranks, {});
  start_loads(admission);
  std::map<ArchiveStamp, SharedMpqArchive> kept;
  std::vector<std::pair<std::size_t, SharedMpqArchive>> in_order;
  for (std::size_t c : admission.admitted) {
    Claimed& claim = claimed[c];
    const fs::path& path = files[claim.index].candidate.path;
    if (auto load = loading.find(claim.index); !claim.archive && load != loading.end()) {
      const std::optional<Verdict> verdict = wait_for(*load->second, deadline, clock, unanswered(path), log);
      if (verdict) claim.archive = verdict->archive;
      else taken.all_answered = false;
    }
    if (!claim.archive) continue;
    if (table_entries(**claim.archive) > claim.entries) {  // the file grew since its claim was read
      const std::string line = left_out_for_the_room(path);
      tell_once(log, line, line);
      continue;
    }
    kept.emplace(claim.seen, *claim.archive);
    in_order.emplace_back(claim.index, std::move(*claim.archive));
  }
  for (std::size_t i : admission.beyond_room) {
    const std::string line = left_out_for_the_room(files[i].candidate.path);
    tell_once(log, line, line);
  }

  const std::string folder = client_folder.string();
  if (!admission.beyond_places.empty())
    tell_once(log, "places\n" + folder,
              "Archives left out, beyond the " + std::to_string(bounds_.places) +
                  " kept (the game's base archives first, then its patches, then other files, of each the smallest"
                  " tables first): " +
                  std::to_string(admission.beyond_places.size()) + " files, the first " +
                  files[std::ranges::min(admission.beyond_places)].candidate.path.string());
  if (!not_judged.empty())
    tell_once(log, "judged\n" + folder,
              "Archives left out of this call, beyond " + std::to_string(kMaxFilesJudgedPerCall) +
                  " files judged anew: " + std::to_string(not_judged.size()) + " files, the first " +
                  files[not_judged.front()].candidate.path.string());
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
  std::ranges::sort(in_order, {}, &std::pair<std::size_t, SharedMpqArchive>::first);
  taken.archives.reserve(in_order.size());
  for (auto& [index, archive] : in_order) taken.archives.push_back(std::move(archive));
  return taken;
}

ClientArchiveShelf::Shared ClientArchiveShelf::share(Work work, const fs::path& client_folder, const fs::path& path,
                                                     const ArchiveStamp& seen, std::uint64_t load_up_to,
                                                     bool may_start, std::uint64_t generation,
                                                     const RunBlocking& run_blocking) {
  const std::pair<Work, ArchiveStamp> key{work, seen};
  Shared shared;
  std::shared_ptr<const Reads> reads;
  {
    auto state = state_.lock();
    if (work == Work::load)
      if (auto found = state->kept.find(seen); found != state->kept.end())
        return {.verdict = Verdict{.claim = table_entries(*found->second), .archive = found->second}};
    if (auto found = state->pending.find(key); found != state->pending.end()) {
      shared.pending = found->second;
      return shared;
    }
    if (!may_start) return {.not_started = true};
    shared.pending = std::make_shared<Pending>();
    state->pending.emplace(key, shared.pending);
    reads = state->reads;
    shared.started = true;
  }
  // Published under the lock, then handed to every call that waits for it,
  // also when the work failed or threw (a waiter is never left behind).
  auto finish = [this, pending = shared.pending, key, generation, load_up_to](Verdict verdict) {
    bool kept_now = false;
    {
      auto state = state_.lock();
      // Kept within the claim it was loaded for: a file that grew since is weighed anew.
      if (verdict.archive && table_entries(**verdict.archive) <= load_up_to && state->generation == generation)
        kept_now = state->kept.emplace(key.second, *verdict.archive).second;
      if (auto found = state->pending.find(key); found != state->pending.end() && found->second == pending)
        state->pending.erase(found);
      std::ranges::move(verdict.lines, std::back_inserter(state->untold));
      verdict.lines.clear();
    }
    if (kept_now) told_kept();
    {
      std::lock_guard lock(progress_mutex_);
      pending->verdict = std::move(verdict);
    }
    progress_.notify_all();
  };
  try {
    run_in_lane(client_folder.string(), work,
                [this, work, client_folder, path, reads, finish] {
                  finish(guarded("archive open", Verdict{}, [&] {
                    return work == Work::list ? list(client_folder, *reads) : judge_or_load(work, path, reads->open);
                  }));
                },
                run_blocking);
  } catch (...) {
    finish({});
    throw;
  }
  return shared;
}

void ClientArchiveShelf::run_in_lane(const std::string& folder, Work work, std::function<void()> job,
                                     const RunBlocking& run_blocking) {
  const auto kind = static_cast<std::size_t>(work);
  {
    auto state = state_.lock();
    Lane& lane = state->lanes[folder];
    if (lane.running[kind] >= kFolderThreadsPerWork) {
      lane.waiting[kind].push_back(std::move(job));
      return;
    }
    ++lane.running[kind];
  }
  // The thread goes on with the folder's work of the same kind that waits for one.
  auto run = [this, folder, kind, job = std::move(job)]() mutable {
    for (;;) {
      job();
      job = nullptr;  // its captures go before the lock is taken
      auto state = state_.lock();
      Lane& lane = state->lanes[folder];
      if (lane.waiting[kind].empty()) {
        --lane.running[kind];
        if (std::ranges::all_of(lane.running, [](std::size_t n) { return n == 0; })) state->lanes.erase(folder);
        return;
      }
      job = std::move(lane.waiting[kind].front());
      lane.waiting[kind].pop_front();
    }
  };
  try {
    run_blocking(std::move(run));
  } catch (...) {
    --state_.lock()->lanes[folder].running[kind];
    throw;
  }
}

std::optional<ClientArchiveShelf::Verdict> ClientArchiveShelf::wait_for(Pending& pending, Time deadline, Clock& clock,
                                                                        const std::string& line, const Log& log) {
  std::unique_lock lock(progress_mutex_);
  while (!pending.verdict) {
    if (pending.overdue) return std::nullopt;  // another call waited for it in vain
    const Time now = clock.steady_now();
    if (now >= deadline) {
      pending.overdue = true;
      lock.unlock();
      progress_.notify_all();
      tell_once(log, line, line);
      return std::nullopt;
    }
    // The clock may be another than the system's: it is looked at again now and then.
    progress_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kWaitSlice, deadline - now));
  }
  return *pending.verdict;
}

ClientArchiveShelf::Verdict ClientArchiveShelf::list(const fs::path& client_folder, const Reads& reads) {
  Verdict verdict;
  for (ArchiveCandidate& candidate : reads.list(client_folder)) {
    auto seen = reads.stamp(candidate.path);
    if (seen) verdict.listing.push_back({std::move(candidate), std::move(*seen)});
  }
  return verdict;
}

ClientArchiveShelf::Verdict ClientArchiveShelf::judge_or_load(Work work, const fs::path& path, const Opener& opener) {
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
  if (work == Work::judge) return verdict;
  // Loaded whatever it claims now: a file that claims more than when it was
  // judged has changed since, and the call leaves it out for the next to weigh.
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
