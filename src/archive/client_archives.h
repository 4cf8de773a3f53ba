#pragma once
// The client's archive files in the order the game searches them: patch
// archives before the others, locale folders before Data itself, and within a
// group the higher-numbered patch first (patch-3, patch-2, patch). And the
// archives of the list that one piece of work opens, within a bound on what
// their tables may take.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/bounded_memo.h"
#include "archive/mpq.h"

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

// What one piece of work (a store_icons call) may load of archive tables, in
// entries: the hash slots and blocks of every archive it opens, together. A
// 3.3.5a client's archives (the four base archives, three patches and about
// nine in the locale folder, none with a hash table above 2^18 slots) hold by
// our estimate under two million entries; this leaves room for three times
// that, 96 MiB of tables. A single archive that claims
// the reader's limit for both tables (8,388,608 entries, which a sparse file
// of 64 MiB holds on next to no disk) is beyond it.
inline constexpr std::uint64_t kMaxTableEntriesPerCall = 6 * 1024 * 1024;

// Why an archive file was refused the last time it was opened: unread for
// tables larger than kMaxTableEntriesPerCall, or for its form. Kept by the
// file's stamp: a file that changes is judged anew. An archive that opened is
// not kept, so the memo's room goes to refusals only.
enum class ArchiveVerdict { too_costly, not_an_archive };
using ArchiveVerdicts = BoundedMemo<ArchiveStamp, ArchiveVerdict>;

// The archives of list_client_archives that open, in search order. One that
// `verdicts` knows as too costly or no archive is skipped unread; one whose
// tables alone exceed kMaxTableEntriesPerCall is too costly and skipped; one
// whose tables do not fit in what is left of that bound ends the opening, so
// the archives before it are all this piece of work gets. Every refusal is
// remembered in `verdicts`, except a failure of the system to read.
std::vector<MpqArchive> open_client_archives(const fs::path& client_folder, ArchiveVerdicts& verdicts);

}  // namespace orvane
