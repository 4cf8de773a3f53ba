#pragma once
// The client's archive files in the order the game searches them: patch
// archives before the others, locale folders before Data itself, and within a
// group the higher-numbered patch first (patch-3, patch-2, patch). And the
// archives of the list as the process keeps them open, within bounds on their
// number and on what their tables may take.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/bounded_memo.h"
#include "archive/mpq.h"
#include "core/clock.h"
#include "core/locked.h"

namespace orvane {

namespace fs = std::filesystem;

struct ArchiveCandidate {
  std::string stem;  // lower-cased file name without every trailing ".mpq"
  bool is_patch = false;
  bool is_locale = false;
  fs::path path;
};

// Appends one candidate per entry directly in the folder whose lower-cased
// name ends in ".mpq" and whose listed type is a regular file, a link or none
// told: whether a regular file is really there is for the file's metadata to
// tell (archive_stamp), never for the listing. An unreadable folder adds nothing.
void collect_mpq_files(const fs::path& folder, bool is_locale, std::vector<ArchiveCandidate>& list);

// The client's Data folder under the name it has on disk.
fs::path client_data_folder(const fs::path& client_folder);

// What Data's listing holds: its archive candidates, in listing order, and
// the locale folders to list (four-letter names whose listed type is a
// folder, a link or none told).
struct DataListing {
  std::vector<ArchiveCandidate> archives;
  std::vector<fs::path> locale_folders;
};
DataListing list_data_folder(const fs::path& data, const std::vector<FolderEntry>& entries);

// Patch archives first, locale folders before Data, then the stem in
// descending byte order; ties keep the listing order.
void sort_in_search_order(std::vector<ArchiveCandidate>& candidates);

// The archives of Data and of its four-letter sub-folders, in search order.
// Never fails: what cannot be listed is left out.
std::vector<fs::path> list_client_archives(const fs::path& client_folder);

// What an archive's name makes it within the bounds below: one of the game's
// base archives, one of its patches, or any other file. In Data, common,
// common-2, expansion and lichking are base archives, patch and patch-<one
// letter or digit> patches; in a locale folder L, locale-L, speech-L,
// expansion-locale-L, expansion-speech-L, lichking-locale-L,
// lichking-speech-L, base-L and backup-L are base archives, patch-L and
// patch-L-<one letter or digit> patches.
enum class ArchiveRank { base, game_patch, other };
ArchiveRank archive_rank(const ArchiveCandidate& candidate);

// The candidates of list_client_archives, in search order.
std::vector<ArchiveCandidate> client_archive_candidates(const fs::path& client_folder);

// A 3.3.5a client holds at most this many archive files (the four base
// archives, three patches and about nine in the locale folder), none with a
// hash table above 2^18 slots, nor with more blocks than slots.
inline constexpr std::size_t kClientArchiveFiles = 16;
inline constexpr std::uint64_t kClientArchiveTableEntries = 2 * (std::uint64_t{1} << 18);

// What the archives kept for the client may hold in tables, in entries (hash
// slots and blocks of them all together): a whole client at its upper bound,
// 128 MiB of tables.
inline constexpr std::uint64_t kMaxTableEntriesKept = kClientArchiveFiles * kClientArchiveTableEntries;

// What one archive's tables may claim of that: twice the largest of a real
// client, an eighth of the whole. One archive whose tables are really on its
// disk, as large as the reader takes, cannot fill the room alone, even under
// a base archive's name.
inline constexpr std::uint64_t kMaxTableEntriesPerArchive = 2 * kClientArchiveTableEntries;

// Archives kept: a few clients' worth. A file that holds no archive takes no
// place.
inline constexpr std::size_t kMaxArchivesKept = 4 * kClientArchiveFiles;

// Files opened and judged anew by one call (those judged before cost a look
// at their metadata): a folder of ten thousand junk files is judged over
// several calls, each at a bounded cost.
inline constexpr std::size_t kMaxFilesJudgedPerCall = 4 * kMaxArchivesKept;

// How long the archives stay kept without a call that takes them.
inline constexpr std::chrono::seconds kArchivesKeptIdle{60};

// How long one call waits, from its start, for everything it reads of the
// folder: the listing, each file's metadata, its open, the reads of its
// header and tables, and the reads of the files stored in the archives (its
// own, or another call's it needs too). Past it the call answers with what it
// has: a folder on a share or a synced mount where many files stop answering
// at once costs a call this much, whatever their number.
inline constexpr std::chrono::seconds kArchiveAnswerWait{5};

// The stored bytes of reads that answered only after every call that waited
// for them had answered, kept for the calls after them (until the archives
// are let go): a folder that answers slowly is served more by each call.
inline constexpr std::uint64_t kLateStoredBytesKept = kMpqMaxFileSize;

// How much longer a call waits, once, for the work it could start only after
// its wait had run out, behind a read that did not answer: the files judged
// after a stamp that did not answer, the stored files read after an archive
// that did not: they are taken if they answer within this.
inline constexpr std::chrono::seconds kArchiveLateWait{1};

// The blocking threads one folder's archive work holds at a time for each
// kind of it (the listing; reading the files' metadata; judging them;
// loading their tables; reading their stored files): a folder of many files
// that stop answering holds no more, the rest of its work waits its turn. A
// kind of its own for the metadata: a file's metadata waits for no file's
// open, so a later call tells which files to skip without waiting.
inline constexpr std::size_t kFolderThreadsPerWork = 2;
inline constexpr std::size_t kFolderWorkKinds = 5;
inline constexpr std::size_t kFolderBlockingThreads = kFolderWorkKinds * kFolderThreadsPerWork;  // in all

// The blocking threads the archive work of the folders not in use holds
// together at a time: four folders' worth. Folders whose reads stop
// answering one after another hold no more; the work of any folder beyond
// it waits its turn. The folder in use (the verified client folder) takes
// its own threads beside them: it never waits behind folders it no longer uses.
inline constexpr std::size_t kArchiveBlockingThreads = 4 * kFolderBlockingThreads;

// The bounds of one shelf; a test hands smaller ones.
struct ArchiveShelfBounds {
  std::size_t places = kMaxArchivesKept;             // archives kept
  std::uint64_t room = kMaxTableEntriesKept;         // their table entries together
  std::uint64_t share = kMaxTableEntriesPerArchive;  // the table entries of one
};

// The archives of a client folder as a process keeps them, shared by every
// piece of work that reads them, also at once: each archive file is opened
// and its tables loaded once while its stamp (path, inode, size, write and
// change time) stays the same; the file is opened anew when it changes. What
// a file's header claims, or its refusal for its form (no archive, tables
// past its end or not on its disk), is remembered by the stamp too, so it is
// judged once.
//
// The places and the room go first to the base archives, then to the game's
// patches, then to the other files; within each of these, when the claims
// exceed the places or the room left, the largest claims give way first (of
// equal ones, the one searched last). An archive left out is skipped, never
// the end of the search, and logged once by name (past a bound on files, by
// their number and the first one's name); a file that is no archive is
// skipped silently.
//
// The listings (Data's and each locale folder's, each a piece of work of its
// own, looking at no entry), each file's metadata (a piece of work of its
// own), open, the reads of its header and tables, and the reads of the files
// stored in it run on the blocking pool the call hands over, at most
// kFolderThreadsPerWork threads of it for each kind of work on one folder
// (the folder as its canonical path names it) and kArchiveBlockingThreads for
// the folders not in use, so a read that never answers holds no worker of the
// caller's and a folder holds few threads. A call waits for them, its own or
// another call's on the same folder, until kArchiveAnswerWait after its start
// by its clock, then answers without what did not answer (logged once a
// file). The work goes on to its end and what it brings is kept for later
// calls: archives, and the stored files read after every call waiting for
// them had answered. A listing or stamp that does not answer within the
// call's wait is served as it last answered since the shelf last let go
// (and counts as answered): a folder whose listings and metadata alone take
// longer than a call's wait is read anew in the background while its calls
// go on. Later calls skip a listing, stamp, judgement or load
// that did not answer until it ends, and the stored files of an archive one
// of whose reads has been overdue for longer than kArchiveAnswerWait. No
// folder's reads hold up a call on another folder.
class ClientArchiveShelf {
 public:
  using Log = std::function<void(const std::string&)>;
  using Time = std::chrono::steady_clock::time_point;
  // Opens one archive file; ArchiveFile::open unless a test slows it.
  using Opener = std::function<Result<ArchiveFile>(const fs::path&)>;
  // Reads a file's stamp; archive_stamp unless a test slows it.
  using Stamper = std::function<Result<ArchiveStamp>(const fs::path&)>;
  // Lists a folder's entries with their listed types; folder_entries unless a test slows it.
  using Lister = std::function<std::vector<FolderEntry>(const fs::path&)>;
  // Reads a stored file's bytes out of an archive; mpq_read_stored unless a test slows it.
  using StoredReader = std::function<Result<std::optional<std::string>>(const MpqArchive&, std::uint32_t block,
                                                                        std::string_view name, std::uint32_t max_size)>;
  struct Reads {
    Opener open = &ArchiveFile::open;
    Stamper stamp = &archive_stamp;
    Lister list = &folder_entries;
    StoredReader read = [](const MpqArchive& archive, std::uint32_t block, std::string_view name,
                           std::uint32_t max_size) { return mpq_read_stored(archive, block, name, max_size); };
  };
  // Runs a piece of blocking work on a thread of the blocking pool.
  using RunBlocking = std::function<void(std::function<void()>)>;

