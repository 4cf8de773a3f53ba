#pragma once
// The client's archive files in the order the game searches them: patch
// archives before the others, locale folders before Data itself, and within a
// group the higher-numbered patch first (patch-3, patch-2, patch). And the
// archives of the list as the process keeps them open, within bounds on their
// number and on what their tables may take.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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

// A 3.3.5a client holds at most this many archive files (the four base
// archives, three patches and about nine in the locale folder), none with a
// hash table above 2^18 slots, nor with more blocks than slots.
inline constexpr std::size_t kClientArchiveFiles = 16;
inline constexpr std::uint64_t kClientArchiveTableEntries = 2 * (std::uint64_t{1} << 18);

// What the archives kept for the client may hold in tables, in entries (hash
// slots and blocks of them all together): a whole client at its upper bound,
// 128 MiB of tables, and as much as the reader's limits let one archive
// claim. An archive whose tables do not fit in what the archives before it
// left is skipped, and the search goes on with the next.
inline constexpr std::uint64_t kMaxTableEntriesKept = kClientArchiveFiles * kClientArchiveTableEntries;

// Archive files looked at, in search order: a few clients' worth. Those
// beyond are left out unopened, so a folder of a thousand archives neither
// holds a thousand files open nor costs every call a thousand looks.
inline constexpr std::size_t kMaxArchiveFilesLookedAt = 4 * kClientArchiveFiles;

// The archives of a client folder as a process keeps them, shared by every
// piece of work that reads them, also at once: each archive file is opened
// and its tables loaded once while its stamp (path, inode, size, write and
// change time) stays the same; the file is opened anew when it changes. A
// file refused for its form (no archive, tables past its end or not on its
// disk) is remembered by the stamp too, so it is judged once. What a bound
// leaves out is logged once, by name; a file that is no archive is skipped
// silently. At most kMaxArchiveFilesLookedAt files are held open.
class ClientArchiveShelf {
 public:
  using Log = std::function<void(const std::string&)>;

  // The archives of list_client_archives that open, in search order, within
  // the bounds above. A call waits while another one opens archives, and
  // then shares what that one opened. A failure of the system to read a file
  // skips it for this call only.
  std::vector<SharedMpqArchive> open(const fs::path& client_folder, const Log& log);

 private:
  struct State {
    std::map<ArchiveStamp, SharedMpqArchive> kept;  // the set the last call opened
  };
  std::optional<SharedMpqArchive> open_one(const fs::path& path, const ArchiveStamp& seen,
                                           std::uint64_t entries_left, const Log& log);
  void tell_once(const Log& log, const std::string& line);

  Locked<State> state_;
  BoundedMemo<ArchiveStamp, bool> refused_{4 * kMaxArchiveFilesLookedAt};
  BoundedMemo<std::string, bool> told_{4 * kMaxArchiveFilesLookedAt};
};

}  // namespace orvane
