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

ClientArchiveShelf::Reads ClientArchiveShelf::set_reads(Reads reads) {
  auto state = state_.lock();
  Reads replaced = *state->reads;
  state->reads = std::make_shared<const Reads>(std::move(reads));
  return replaced;
}

ClientArchiveShelf& client_archive_shelf() {
  static ClientArchiveShelf& shelf = *new ClientArchiveShelf;
  return shelf;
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

namespace {

// A folder's path in its normal form: "X", "X/" and "X/./" are one folder.
fs::path normal_folder(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

std::size_t ClientArchiveShelf::lane_kind(Work work) { return static_cast<std::size_t>(work); }

ClientArchiveShelf::Call::Call(ClientArchiveShelf& shelf, fs::path client_folder, Log log, Clock& clock,
                               RunBlocking run_blocking)
    : shelf_(shelf), client_folder_(std::move(client_folder)), listing_lane_(normal_folder(client_folder_).string()),
      lane_(listing_lane_), log_(std::move(log)), clock_(clock), run_blocking_(std::move(run_blocking)),
      start_(clock.steady_now()), deadline_(start_ + kArchiveAnswerWait) {
  auto state = shelf_.state_.lock();
  state->last_use = start_;
  generation_ = state->generation;
}

ClientArchiveShelf::Listing ClientArchiveShelf::Call::listing() { return shelf_.list_and_stamp(*this); }

const std::vector<SharedMpqArchive>& ClientArchiveShelf::Call::archives() {
  if (!archives_) archives_ = shelf_.take(*this).archives;
  return *archives_;
}

ClientArchiveShelf::Taken ClientArchiveShelf::open(const fs::path& client_folder, const Log& log, Clock& clock,
                                                   const RunBlocking& run_blocking) {
  Call call(*this, client_folder, log, clock, run_blocking);
  Taken taken{.archives = call.archives()};
  taken.all_answered = call.all_answered();
  return taken;
}

ClientArchiveShelf::Listing ClientArchiveShelf::listing(const fs::path& client_folder, const Log& log, Clock& clock,
                                                        const RunBlocking& run_blocking) {
  Call call(*this, client_folder, log, clock, run_blocking);
  return call.listing();
}

namespace {

std::string unanswered(const fs::path& path) {
  return "Archive left out, it did not answer within " + std::to_string(kArchiveAnswerWait.count()) +
         " s: " + path.string();
}

}  // namespace

// The listing on the folder's lane for listings, within the call's wait.
std::optional<std::vector<ArchiveCandidate>> ClientArchiveShelf::list_folder(Call& call) {
  const Shared listed_work =
      share({.work = Work::list, .file = {.path = call.listing_lane_}}, call.listing_lane_, 0, true, call.generation_,
            call.run_blocking_, [folder = call.client_folder_, normal = fs::path(call.listing_lane_)](const Reads& reads) {
              return list(folder, normal, reads);
            });
  std::optional<Verdict> listed =
      wait_for(*listed_work.pending, call.deadline_, call.clock_,
               "Archives left out, their folder did not answer within " + std::to_string(kArchiveAnswerWait.count()) +
                   " s: " + (call.client_folder_ / "Data").string(),
               call.log_);
  if (!listed) {
    call.all_answered_ = false;
    return std::nullopt;
  }
  call.lane_ = listed->canonical;
  return std::move(listed->listing);
}

// Each file's stamp on the folder's lane for metadata, in the order given.
std::vector<std::shared_ptr<ClientArchiveShelf::Pending>> ClientArchiveShelf::start_stamps(
    Call& call, const std::vector<ArchiveCandidate>& files, const std::vector<std::size_t>& order) {
  std::vector<std::shared_ptr<Pending>> stamping(files.size());
  for (std::size_t i : order)
    stamping[i] = share({.work = Work::stamp, .file = {.path = files[i].path.string()}}, call.lane_, 0, true,
                        call.generation_, call.run_blocking_, [path = files[i].path](const Reads& reads) {
                          Verdict verdict;
                          if (auto seen = reads.stamp(path)) verdict.stamp = std::move(*seen);
                          return verdict;
                        })
                      .pending;
  return stamping;
}

ClientArchiveShelf::Listing ClientArchiveShelf::list_and_stamp(Call& call) {
  Listing listing;
  const std::optional<std::vector<ArchiveCandidate>> files = list_folder(call);
  listing.listed = files.has_value();
  listing.whole = listing.listed;
  if (!files) return listing;
  std::vector<std::size_t> order(files->size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::vector<std::shared_ptr<Pending>> stamping = start_stamps(call, *files, order);
  for (std::size_t i = 0; i < files->size(); ++i) {
    const std::optional<Verdict> stamped =
        wait_for(*stamping[i], call.deadline_, call.clock_, unanswered((*files)[i].path), call.log_);
    if (!stamped) call.all_answered_ = false;
    if (stamped && stamped->stamp)
      listing.files.push_back({(*files)[i], *stamped->stamp});
    else
      listing.whole = false;
  }
  return listing;
}

ClientArchiveShelf::Taken ClientArchiveShelf::take(Call& call) {
  Clock& clock = call.clock_;
  const Log& log = call.log_;
  const std::uint64_t generation = call.generation_;
  const fs::path& client_folder = call.client_folder_;
  Taken taken;
  const std::optional<std::vector<ArchiveCandidate>> candidates = list_folder(call);
  if (!candidates) {
    tell_untold(log);
    return taken;
  }
  std::vector<Listed> files;
  files.reserve(candidates->size());
  for (const ArchiveCandidate& candidate : *candidates) files.push_back({candidate, {}});
  std::vector<ArchiveRank> ranks;
  ranks.reserve(files.size());
  for (const Listed& file : files) ranks.push_back(archive_rank(file.candidate));
  // Judged rank by rank, the base archives first, each rank in search order;
  // the answer keeps the search order.
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return ranks[i]; });
  const std::vector<std::shared_ptr<Pending>> stamping = start_stamps(call, *candidates, order);

  std::vector<Claimed> claimed;
  struct Judging {
    std::size_t index = 0;
    std::shared_ptr<Pending> pending;
  };
  std::vector<Judging> judging;
  std::vector<std::size_t> not_judged;
  std::size_t judged = 0;
  // Each file judged once its stamp is in, in that order: a stamp that does
  // not answer costs its own file, and the files after it are judged once
  // the call's wait has run out, within its late wait.
  for (std::size_t i : order) {
    const std::optional<Verdict> stamped =
        wait_for(*stamping[i], call.deadline_, clock, unanswered(files[i].candidate.path), log);
    if (!stamped) call.all_answered_ = false;
    if (!stamped || !stamped->stamp) continue;
    files[i].seen = *stamped->stamp;
    const ArchiveStamp& seen = files[i].seen;
    if (clock.steady_now() >= call.deadline_) call.late_ = true;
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
    const Shared shared = share({.work = Work::judge, .file = seen}, call.lane_, 0, judged < kMaxFilesJudgedPerCall,
                                generation, call.run_blocking_, [this, path = files[i].candidate.path](const Reads& reads) {
                                  return judge_or_load(Work::judge, path, reads.open);
                                });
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
      const Shared shared = share({.work = Work::load, .file = claim.seen}, call.lane_, claim.entries, true, generation,
                                  call.run_blocking_, [this, path = files[claim.index].candidate.path](const Reads& reads) {
                                    return judge_or_load(Work::load, path, reads.open);
                                  });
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
        if (work.pending->overdue && !work.pending->verdict) call.all_answered_ = false;
        return work.pending->verdict || work.pending->overdue;
      });
    }
    for (const auto& [i, verdict] : arrived)
      if (verdict.claim) claimed.push_back({i, files[i].seen, *verdict.claim, std::nullopt});
    std::array<std::size_t, 3> out{};
    for (const Judging& work : judging) ++out[static_cast<std::size_t>(ranks[work.index])];
    start_loads(admit(claimed, ranks, out));
    if (judging.empty()) break;
    const Time deadline = call.wait_until();

    std::unique_lock lock(progress_mutex_);
    const bool settled = std::ranges::any_of(judging, [](const Judging& work) {
      return work.pending->verdict || work.pending->overdue;
    });
    if (settled) continue;
    const Time now = clock.steady_now();
    if (now < deadline) {
      sleep_for_progress(lock, deadline - now);
      continue;
    }
    for (const Judging& work : judging) work.pending->overdue = true;
    wake_sleepers();
    lock.unlock();
    progress_.notify_all();  // other calls that wait for the same files stop too
    for (const Judging& work : judging) {
      const std::string line = unanswered(files[work.index].candidate.path);
      tell_once(log, line, line);
    }
    call.all_answered_ = false;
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
      const std::optional<Verdict> verdict = wait_for(*load->second, call.wait_until(), clock, unanswered(path), log);
      if (verdict) claim.archive = verdict->archive;
      else call.all_answered_ = false;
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
  taken.all_answered = call.all_answered();
  // Archives taken past the wait (behind a file that did not answer): their stored files get the late wait.
  if (clock.steady_now() >= call.deadline_) call.late_ = true;
  return taken;
}