  // What one call takes: the archives, whether each is settled (every file
  // searched before it answered in time, so none left out could hold a file
  // in its place), and whether every piece of the folder's work answered in
  // time (none was left out for not answering).
  struct Taken {
    std::vector<SharedMpqArchive> archives;
    std::vector<bool> settled;
    bool all_answered = true;
  };

  // A file of the listing with its stamp.
  struct Listed {
    ArchiveCandidate candidate;
    ArchiveStamp seen;
  };
  // The listing of a folder's archive files in search order, each with its
  // stamp; `whole` when the listing and every stamp answered in time and none
  // failed.
  struct Listing {
    std::vector<Listed> files;
    bool whole = true;
    bool listed = false;  // the folder's listing answered in time
  };

  // A stored file's bytes as they lie in its archive: found, absent (the
  // entry holds no file) or the read's error.
  using Stored = Result<std::optional<std::string>>;
  // An entry of an archive to read: its block, the name it was found under,
  // and the most its stored bytes may take.
  struct StoredEntry {
    std::uint32_t block = 0;
    std::string name;
    std::uint32_t max_size = kMpqMaxFileSize;
  };

  // One call's work on one client folder: all that it waits for, the
  // listing, the archives and the reads of their stored files, shares one
  // deadline, kArchiveAnswerWait from its start by `clock`, and
  // kArchiveLateWait more once it has started work past it. Used by one
  // call; its reads may come from several threads.
  class Call {
   public:
    // `in_use`: the folder is the one the player uses now (the verified
    // client folder): its work never waits for the threads other folders
    // hold, and from now on the folder it was before counts among them.
    Call(ClientArchiveShelf& shelf, fs::path client_folder, Log log, Clock& clock, RunBlocking run_blocking,
         bool in_use = false);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The folder's archive files with their stamps, without opening them.
    Listing listing();
    // The archives of list_client_archives that open, in search order,
    // within the shelf's bounds; taken once, on the first use.
    const std::vector<SharedMpqArchive>& archives();
    // The stored bytes of entries of this call's archives, each in the place
    // of its entry: those a read that answered late left behind,
    // else read one after another in one piece of work on the folder's
    // blocking threads for reads (an entry another call reads already is
    // waited for, not read again). None for an entry whose read did not
    // answer within the call's wait, or whose archive has had a read overdue
    // for longer than a call's wait (its stored files are passed over until
    // that read answers). A read the call leaves behind runs to its end, and
    // what it brings is kept for the calls after it; past its wait a call
    // still hands over the reads it needs, without waiting for them.
    // The entries of several archives are all handed over before any is waited for.
    struct StoredRequest {
      SharedMpqArchive archive;
      std::vector<StoredEntry> entries;
    };
    std::vector<std::vector<std::optional<Stored>>> read_stored(std::vector<StoredRequest> requests);
    // The same for one entry.
    std::optional<Stored> read_stored(const SharedMpqArchive& archive, StoredEntry entry);
    // Whether everything of the folder this call waited for answered in time.
    bool all_answered() const { return all_answered_.load(); }
    // Whether every file searched before archive `index` of archives()
    // answered in time: none left out could hold a file in its place.
    bool settled(std::size_t index) const { return index < settled_.size() && settled_[index]; }

