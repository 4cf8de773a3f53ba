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

// Whether an entry may be what the caller looks for, by the type the listing
// gave: one of that type, a link, or one whose type the listing did not tell.
// No entry is looked at here: the file's metadata is read by a piece of work
// of its own, so one that does not answer costs that file alone.
bool may_be(const FolderEntry& entry, ListedType type) {
  return entry.type == type || entry.type == ListedType::link || entry.type == ListedType::unknown;
}

void collect_mpq_entries(const std::vector<FolderEntry>& entries, const fs::path& folder, bool is_locale,
                         std::vector<ArchiveCandidate>& list) {
  for (const FolderEntry& entry : entries) {
    const std::string name = ascii_lower(utf8_lossy(entry.name));
    if (!name.ends_with(".mpq") || !may_be(entry, ListedType::file)) continue;
    std::string stem = name;
    while (stem.ends_with(".mpq")) stem.resize(stem.size() - 4);
    const bool is_patch = name.size() >= 5 && name.starts_with("patch");
    list.push_back({std::move(stem), is_patch, is_locale, folder / entry.name});
  }
}

}  // namespace

void collect_mpq_files(const fs::path& folder, bool is_locale, std::vector<ArchiveCandidate>& list) {
  collect_mpq_entries(folder_entries(folder), folder, is_locale, list);
}

fs::path client_data_folder(const fs::path& client_folder) {
  return client_path(client_folder, "Data", EntryKind::folder);
}

DataListing list_data_folder(const fs::path& data, const std::vector<FolderEntry>& entries) {
  DataListing listing;
  collect_mpq_entries(entries, data, false, listing.archives);
  for (const FolderEntry& entry : entries)
    if (is_four_letter_name(entry.name) && may_be(entry, ListedType::folder)) listing.locale_folders.push_back(data / entry.name);
  return listing;
}

void sort_in_search_order(std::vector<ArchiveCandidate>& candidates) {
  std::ranges::stable_sort(candidates, [](const ArchiveCandidate& a, const ArchiveCandidate& b) {
    if (a.is_patch != b.is_patch) return a.is_patch;
    if (a.is_locale != b.is_locale) return a.is_locale;
    return a.stem > b.stem;
  });
}