ClientArchiveShelf::Shared ClientArchiveShelf::share(const WorkKey& key, const std::string& lane,
                                                     std::uint64_t load_up_to, bool may_start, std::uint64_t generation,
                                                     const RunBlocking& run_blocking,
                                                     std::function<Verdict(const Reads&)> work) {
  Shared shared;
  std::shared_ptr<const Reads> reads;
  {
    auto state = state_.lock();
    if (key.work == Work::load)
      if (auto found = state->kept.find(key.file); found != state->kept.end())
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
      if (key.work == Work::load && verdict.archive && table_entries(**verdict.archive) <= load_up_to &&
          state->generation == generation)
        kept_now = state->kept.emplace(key.file, *verdict.archive).second;
      if (auto found = state->pending.find(key); found != state->pending.end() && found->second == pending)
        state->pending.erase(found);
      std::ranges::move(verdict.lines, std::back_inserter(state->untold));
      verdict.lines.clear();
    }
    if (kept_now) told_kept();
    {
      std::lock_guard lock(progress_mutex_);
      pending->verdict = std::move(verdict);
      wake_sleepers();
    }
    progress_.notify_all();
  };
  try {
    run_in_lane(lane, key.work,
                [reads, finish, work = std::move(work)] {
                  finish(guarded("archive read", Verdict{}, [&] { return work(*reads); }));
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
  const std::size_t kind = lane_kind(work);
  {
    auto state = state_.lock();
    Lane& lane = state->lanes[folder];
    if (lane.running[kind] >= kFolderThreadsPerWork || state->busy >= kArchiveBlockingThreads) {
      // Its turn comes when a thread of the folder's, or of any folder's, ends its work.
      if (lane.running[kind] < kFolderThreadsPerWork) state->starved.emplace_back(folder, kind);
      lane.waiting[kind].push_back(std::move(job));
      return;
    }
    ++lane.running[kind];
    ++state->busy;
  }
  // The thread goes on with the folder's work of the same kind that waits
  // for one, then with another folder's that waits for a thread.
  auto run = [this, folder = std::string(folder), kind = std::size_t{kind}, job = std::move(job)]() mutable {
    for (;;) {
      job();
      job = nullptr;  // its captures go before the lock is taken
      auto state = state_.lock();
      job = next_job(*state, folder, kind);
      if (!job) return;
    }
  };
  try {
    run_blocking(std::move(run));
  } catch (...) {
    auto state = state_.lock();
    --state->lanes[folder].running[kind];
    --state->busy;
    throw;
  }
}

std::function<void()> ClientArchiveShelf::next_job(State& state, std::string& folder, std::size_t& kind) {
  auto take_waiting = [&](Lane& lane) {
    std::function<void()> job = std::move(lane.waiting[kind].front());
    lane.waiting[kind].pop_front();
    return job;
  };
  Lane& lane = state.lanes[folder];
  if (!lane.waiting[kind].empty()) return take_waiting(lane);
  --lane.running[kind];
  if (std::ranges::all_of(lane.running, [](std::size_t n) { return n == 0; }) &&
      std::ranges::all_of(lane.waiting, [](const auto& jobs) { return jobs.empty(); }))
    state.lanes.erase(folder);
  while (!state.starved.empty()) {
    auto [starved_folder, starved_kind] = std::move(state.starved.front());
    state.starved.pop_front();
    auto found = state.lanes.find(starved_folder);
    if (found == state.lanes.end() || found->second.waiting[starved_kind].empty() ||
        found->second.running[starved_kind] >= kFolderThreadsPerWork)
      continue;  // its work found a thread of its own meanwhile
    folder = std::move(starved_folder);
    kind = starved_kind;
    ++found->second.running[kind];
    return take_waiting(found->second);
  }
  --state.busy;
  return nullptr;
}

bool ClientArchiveShelf::reads_overdue(const ArchiveStamp& file) {
  std::vector<std::shared_ptr<Pending>> reads;
  {
    auto state = state_.lock();
    for (auto it = state->pending.lower_bound({.work = Work::read, .file = file});
         it != state->pending.end() && it->first.work == Work::read && it->first.file == file; ++it)
      reads.push_back(it->second);
  }
  std::lock_guard lock(progress_mutex_);
  return std::ranges::any_of(reads, [](const auto& pending) { return pending->overdue && !pending->verdict; });
}

std::optional<std::vector<ClientArchiveShelf::Stored>> ClientArchiveShelf::Call::read_stored(
    const SharedMpqArchive& archive, std::vector<StoredEntry> entries) {
  const std::string line = "Archive's files left out, it did not answer within " +
                           std::to_string(kArchiveAnswerWait.count()) + " s: " + archive->stamp.path;
  std::optional<Verdict> verdict;
  // Past the wait, nothing more is read; a file one of whose reads waits in vain is passed over.
  const Time now = clock_.steady_now();
  const Time until = wait_until();
  if (now < until && !shelf_.reads_overdue(archive->stamp)) {
    WorkKey key{.work = Work::read, .file = archive->stamp};
    for (const StoredEntry& entry : entries) key.blocks.push_back(entry.block);
    const Shared shared = shelf_.share(key, lane_, 0, true, generation_, run_blocking_,
                                       [archive, entries = std::move(entries)](const Reads& reads) mutable {
                                         // Let go of the archive before the verdict is told: the
                                         // calls may close it as soon as they answer.
                                         const SharedMpqArchive held = std::move(archive);
                                         auto stored = std::make_shared<std::vector<Stored>>();
                                         stored->reserve(entries.size());
                                         for (const StoredEntry& entry : entries)
                                           stored->push_back(reads.read(*held, entry.block, entry.name, entry.max_size));
                                         return Verdict{.stored = std::move(stored)};
                                       });
    verdict = shelf_.wait_for(*shared.pending, until, clock_, line, log_);
  }
  if (!verdict || !verdict->stored) {
    all_answered_ = false;
    return std::nullopt;
  }
  return *verdict->stored;
}

std::optional<ClientArchiveShelf::Stored> ClientArchiveShelf::Call::read_stored(const SharedMpqArchive& archive,
                                                                                StoredEntry entry) {
  std::vector<StoredEntry> entries;
  entries.push_back(std::move(entry));
  std::optional<std::vector<Stored>> stored = read_stored(archive, std::move(entries));
  if (!stored) return std::nullopt;
  return std::move(stored->front());
}

std::optional<ClientArchiveShelf::Verdict> ClientArchiveShelf::wait_for(Pending& pending, Time deadline, Clock& clock,
                                                                        const std::string& line, const Log& log) {
  std::unique_lock lock(progress_mutex_);
  while (!pending.verdict) {
    if (pending.overdue) return std::nullopt;  // another call waited for it in vain
    const Time now = clock.steady_now();
    if (now >= deadline) {
      pending.overdue = true;
      wake_sleepers();
      lock.unlock();
      progress_.notify_all();
      tell_once(log, line, line);
      return std::nullopt;
    }
    sleep_for_progress(lock, deadline - now);
  }
  return *pending.verdict;
}

void ClientArchiveShelf::sleep_for_progress(std::unique_lock<std::mutex>& lock,
                                            std::chrono::steady_clock::duration left) {
  // The clock may be another than the system's: it is looked at again now and then.
  const std::uint64_t woken = sleepers_woken_;
  ++asleep_;
  progress_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kWaitSlice, left));
  if (sleepers_woken_ == woken) --asleep_;  // else counted awake already
}

void ClientArchiveShelf::wake_sleepers() {
  asleep_ = 0;
  ++sleepers_woken_;
}

ClientArchiveShelf::Verdict ClientArchiveShelf::list(const fs::path& client_folder, const fs::path& normal,
                                                     const Reads& reads) {
  Verdict verdict;
  std::error_code error;
  const fs::path canonical = fs::canonical(client_folder, error);
  verdict.canonical = error ? normal.string() : canonical.string();
  verdict.listing = reads.list(client_folder);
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