   private:
    friend class ClientArchiveShelf;
    ClientArchiveShelf& shelf_;
    const fs::path client_folder_;
    const std::string named_lane_;  // the folder's path in its normal form, where its canonical path is found
    std::string lane_;              // its canonical path, once found
    std::uint64_t number_ = 0;      // among the calls on the shelf, the latest the highest
    const Log log_;
    Clock& clock_;
    const RunBlocking run_blocking_;
    // Until when the call waits for its work: its deadline, or later once it started work past it.
    Time wait_until() const { return late_ ? deadline_ + kArchiveLateWait : deadline_; }

    const Time start_;
    const Time deadline_;
    std::atomic<bool> late_{false};
    std::uint64_t generation_ = 0;
    std::atomic<bool> all_answered_{true};
    std::optional<std::vector<SharedMpqArchive>> archives_;
    std::vector<bool> settled_;
    bool folders_answered_ = true;  // Data and every locale folder listed in time
  };

  explicit ClientArchiveShelf(Opener opener = &ArchiveFile::open, ArchiveShelfBounds bounds = {});
  ClientArchiveShelf(Reads reads, ArchiveShelfBounds bounds);

  // Opens the files judged from now on with `opener`; answers the one it replaces.
  Opener set_opener(Opener opener);
  // Reads the folders with `reads` from now on; answers those it replaces.
  Reads set_reads(Reads reads);