std::vector<ArchiveCandidate> client_archive_candidates(const fs::path& client_folder) {
  const fs::path data = client_data_folder(client_folder);
  DataListing listing = list_data_folder(data, folder_entries(data));
  for (const fs::path& locale : listing.locale_folders) collect_mpq_files(locale, true, listing.archives);
  sort_in_search_order(listing.archives);
  return std::move(listing.archives);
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

std::size_t ClientArchiveShelf::lane_kind(Work work) {
  return static_cast<std::size_t>(work == Work::resolve ? Work::list : work);
}

ClientArchiveShelf::Call::Call(ClientArchiveShelf& shelf, fs::path client_folder, Log log, Clock& clock,
                               RunBlocking run_blocking, bool in_use)
    : shelf_(shelf), client_folder_(std::move(client_folder)), named_lane_(normal_folder(client_folder_).string()),
      lane_(named_lane_), log_(std::move(log)), clock_(clock), run_blocking_(std::move(run_blocking)),
      start_(clock.steady_now()), deadline_(start_ + kArchiveAnswerWait) {
  auto state = shelf_.state_.lock();
  state->last_use = start_;
  generation_ = state->generation;
  number_ = ++state->calls;
  if (in_use) state->in_use = {.call = number_, .named = named_lane_, .canonical = {}};
}

ClientArchiveShelf::Listing ClientArchiveShelf::Call::listing() { return shelf_.list_and_stamp(*this); }

const std::vector<SharedMpqArchive>& ClientArchiveShelf::Call::archives() {
  if (!archives_) {
    Taken taken = shelf_.take(*this);
    archives_ = std::move(taken.archives);
    settled_ = std::move(taken.settled);
  }
  return *archives_;
}

ClientArchiveShelf::Taken ClientArchiveShelf::open(const fs::path& client_folder, const Log& log, Clock& clock,
                                                   const RunBlocking& run_blocking, bool in_use) {
  Call call(*this, client_folder, log, clock, run_blocking, in_use);
  Taken taken{.archives = call.archives(), .settled = call.settled_};
  taken.all_answered = call.all_answered();
  return taken;
}

ClientArchiveShelf::Listing ClientArchiveShelf::listing(const fs::path& client_folder, const Log& log, Clock& clock,
                                                        const RunBlocking& run_blocking, bool in_use) {
  Call call(*this, client_folder, log, clock, run_blocking, in_use);
  return call.listing();
}

namespace {

std::string late(const fs::path& path) {
  return " did not answer within " + std::to_string(kArchiveAnswerWait.count()) + " s: " + path.string();
}

std::string unanswered(const fs::path& path) { return "Archive left out, it" + late(path); }

}  // namespace

std::optional<ClientArchiveShelf::Verdict> ClientArchiveShelf::wait_or_last(Call& call, const WorkKey& key,
                                                                            Pending& pending,
                                                                            const std::string& left_out,
                                                                            const std::string& as_before) {
  std::optional<Verdict> last;
  if (std::optional<LastAnswer> found = last_answers_.find(key); found && found->generation == call.generation_)
    last = std::move(found->verdict);
  std::optional<Verdict> fresh = wait_for(pending, call.deadline_, call.clock_, last ? as_before : left_out, call.log_);
  return fresh ? fresh : last;
}

// A listing's verdict within the call's wait, else the folder as it was last listed.
std::optional<ClientArchiveShelf::Verdict> ClientArchiveShelf::wait_for_folder(Call& call, const WorkKey& key,
                                                                               const Shared& work,
                                                                               const fs::path& folder) {
  std::optional<Verdict> verdict = wait_or_last(call, key, *work.pending, "Archives left out, their folder" + late(folder),
                                                "Archives served as their folder was last listed, it" + late(folder));
  if (!verdict) {
    call.all_answered_ = false;
    call.folders_answered_ = false;
  }
  return verdict;
}

// The folder's canonical path on the lane of the name the call gives, then
// Data's listing and each locale folder's, each a piece of work of its own
// on the lane of the canonical path (links to one folder share its lanes),
// within the call's wait. A locale folder that does not answer costs its
// own archives; the listings look at no entry.
std::optional<std::vector<ArchiveCandidate>> ClientArchiveShelf::list_folder(Call& call) {
  const WorkKey resolve_key{.work = Work::resolve, .file = {.path = call.named_lane_}};
  const Shared resolving =
      share(resolve_key, call.named_lane_, 0, true, call.generation_,
            call.run_blocking_, [folder = call.client_folder_, named = call.named_lane_](const Reads&) {
              std::error_code error;
              const fs::path canonical = fs::canonical(folder, error);
              return Verdict{.canonical = error ? named : canonical.string()};
            });
  const std::optional<Verdict> resolved = wait_for_folder(call, resolve_key, resolving, call.client_folder_);
  if (!resolved) return std::nullopt;
  call.lane_ = resolved->canonical;
  {
    auto state = state_.lock();
    if (state->in_use.call == call.number_) state->in_use.canonical = call.lane_;
  }
  const fs::path folder = call.lane_;
  const WorkKey data_key{.work = Work::list, .file = {.path = call.lane_}};
  const Shared data_work = share(data_key, call.lane_, 0, true, call.generation_, call.run_blocking_,
                                 [folder](const Reads& reads) { return list_data(folder, reads); });
  std::optional<Verdict> data = wait_for_folder(call, data_key, data_work, folder / "Data");
  if (!data) return std::nullopt;
  std::vector<ArchiveCandidate> candidates = std::move(data->listing);
  std::vector<std::pair<WorkKey, Shared>> locale_work;
  for (const fs::path& locale : data->locale_folders) {
    WorkKey key{.work = Work::list, .file = {.path = locale.string()}};
    Shared work = share(key, call.lane_, 0, true, call.generation_, call.run_blocking_, [locale](const Reads& reads) {
      Verdict verdict;
      collect_mpq_entries(reads.list(locale), locale, true, verdict.listing);
      return verdict;
    });
    locale_work.emplace_back(std::move(key), std::move(work));
  }
  for (std::size_t l = 0; l < locale_work.size(); ++l)
    if (std::optional<Verdict> listed =
            wait_for_folder(call, locale_work[l].first, locale_work[l].second, data->locale_folders[l]))
      std::ranges::move(listed->listing, std::back_inserter(candidates));
  sort_in_search_order(candidates);
  return candidates;
}

// Each file's stamp on the folder's lane for metadata, in the order given.
std::vector<std::shared_ptr<ClientArchiveShelf::Pending>> ClientArchiveShelf::start_stamps(
    Call& call, const std::vector<ArchiveCandidate>& files, const std::vector<std::size_t>& order) {
  std::vector<std::shared_ptr<Pending>> stamping(files.size());
  for (std::size_t i : order)
    stamping[i] = share(stamp_key(files[i]), call.lane_, 0, true,
                        call.generation_, call.run_blocking_, [path = files[i].path](const Reads& reads) {
                          Verdict verdict;
                          if (auto seen = reads.stamp(path)) verdict.stamp = std::move(*seen);
                          else verdict.stamp_error = seen.error();
                          return verdict;
                        })
                      .pending;
  return stamping;
}

ClientArchiveShelf::WorkKey ClientArchiveShelf::stamp_key(const ArchiveCandidate& file) {
  return {.work = Work::stamp, .file = {.path = file.path.string()}};
}

std::optional<ClientArchiveShelf::Verdict> ClientArchiveShelf::wait_for_stamp(Call& call, const ArchiveCandidate& file,
                                                                              Pending& stamping) {
  return wait_or_last(call, stamp_key(file), stamping, unanswered(file.path),
                      "Archive served as its metadata last answered, it" + late(file.path));
}

ClientArchiveShelf::Listing ClientArchiveShelf::list_and_stamp(Call& call) {
  Listing listing;
  const std::optional<std::vector<ArchiveCandidate>> files = list_folder(call);
  listing.listed = files.has_value();
  listing.whole = listing.listed && call.folders_answered_;
  if (!files) return listing;
  std::vector<std::size_t> order(files->size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::vector<std::shared_ptr<Pending>> stamping = start_stamps(call, *files, order);
  for (std::size_t i = 0; i < files->size(); ++i) {
    const std::optional<Verdict> stamped = wait_for_stamp(call, (*files)[i], *stamping[i]);
    if (!stamped) call.all_answered_ = false;
    if (stamped && stamped->stamp)
      listing.files.push_back({(*files)[i], *stamped->stamp});
    else if (!stamped || stamped->stamp_error != kNoRegularFile)  // no regular file there: not one of the archives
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
  // The first file in search order that did not answer in time: the
  // archives after it are not settled (it may hold a file in their place).
  // A locale folder that did not answer may hold the first of all.
  std::size_t first_unanswered = call.folders_answered_ ? files.size() : 0;
  std::set<std::string> unanswered_paths;
  auto unanswered_at = [&](std::size_t i) {
    call.all_answered_ = false;
    first_unanswered = std::min(first_unanswered, i);
    unanswered_paths.insert(files[i].candidate.path.string());
  };
  // Each file judged once its stamp is in, in that order: a stamp that does
  // not answer costs its own file, and what comes after it (the files after
  // it judged, every file's tables loaded, the last file's too) starts once
  // the call's wait has run out, within its late wait.
  for (std::size_t i : order) {
    const std::optional<Verdict> stamped = wait_for_stamp(call, files[i].candidate, *stamping[i]);
    if (clock.steady_now() >= call.deadline_) call.late_ = true;
    if (!stamped) unanswered_at(i);
    if (!stamped || !stamped->stamp) continue;
    files[i].seen = *stamped->stamp;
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
        if (work.pending->overdue && !work.pending->verdict) unanswered_at(work.index);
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
    for (const Judging& work : judging) {
      work.pending->overdue = true;
      work.pending->overdue_since = now;
    }
    wake_sleepers();
    lock.unlock();
    progress_.notify_all();  // other calls that wait for the same files stop too
    for (const Judging& work : judging) {
      const std::string line = unanswered(files[work.index].candidate.path);
      tell_once(log, line, line);
      unanswered_at(work.index);
    }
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
      else unanswered_at(claim.index);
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
    // ends; those of files that did not answer this call stay, as work left
    // behind kept them. A call that began before the shelf let go keeps nothing.
    auto state = state_.lock();
    for (const auto& [stamp, archive] : state->kept)
      if (unanswered_paths.contains(stamp.path)) kept.emplace(stamp, archive);
    if (state->generation == generation) std::swap(state->kept, kept);
    keeps = !state->kept.empty();
  }
  if (keeps) told_kept();
  std::ranges::sort(in_order, {}, &std::pair<std::size_t, SharedMpqArchive>::first);
  taken.archives.reserve(in_order.size());
  for (auto& [index, archive] : in_order) {
    taken.archives.push_back(std::move(archive));
    taken.settled.push_back(index < first_unanswered);
  }
  taken.all_answered = call.all_answered();
  // Archives taken past the wait (behind a file that did not answer): their stored files get the late wait.
  if (clock.steady_now() >= call.deadline_) call.late_ = true;
  return taken;
}

ClientArchiveShelf::Shared ClientArchiveShelf::share(const WorkKey& key, const std::string& lane,
                                                     std::uint64_t load_up_to, bool may_start, std::uint64_t generation,
                                                     const RunBlocking& run_blocking,
                                                     std::function<Verdict(const Reads&)> work, bool handed_over) {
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
    if (key.work == Work::read)
      for (std::size_t place = 0; place < key.blocks.size(); ++place)
        state->reading.insert_or_assign({key.file, key.blocks[place]}, Reading{shared.pending, place});
    reads = state->reads;
    shared.started = true;
  }
  // Published under the lock, then handed to every call that waits for it,
  // also when the work failed or threw (a waiter is never left behind).
  auto finish = [this, pending = shared.pending, key, generation, load_up_to](Verdict verdict) {
    if (key.work == Work::resolve || key.work == Work::list || key.work == Work::stamp)
      last_answers_.remember(key, {.verdict = verdict, .generation = generation});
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
    const std::shared_ptr<const std::vector<Stored>> stored = verdict.stored;
    bool late = false;  // every call that waited for it gave up
    {
      std::lock_guard lock(progress_mutex_);
      late = pending->overdue;
      pending->verdict = std::move(verdict);
      wake_sleepers();
    }
    progress_.notify_all();
    if (key.work != Work::read) return;
    auto state = state_.lock();
    if (late && stored && state->generation == generation) keep_late(*state, key, *stored);
    for (std::uint32_t block : key.blocks)
      if (auto found = state->reading.find({key.file, block}); found != state->reading.end() && found->second.pending == pending)
        state->reading.erase(found);
  };
  try {
    run_in_lane(lane, key.work,
                [reads, finish, work = std::move(work)] {
                  finish(guarded("archive read", Verdict{}, [&] { return work(*reads); }));
                },
                run_blocking, handed_over);
  } catch (...) {
    finish({});
    throw;
  }
  return shared;
}

bool ClientArchiveShelf::in_use(const State& state, const std::string& folder) {
  return folder == state.in_use.named || (!state.in_use.canonical.empty() && folder == state.in_use.canonical);
}

std::size_t ClientArchiveShelf::busy(const State& state) {
  auto threads_of = [&](const std::string& folder) -> std::size_t {
    const auto lane = state.lanes.find(folder);
    return lane == state.lanes.end() ? 0 : std::reduce(lane->second.running.begin(), lane->second.running.end());
  };
  std::size_t in_use_threads = threads_of(state.in_use.named);
  if (!state.in_use.canonical.empty() && state.in_use.canonical != state.in_use.named)
    in_use_threads += threads_of(state.in_use.canonical);
  return state.threads - std::min(state.threads, in_use_threads);
}

bool ClientArchiveShelf::has_room(const State& state, const std::string& folder, std::size_t kind) {
  const auto lane = state.lanes.find(folder);
  if (lane != state.lanes.end() && lane->second.running[kind] >= kFolderThreadsPerWork) return false;
  // The folder in use takes its threads whatever other folders hold.
  return in_use(state, folder) || busy(state) < kArchiveBlockingThreads;
}

void ClientArchiveShelf::run_in_lane(const std::string& folder, Work work, std::function<void()> job,
                                     const RunBlocking& run_blocking, bool handed_over) {
  const std::size_t kind = lane_kind(work);
  {
    auto state = state_.lock();
    const bool room = has_room(*state, folder, kind);
    Lane& lane = state->lanes[folder];
    if (!room) {
      // Its turn comes when a thread of the folder's, or of any folder's, ends its work.
      if (lane.running[kind] < kFolderThreadsPerWork) state->starved.emplace_back(folder, kind);
      (handed_over ? lane.later : lane.waiting)[kind].push_back(std::move(job));
      return;
    }
    ++lane.running[kind];
    ++state->threads;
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
    --state->threads;
    throw;
  }
}

std::function<void()> ClientArchiveShelf::next_job(State& state, std::string& folder, std::size_t& kind) {
  // The work a call waits for first, then the work handed over past a call's wait.
  auto take_waiting = [&](Lane& lane) {
    auto& jobs = lane.waiting[kind].empty() ? lane.later[kind] : lane.waiting[kind];
    std::function<void()> job = std::move(jobs.front());
    jobs.pop_front();
    return job;
  };
  auto has_waiting = [](const Lane& lane, std::size_t of) { return !lane.waiting[of].empty() || !lane.later[of].empty(); };
  Lane& lane = state.lanes[folder];
  if (has_waiting(lane, kind)) return take_waiting(lane);
  --lane.running[kind];
  --state.threads;
  bool idle = true;
  for (std::size_t of = 0; of < kFolderWorkKinds; ++of) idle = idle && lane.running[of] == 0 && !has_waiting(lane, of);
  if (idle) state.lanes.erase(folder);
  for (auto it = state.starved.begin(); it != state.starved.end();) {
    auto found = state.lanes.find(it->first);
    if (found == state.lanes.end() || !has_waiting(found->second, it->second) ||
        found->second.running[it->second] >= kFolderThreadsPerWork) {
      it = state.starved.erase(it);  // its work found a thread of its own meanwhile
      continue;
    }
    if (!has_room(state, it->first, it->second)) {
      ++it;  // a folder beyond the threads all folders may hold waits on
      continue;
    }
    folder = std::move(it->first);
    kind = it->second;
    state.starved.erase(it);
    ++found->second.running[kind];
    ++state.threads;
    return take_waiting(found->second);
  }
  return nullptr;
}

void ClientArchiveShelf::keep_late(State& state, const WorkKey& key, const std::vector<Stored>& stored) {
  auto bytes_of = [](const Stored& file) -> std::uint64_t { return file && *file ? (*file)->size() : 0; };
  for (std::size_t place = 0; place < key.blocks.size() && place < stored.size(); ++place) {
    const std::uint64_t bytes = bytes_of(stored[place]);
    const StoredKey at{key.file, key.blocks[place]};
    if (bytes > kLateStoredBytesKept || !state.late.emplace(at, std::make_shared<const Stored>(stored[place])).second)
      continue;
    state.late_order.push_back(at);
    state.late_bytes += bytes;
    while (state.late_bytes > kLateStoredBytesKept) {  // the oldest give way
      const auto oldest = state.late.find(state.late_order.front());
      state.late_bytes -= bytes_of(*oldest->second);
      state.late.erase(oldest);
      state.late_order.pop_front();
    }
  }
}

bool ClientArchiveShelf::reads_overdue(const ArchiveStamp& file, Time now) {
  std::vector<std::shared_ptr<Pending>> reads;
  {
    auto state = state_.lock();
    for (auto it = state->pending.lower_bound({.work = Work::read, .file = file});
         it != state->pending.end() && it->first.work == Work::read && it->first.file == file; ++it)
      reads.push_back(it->second);
  }
  std::lock_guard lock(progress_mutex_);
  return std::ranges::any_of(reads, [&](const auto& pending) {
    return pending->overdue && !pending->verdict && now - pending->overdue_since >= kArchiveAnswerWait;
  });
}

std::vector<std::vector<std::optional<ClientArchiveShelf::Stored>>> ClientArchiveShelf::Call::read_stored(
    std::vector<StoredRequest> requests) {
  std::vector<std::vector<std::optional<Stored>>> answers(requests.size());
  // Each entry's read: what reads left behind brought, a read running
  // already, or one started now; all started before any is waited for.
  struct Awaited {
    std::size_t request = 0;
    std::size_t entry = 0;
    Reading reading;
  };
  std::vector<Awaited> awaited;
  const Time now = clock_.steady_now();
  // Past its wait, the call hands its reads over behind those a call waits for.
  const bool handed_over = now >= wait_until();
  for (std::size_t r = 0; r < requests.size(); ++r) {
    const SharedMpqArchive& archive = requests[r].archive;
    std::vector<StoredEntry>& entries = requests[r].entries;
    answers[r].resize(entries.size());
    std::vector<std::size_t> unread;
    {
      auto state = shelf_.state_.lock();
      for (std::size_t e = 0; e < entries.size(); ++e) {
        const StoredKey at{archive->stamp, entries[e].block};
        if (auto late = state->late.find(at); late != state->late.end())
          answers[r][e] = *late->second;
        else if (auto running = state->reading.find(at); running != state->reading.end())
          awaited.push_back({r, e, running->second});
        else
          unread.push_back(e);
      }
    }
    if (unread.empty() || shelf_.reads_overdue(archive->stamp, now)) continue;
    WorkKey key{.work = Work::read, .file = archive->stamp};
    std::vector<StoredEntry> to_read;
    for (std::size_t e : unread) {
      key.blocks.push_back(entries[e].block);
      to_read.push_back(std::move(entries[e]));
    }
    const Shared shared = shelf_.share(key, lane_, 0, true, generation_, run_blocking_,
                                       [archive, to_read = std::move(to_read)](const Reads& reads) mutable {
                                         // Let go of the archive before the verdict is told: the
                                         // calls may close it as soon as they answer.
                                         const SharedMpqArchive held = std::move(archive);
                                         auto stored = std::make_shared<std::vector<Stored>>();
                                         stored->reserve(to_read.size());
                                         for (const StoredEntry& entry : to_read)
                                           stored->push_back(reads.read(*held, entry.block, entry.name, entry.max_size));
                                         return Verdict{.stored = std::move(stored)};
                                       },
                                       handed_over);
    for (std::size_t place = 0; place < unread.size(); ++place)
      awaited.push_back({r, unread[place], Reading{shared.pending, place}});
  }
  // Past the call's wait the reads are handed over and not waited for: what they bring is kept for later calls.
  const Time until = wait_until();
  for (const Awaited& read : awaited) {
    const std::string line = "Archive's files left out, it did not answer within " +
                             std::to_string(kArchiveAnswerWait.count()) + " s: " + requests[read.request].archive->stamp.path;
    const std::optional<Verdict> verdict =
        shelf_.wait_for(*read.reading.pending, until, clock_, line, log_, kArchiveAnswerWait);
    if (verdict && verdict->stored && read.reading.place < verdict->stored->size())
      answers[read.request][read.entry] = (*verdict->stored)[read.reading.place];
  }
  for (const auto& stored : answers)
    if (std::ranges::any_of(stored, [](const auto& answer) { return !answer; })) all_answered_ = false;
  return answers;
}

std::optional<ClientArchiveShelf::Stored> ClientArchiveShelf::Call::read_stored(const SharedMpqArchive& archive,
                                                                                StoredEntry entry) {
  std::vector<StoredRequest> requests(1);
  requests.front().archive = archive;
  requests.front().entries.push_back(std::move(entry));
  return std::move(read_stored(std::move(requests)).front().front());
}

std::optional<ClientArchiveShelf::Verdict> ClientArchiveShelf::wait_for(Pending& pending, Time deadline, Clock& clock,
                                                                        const std::string& line, const Log& log,
                                                                        std::chrono::nanoseconds patience) {
  std::unique_lock lock(progress_mutex_);
  while (!pending.verdict) {
    const Time now = clock.steady_now();
    // Another call waited for it in vain (that long ago at least).
    if (pending.overdue && now - pending.overdue_since >= patience) return std::nullopt;
    if (now >= deadline) {
      if (!pending.overdue) pending.overdue_since = now;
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

ClientArchiveShelf::Verdict ClientArchiveShelf::list_data(const fs::path& client_folder, const Reads& reads) {
  const fs::path data = client_data_folder(client_folder);
  DataListing listing = list_data_folder(data, reads.list(data));
  return Verdict{.listing = std::move(listing.archives), .locale_folders = std::move(listing.locale_folders)};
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
  std::map<StoredKey, std::shared_ptr<const Stored>> late;
  auto state = state_.lock();
  forget(*state, released, late);
}

void ClientArchiveShelf::forget(State& state, std::map<ArchiveStamp, SharedMpqArchive>& kept,
                                std::map<StoredKey, std::shared_ptr<const Stored>>& late) {
  std::swap(state.kept, kept);
  std::swap(state.late, late);
  state.late_order.clear();
  state.late_bytes = 0;
  ++state.generation;
}

std::optional<ClientArchiveShelf::Time> ClientArchiveShelf::let_go_if_idle(Time now) {
  std::map<ArchiveStamp, SharedMpqArchive> released;
  std::map<StoredKey, std::shared_ptr<const Stored>> late;
  auto state = state_.lock();
  if (state->kept.empty() || !state->last_use) return std::nullopt;
  const Time due = *state->last_use + kArchivesKeptIdle;
  if (now < due) return due;
  forget(*state, released, late);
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
