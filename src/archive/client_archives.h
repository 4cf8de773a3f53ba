#pragma once
// The client's archive files in the order the game searches them: patch
// archives before the others, locale folders before Data itself, and within a
// group the higher-numbered patch first (patch-3, patch-2, patch). And the
// archives of the list as the process keeps them open, within bounds on their
// number and on what their tables may take.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/bounded_memo.h"
#include "archive/mpq.h"
#include "core/locked.h"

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

// Whether a listed archive is one of the game's own by its name: in Data
// common, common-2, expansion, lichking, patch and patch-<one letter or
// digit>; in a locale folder L, locale-L, speech-L, expansion-locale-L,
// expansion-speech-L, lichking-locale-L, lichking-speech-L, base-L, backup-L,
// patch-L and patch-L-<one letter or digit>. These are searched before any
// other file takes a place within the bounds below.
bool is_game_archive_name(const ArchiveCandidate& candidate);

// The candidates of list_client_archives, in search order.
std::vector<ArchiveCandidate> client_archive_candidates(const fs::path& client_folder);

// A 3.3.5a client holds at most this many archive files (the four base
// archives, three patches and about nine in the locale folder), none with a
// hash table above 2^18 slots, nor with more blocks than slots.
inline constexpr std::size_t kClientArchiveFiles = 16;
inline constexpr std::uint64_t kClientArchiveTableEntries = 2 * (std::uint64_t{1} << 18);

// What the archives kept for the client may hold in tables, in entries (hash
// slots and blocks of them all together): a whole client at its upper bound,
// 128 MiB of tables. The game's own archives claim it first, then the others
// in search order. An archive whose tables do not fit in what the archives
// before it left is skipped, and the search goes on with the next.
inline constexpr std::uint64_t kMaxTableEntriesKept = kClientArchiveFiles * kClientArchiveTableEntries;

// What one archive's tables may claim of that: twice the largest of a real
// client, an eighth of the whole. One archive whose tables are really on its
// disk, as large as the reader takes, cannot fill the room alone.
inline constexpr std::uint64_t kMaxTableEntriesPerArchive = 2 * kClientArchiveTableEntries;

// Archives kept, the game's own first: a few clients' worth. Files beyond are
// left out unopened, so a folder of a thousand archives neither holds a
// thousand files open nor costs every call a thousand looks. A file that
// holds no archive takes no place.
inline constexpr std::size_t kMaxArchiveFilesLookedAt = 4 * kClientArchiveFiles;

// Files opened and judged anew by one call (those already known to hold no
// archive cost a look at their metadata): a folder of ten thousand junk files
// is judged over several calls, each at a bounded cost.
inline constexpr std::size_t kMaxFilesJudgedPerCall = 4 * kMaxArchiveFilesLookedAt;

// How long the archives stay kept without a call that takes them.
inline constexpr std::chrono::seconds kArchivesKeptIdle{60};

// The archives of a client folder as a process keeps them, shared by every
// piece of work that reads them, also at once: each archive file is opened
// and its tables loaded once while its stamp (path, inode, size, write and
// change time) stays the same; the file is opened anew when it changes. A
// file refused for its form (no archive, tables past its end or not on its
// disk) is remembered by the stamp too, so it is judged once. What a bound
// leaves out is logged once, by name; a file that is no archive is skipped
// silently. At most kMaxArchiveFilesLookedAt archives are held open.
//
// No file's open or table load holds up a call that does not need that file:
// files are opened outside the shelf's lock and published under it; a call
// that needs a file another call is opening waits for that one's verdict.
class ClientArchiveShelf {
 public:
  using Log = std::function<void(const std::string&)>;
  using Time = std::chrono::steady_clock::time_point;
  // Opens one archive file; ArchiveFile::open unless a test slows it.
  using Opener = std::function<Result<ArchiveFile>(const fs::path&)>;

  explicit ClientArchiveShelf(Opener opener = &ArchiveFile::open) : opener_(std::move(opener)) {}

  // The archives of list_client_archives that open, in search order, within
  // the bounds above; `now` marks the shelf as used. A failure of the system
  // to read a file skips it for this call only.
  std::vector<SharedMpqArchive> open(const fs::path& client_folder, const Log& log, Time now);

  // Lets go of every kept archive; each closes once the last call that reads
  // it ends, and the next call opens them again.
  void let_go();

  // let_go once no call has taken the archives for kArchivesKeptIdle. Answers
  // when to look again: that much after the latest call while archives are
  // kept, none when nothing is kept.
  std::optional<Time> let_go_if_idle(Time now);

 private:
  // What taking one file came to: the archive, or none (no archive, refused,
  // left out for the room, or not judged in this call).
  struct Outcome {
    std::optional<SharedMpqArchive> archive;
    bool judged = false;      // this call opened the file and looked at it
    bool not_judged = false;  // left out: the call had judged as many files as it may
    bool beyond_tables_bound = false;  // left out for what its tables claim
  };
  // A file being opened by one call; other calls that need it wait for its
  // verdict (set once).
  struct Opening {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Outcome> outcome;
  };
  struct State {
    std::map<ArchiveStamp, SharedMpqArchive> kept;  // by the stamp seen before the open
    std::map<ArchiveStamp, std::shared_ptr<Opening>> opening;
    std::uint64_t generation = 0;  // raised when the shelf lets go
    std::optional<Time> last_use;
  };
  Outcome take(const fs::path& path, const ArchiveStamp& seen, std::uint64_t entries_left, std::uint64_t generation,
               bool may_judge, const Log& log);
  Outcome open_one(const fs::path& path, std::uint64_t entries_left, const Log& log);
  void tell_once(const Log& log, const std::string& line);

  Opener opener_;
  Locked<State> state_;
  BoundedMemo<ArchiveStamp, bool> refused_{4 * kMaxFilesJudgedPerCall};
  BoundedMemo<std::string, bool> told_{4 * kMaxFilesJudgedPerCall};
};

}  // namespace orvane