  // The archives of list_client_archives that open, in search order, within
  // the bounds above; the clock's now marks the shelf as used, and it times
  // the wait. A failure of the system to read a file skips it for this call
  // only.
  Taken open(const fs::path& client_folder, const Log& log, Clock& clock, const RunBlocking& run_blocking,
             bool in_use = false);

  // The listing of a client folder's archive files within the wait of one call.
  Listing listing(const fs::path& client_folder, const Log& log, Clock& clock, const RunBlocking& run_blocking,
                  bool in_use = false);

  // Lets go of every kept archive; each closes once the last call that reads
  // it ends, and the next call opens them again.
  void let_go();

  // let_go once no call has taken the archives for kArchivesKeptIdle. Answers
  // when to look again: that much after the latest call while archives are
  // kept, none when nothing is kept.
  std::optional<Time> let_go_if_idle(Time now);

  // Returns once archives are kept, at once when they are.
  void wait_until_kept();

  // Threads of calls asleep now for answers that have not come: each
  // looked, under the lock the answers come by, and found nothing to go on
  // with; any answer or overdue mark counts them all awake at once. A test
  // moves its clock on once its call sleeps and only the reads it holds
  // stuck run.
  std::size_t threads_asleep() const { return asleep_.load(); }

 private:
  // What one piece of work on the blocking pool came to: the folder's files
  // and its canonical path for a listing; a file's stamp; for a file, the
  // table entries its header claims, when the reader takes it as an archive,
  // and the archive, when its tables were to be loaded; a stored file's
  // bytes; the log lines.
  struct Verdict {
    std::vector<ArchiveCandidate> listing;
    std::string canonical;
    std::vector<fs::path> locale_folders;
    std::optional<ArchiveStamp> stamp;
    std::string stamp_error;  // when the stamp failed
    std::optional<std::uint64_t> claim;
    std::optional<SharedMpqArchive> archive;
    std::shared_ptr<const std::vector<Stored>> stored;
    std::vector<std::string> lines;
  };
  // A piece of work that several calls may wait for; its verdict is set once.
  struct Pending {
    std::optional<Verdict> verdict;
    bool overdue = false;  // a call waited for it in vain: later calls do not wait
    Time overdue_since{};  // by the clock of the call that gave up first
  };
  // The kinds of work, each with its threads of a folder's lane (finding the
  // folder's canonical path takes the threads for listings).
  enum class Work { list, stamp, judge, load, read, resolve };
  // A piece of work: the kind, the file (a listing: the folder's path alone) and the stored files' blocks.
  struct WorkKey {
    Work work = Work::list;
    ArchiveStamp file;
    std::vector<std::uint32_t> blocks;
    auto operator<=>(const WorkKey&) const = default;
  };
  // The work a call waits for, or what it found without waiting.
  struct Shared {
    std::shared_ptr<Pending> pending;  // none: nothing to wait for
    std::optional<Verdict> verdict;    // at once: an archive kept
    bool started = false;              // this call started the work
    bool not_started = false;          // left for a later call: this one judged as many files as it may
  };
  // What is remembered of a file by its stamp: refused for its form, or the
  // table entries its header claims.
  struct Known {
    bool refused = false;
    std::uint64_t claim = 0;
  };
  // One folder's work on the blocking pool: the threads each kind holds, and
  // what waits for one of them.
  struct Lane {
    std::array<std::size_t, kFolderWorkKinds> running{};
    std::array<std::deque<std::function<void()>>, kFolderWorkKinds> waiting;
    std::array<std::deque<std::function<void()>>, kFolderWorkKinds> later;  // handed over past a call's wait
  };
  // One stored file of an archive.
  struct StoredKey {
    ArchiveStamp file;
    std::uint32_t block = 0;
    auto operator<=>(const StoredKey&) const = default;
  };
  // A stored file being read: the work, and its place among the work's entries.
  struct Reading {
    std::shared_ptr<Pending> pending;
    std::size_t place = 0;
  };
  // The folder of the latest call, by both its lanes: its work never waits
  // for the threads other folders hold.
  struct InUse {
    std::uint64_t call = 0;
    std::string named;
    std::string canonical;
  };
  struct State {
    std::map<ArchiveStamp, SharedMpqArchive> kept;  // by the stamp seen before the open
    std::map<WorkKey, std::shared_ptr<Pending>> pending;
    std::map<StoredKey, Reading> reading;
    // What reads that answered late brought, oldest first, and their bytes together.
    std::map<StoredKey, std::shared_ptr<const Stored>> late;
    std::deque<StoredKey> late_order;
    std::uint64_t late_bytes = 0;
    std::map<std::string, Lane> lanes;  // by client folder
    InUse in_use;
    std::uint64_t calls = 0;
    std::size_t threads = 0;            // of every lane together
    // Lanes with work that waits for a thread because all folders together hold as many as they may.
    std::deque<std::pair<std::string, std::size_t>> starved;
    std::uint64_t generation = 0;       // raised when the shelf lets go
    std::optional<Time> last_use;
    std::shared_ptr<const Reads> reads;
    std::vector<std::string> untold;  // log lines of work that ended, for the next call to tell
  };
  struct Claimed;
  struct Admission;

  // The verdict of the work of `key`, shared with every call that needs it:
  // started on the lane unless it runs already (or may not start).
  // `handed_over`: no call waits for it now; it takes a thread after the work calls wait for.
  Shared share(const WorkKey& key, const std::string& lane, std::uint64_t load_up_to, bool may_start,
               std::uint64_t generation, const RunBlocking& run_blocking, std::function<Verdict(const Reads&)> work,
               bool handed_over = false);
  static std::size_t lane_kind(Work work);  // the threads of a lane the work takes
  void run_in_lane(const std::string& folder, Work work, std::function<void()> job, const RunBlocking& run_blocking,
                   bool handed_over = false);
  static bool in_use(const State& state, const std::string& folder);
  // The threads of the folders not in use, together.
  static std::size_t busy(const State& state);
  // Whether work of `kind` on `folder` may take a thread now.
  static bool has_room(const State& state, const std::string& folder, std::size_t kind);
  // The next job for a thread that ended one of `kind` on `folder`, under the
  // lock: the lane's own, or a starved lane's; none: the thread ends.
  std::function<void()> next_job(State& state, std::string& folder, std::size_t& kind);
  // Keeps what a read that answered late brought, within kLateStoredBytesKept.
  static void keep_late(State& state, const WorkKey& key, const std::vector<Stored>& stored);
  Taken take(Call& call);
  std::optional<std::vector<ArchiveCandidate>> list_folder(Call& call);
  std::optional<Verdict> wait_for_folder(Call& call, const WorkKey& key, const Shared& work, const fs::path& folder);
  static WorkKey stamp_key(const ArchiveCandidate& file);
  std::optional<Verdict> wait_for_stamp(Call& call, const ArchiveCandidate& file, Pending& stamping);
  // The verdict of a listing or a file's metadata within the call's wait,
  // else the folder's last answer to the same work since the shelf last let
  // go, which counts as answered; logged once as `left_out` or `as_before`.
  std::optional<Verdict> wait_or_last(Call& call, const WorkKey& key, Pending& pending, const std::string& left_out,
                                      const std::string& as_before);
  std::vector<std::shared_ptr<Pending>> start_stamps(Call& call, const std::vector<ArchiveCandidate>& files,
                                                     const std::vector<std::size_t>& order);
  Listing list_and_stamp(Call& call);
  // Whether a read of the file's stored files has waited in vain for longer than a call's wait.
  bool reads_overdue(const ArchiveStamp& file, Time now);
  // The verdict of the work once it has one; none when the deadline passed
  // first (the work is marked overdue and the line logged) or another call
  // waited for it in vain at least `patience` ago.
  std::optional<Verdict> wait_for(Pending& pending, Time deadline, Clock& clock, const std::string& line, const Log& log,
                                  std::chrono::nanoseconds patience = {});
  static Verdict list_data(const fs::path& client_folder, const Reads& reads);
  Verdict judge_or_load(Work work, const fs::path& path, const Opener& opener);
  Admission admit(const std::vector<Claimed>& claimed, const std::vector<ArchiveRank>& ranks,
                  const std::array<std::size_t, 3>& out) const;
  // Lets go of the archives kept and of what late reads brought, under the lock; both are released outside it.
  static void forget(State& state, std::map<ArchiveStamp, SharedMpqArchive>& kept,
                     std::map<StoredKey, std::shared_ptr<const Stored>>& late);
  void told_kept();  // wakes wait_until_kept
  void tell_untold(const Log& log);
  void tell_once(const Log& log, const std::string& key, const std::string& line);
  // Sleeps until a piece of work ends or a slice of the time left has passed.
  void sleep_for_progress(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::duration left);
  // Under progress_mutex_, with a verdict or an overdue mark set.
  void wake_sleepers();

  const ArchiveShelfBounds bounds_;
  Locked<State> state_;
  std::atomic<std::uint64_t> kept_changes_{0};  // raised whenever archives become kept
  // Guards the verdict and the overdue mark of every Pending; each piece of
  // work that ends wakes the calls that wait.
  std::mutex progress_mutex_;
  std::condition_variable progress_;
  // The calls asleep with nothing to go on with, and how often a change
  // they wait for woke them all: a woken call counts as awake at once, not
  // once its thread runs again.
  std::atomic<std::size_t> asleep_{0};
  std::uint64_t sleepers_woken_ = 0;
  // Every call weighs the claims of all the folder's archives: a few
  // thousand files are known at once, not judged anew on each call.
  BoundedMemo<ArchiveStamp, Known> known_{16 * kMaxFilesJudgedPerCall};
  BoundedMemo<std::string, bool> told_{4 * kMaxFilesJudgedPerCall};
  // The last answer of each listing and each file's metadata, and the
  // shelf's generation it came in: a few clients' worth, as the judgements.
  struct LastAnswer {
    Verdict verdict;
    std::uint64_t generation = 0;
  };
  BoundedMemo<WorkKey, LastAnswer> last_answers_{16 * kMaxFilesJudgedPerCall};
};

// The shelf of the process, shared by the store's icon and preview calls.
// Never destroyed: the thread that lets go of idle archives may look at it
// while the process ends.
ClientArchiveShelf& client_archive_shelf();

}  // namespace orvane
