// store_icons for 128 item icons against client folders that hold junk or
// hostile archives, each case a folder of its own:
//   empty     Data holds no archive (the scale: what a call costs anyway)
//   junk      Data/junk.MPQ, a 4 GiB sparse file that is no archive
//   claims    Data/claims.MPQ, 637 bytes whose header claims 3,400,000 hash slots
//   sparse    Data/sparse.MPQ, a sparse 64 MiB file (4 KiB on disk) whose header
//             claims 4,194,304 hash slots and as many blocks
//   sparse2   Data/patch-2.MPQ and patch-3.MPQ, sparse (4 KiB on disk each),
//             claiming 5,242,880 and 6,291,456 table entries
//   junk257   257 files of 1 MiB (sparse) named .MPQ that are no archive
//   tiny1100  1,100 archives of 288 bytes, no file in them
//   full16    16 archives that hold 2^18 hash slots and 2^18 blocks each on
//             disk: a whole client's tables at their upper bound (128 MiB)
//   bombs     Data/common.MPQ, about 8 MB: the item table and 128 textures, each
//             a zlib stream of 64 MiB of zeros
//   near6     Data/common.MPQ: the item table and 128 textures, each inflating
//             to 1 KiB under the 6 MiB a texture may take (zeros: none decodes)
// and, beside a clean generated client whose 128 icons are served (the cache
// emptied before each call):
//   clean     the client alone (the scale of these rows)
//   junk300   300 sparse junk files junk-000.MPQ ... junk-299.MPQ, which come
//             before common.MPQ in search order
//   fifo      Data/patch-2.MPQ a link flipped every half millisecond between
//             an archive and a FIFO while the calls run
//   roomfill  Data/ruRU/patch-zz.MPQ, searched first, whose 4,194,304 hash
//             slots and 4,194,304 blocks are really on disk (128 MiB of zeros)
//   patches8  Data/patch-a.MPQ ... patch-h.MPQ, each one archive's share of
//             the tables (2^19 hash slots and 2^19 blocks) really on disk
//   empty72   72 empty archives of 288 bytes, patch-a ... patch-9 in Data and
//             patch-enUS-a ... patch-enUS-9 in Data/enUS: the clean client's
//             patch gives way, so its 42 icons are null
//   sparse8   the eight of patches8 as sparse files of a few KiB on disk, on
//             a file system that tells neither holes nor blocks (read through
//             a copy with every byte written out)
//   stuck     Data/patch-2.MPQ, an archive whose open never answers (until
//             the process ends)
//   stuck3    Data/patch-a.MPQ ... patch-c.MPQ, three archives whose opens
//             never answer, searched before the clean client's patch (a
//             folder on a share or a synced mount where files stall at once)
//   stuck20   the same with twenty, patch-a.MPQ ... patch-t.MPQ
//   stalled   the clean client on a folder whose file data stops answering
//             while listings, metadata, headers and tables still answer (a
//             FUSE or network folder whose server went away after an earlier
//             call left those in the page cache): every read of a file stored
//             in its archives, the icon tables and textures, never answers
// Each case runs in a child process of its own, which makes the same call
// twice (a store view opened again; nothing is cached, every answer is null)
// and reports the wall and CPU time (all threads) of each call, its peak
// resident memory and how far that peak rose during the calls. Another child
// makes 8 calls at once on a fresh process (a catalog's batches of icons, all
// asked for together) and reports their wall time and peak. The medians of
// the runs are printed, and each second call beside the empty folder's (wall
// and CPU time: on a busy machine the wall time is mostly the wait for a core).
//
// And the cases that converge, each call after the one before with the cache
// kept, until every icon is served and once more (from the cache), each
// call's time and icons served told, beside the clean client's own:
//   slow01    the clean client on a share whose every read (listing, metadata,
//             open, stored file) answers after 0.1 s
//   slow05    the same, 0.5 s a read
//   after25   the clean client, called after 25 other client folders whose
//             metadata, opens and stored files never answer, one call each
//             (fifty stuck threads: more than all folders together may hold)
//
//   bench_archive_hostile [runs=5] [case ...]
//   bench_archive_hostile --write-client FOLDER
//   bench_archive_hostile --calls-on CLIENT [STALLED ...]
//
// The last two measure a folder as it really is (a share, or a FUSE folder
// that delays or stalls its reads): the first writes the generated clean
// client into FOLDER, the second calls the icons of that client in CLIENT as
// the converging cases do, after one call on each STALLED client folder, all
// at once, when named.
//
// A case named runs alone (several may be named). Every case runs whatever
// another's result; those whose calls did not serve their icons are told at
// the end, and the benchmark then exits with 1.
//
// Goals: a hostile folder's first call costs about what an empty folder's
// does (under 50 ms and under 8 MiB of rise), except for textures that must
// be inflated to be judged, tables that are really there to load and files
// that never answer (one wait of 5 s, whatever their number); every second
// call is within 3 times
// the empty folder's; 8 calls at once hold one copy of the tables, not eight.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "archive/store_icons.h"
#include "child_process.h"
#include "client/saved_client.h"
#include "core/context.h"
#include "core/digest.h"
#include "core/thread_pool.h"
#include "fixtures/hostile_archives.h"
#include "fixtures/icon_client.h"
#include "fixtures/mpq_writer.h"
#include "platform/memory.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr std::size_t kIcons = 128;
const std::vector<std::string> kCases = {"empty",   "junk",     "claims",  "sparse",  "sparse2", "junk257",
                                         "tiny1100", "full16",  "bombs",   "near6",   "clean",   "junk300",
                                         "fifo",    "roomfill", "patches8", "empty72", "sparse8", "stuck",
                                         "stuck3",  "stuck20", "stalled", "slow01", "slow05", "after25"};
// The cases beside a clean client, whose icons are served.
const std::vector<std::string> kBesideClient = {"junk300", "fifo",  "roomfill", "patches8", "empty72",
                                                "sparse8", "stuck", "stuck3",   "stuck20", "stalled"};
// The cases whose calls converge on every icon.
const std::vector<std::string> kConverging = {"slow01", "slow05", "after25"};
bool converges(const std::string& name) { return std::ranges::find(kConverging, name) != kConverging.end(); }
bool has_client(const std::string& name) {
  return name == "clean" || converges(name) || std::ranges::find(kBesideClient, name) != kBesideClient.end();
}
constexpr int kStalledFolders = 25;
constexpr int kMostConvergingCalls = 40;
constexpr int kConcurrentCalls = 8;
constexpr std::uint32_t kNearCapBytes = kMaxIconTextureBytes - 1024;

// The archives whose opens never answer in a case: patch-2 in "stuck",
// patch-a, patch-b ... in "stuck3" and "stuck20".
std::vector<fs::path> stuck_in(const fs::path& root) {
  const std::string name = root.filename().string();
  const fs::path data = root / "client" / "Data";
  if (name == "stuck") return {data / "patch-2.MPQ"};
  const int count = name == "stuck3" ? 3 : name == "stuck20" ? 20 : 0;
  std::vector<fs::path> stuck;
  for (int i = 0; i < count; ++i) stuck.push_back(data / ("patch-" + std::string(1, static_cast<char>('a' + i)) + ".MPQ"));
  return stuck;
}

void write_case(const fs::path& root, const std::string& name) {
  const fs::path client = root / "client";
  fs::create_directories(client / "Data");
  fs::create_directories(root / "config");
  std::ofstream(root / "config" / "client.json") << saved_client_to_json({client.string()});
  if (name == "junk") fixtures::write_sparse_non_archive(client / "Data" / "junk.MPQ");
  if (name == "claims") std::ofstream(client / "Data" / "claims.MPQ", std::ios::binary) << fixtures::table_claim_archive();
  if (name == "sparse") fixtures::write_sparse_table_archive(client / "Data" / "sparse.MPQ");
  if (name == "sparse2") {
    fixtures::write_sparse_table_archive(client / "Data" / "patch-2.MPQ", 0x400000, 0x100000);
    fixtures::write_sparse_table_archive(client / "Data" / "patch-3.MPQ", 0x400000, 0x200000);
  }
  if (name == "junk257")
    for (int i = 0; i < 257; ++i) fixtures::write_sparse_non_archive(client / "Data" / ("junk-" + std::to_string(i) + ".MPQ"), 1 << 20);
  if (name == "tiny1100") {
    const std::string tiny = fixtures::write_mpq({});
    for (int i = 0; i < 1100; ++i) std::ofstream(client / "Data" / ("tiny-" + std::to_string(i) + ".MPQ"), std::ios::binary) << tiny;
  }
  if (name == "full16")
    for (int i = 0; i < 16; ++i)
      fixtures::write_held_table_archive(client / "Data" / ("base-" + std::to_string(i) + ".MPQ"), 1 << 18, 1 << 18);
  if (name == "bombs") fixtures::write_inflation_bomb_client(client, kIcons);
  if (name == "near6") fixtures::write_inflation_bomb_client(client, kIcons, kNearCapBytes);
  if (!has_client(name)) return;
  std::ofstream(root / "has-client") << "";
  fixtures::write_icon_client(client, {.icons = kIcons, .side = 64});
  if (name == "junk300")
    for (int i = 0; i < 300; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "junk-%03d.MPQ", i);
      fixtures::write_sparse_non_archive(client / "Data" / file, 1 << 20);
    }
  if (name == "fifo") {
    fs::create_directories(root / "flip");
    fixtures::build_mpq({}).write_to(root / "flip" / "archive.MPQ");
    if (::mkfifo((root / "flip" / "fifo.MPQ").c_str(), 0600) != 0) std::exit(1);
    fs::create_symlink(root / "flip" / "archive.MPQ", client / "Data" / "patch-2.MPQ");
  }
  if (name == "roomfill") fixtures::write_held_table_archive(client / "Data" / "ruRU" / "patch-zz.MPQ", 0x400000, 0x400000);
  for (char letter = 'a'; letter <= 'h'; ++letter) {
    const std::string patch = "patch-" + std::string(1, letter) + ".MPQ";
    if (name == "patches8") fixtures::write_held_table_archive(client / "Data" / patch, 1 << 19, 1 << 19);
    if (name == "sparse8") {
      fixtures::write_tables_over_a_hole(client / "Data" / patch, 1 << 19, 1 << 19);
      std::ifstream in(client / "Data" / patch, std::ios::binary);
      fs::create_directories(root / "as-read");
      std::ofstream(root / "as-read" / patch, std::ios::binary) << in.rdbuf();
    }
  }
  if (name == "empty72") {
    const std::string empty = fixtures::write_mpq({});
    fs::create_directories(client / "Data" / "enUS");
    for (char c : std::string("abcdefghijklmnopqrstuvwxyz0123456789")) {
      std::ofstream(client / "Data" / ("patch-" + std::string(1, c) + ".MPQ"), std::ios::binary) << empty;
      std::ofstream(client / "Data" / "enUS" / ("patch-enUS-" + std::string(1, c) + ".MPQ"), std::ios::binary) << empty;
    }
  }
  for (const fs::path& path : stuck_in(root)) fixtures::build_mpq({}).write_to(path);
  if (name == "after25")
    for (int f = 0; f < kStalledFolders; ++f) {
      const fs::path folder = root / "stalled" / std::to_string(f);
      fixtures::write_icon_client(folder / "client", {.icons = 3, .side = 4});
      fs::create_directories(folder / "config");
      std::ofstream(folder / "config" / "client.json") << saved_client_to_json({(folder / "client").string()});
    }
}

// How the archives are opened in a case's process: through the written-out
// copies of "as-read" when the case has them (sparse8), with the opens of the
// stuck archives held until the process ends, as they are otherwise; in
// "stalled", every read of a stored file held the same way.
class CaseOpener {
 public:
  explicit CaseOpener(const fs::path& root) {
    if (root.filename() == "stalled") {
      ClientArchiveShelf::Reads reads;
      reads.read = [released = released_](const MpqArchive& archive, std::uint32_t block, std::string_view name,
                                          std::uint32_t max_size) {
        released.wait();
        return mpq_read_stored(archive, block, name, max_size);
      };
      set_icon_archive_reads(std::move(reads));
      return;
    }
    const fs::path as_read = root / "as-read";
    const std::vector<fs::path> stuck = stuck_in(root);
    if (!fs::exists(as_read) && stuck.empty()) return;
    set_icon_archive_opener([as_read, stuck, released = released_](const fs::path& path) {
      if (std::ranges::find(stuck, path) != stuck.end()) released.wait();
      const fs::path copy = as_read / path.filename();
      return ArchiveFile::open(fs::exists(copy) ? copy : path);
    });
  }
  // Lets the held open go before the blocking pool waits for its work.
  void release() {
    if (!let_go_) {
      let_go_ = true;
      release_.set_value();
    }
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool let_go_ = false;
};

// The launcher's blocking pool, for the archives' opens and reads.
struct Blocking {
  ThreadPool pool{0, 512, std::chrono::seconds(30)};
  const ClientArchiveShelf::RunBlocking run = [this](std::function<void()> job) { pool.post(std::move(job)); };
};

// Flips Data/patch-2.MPQ between an archive and a FIFO every half millisecond
// while it lives (the "fifo" case), as a hostile process next to the launcher would.
class LinkFlipper {
 public:
  explicit LinkFlipper(const fs::path& root) {
    if (!fs::exists(root / "flip")) return;
    thread_ = std::jthread([root](std::stop_token stop) {
      const fs::path link = root / "client" / "Data" / "patch-2.MPQ";
      const fs::path next = root / "flip" / "next.MPQ";
      for (bool fifo = true; !stop.stop_requested(); fifo = !fifo) {
        std::error_code ignored;
        fs::remove(next, ignored);
        fs::create_symlink(root / "flip" / (fifo ? "fifo.MPQ" : "archive.MPQ"), next, ignored);
        fs::rename(next, link, ignored);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }

 private:
  std::jthread thread_;
};

// ---- the child: two calls

struct Call {
  double seconds = 0;
  double cpu_seconds = 0;
};

// A call and the icons it served.
struct Served {
  Call call;
  std::size_t icons = 0;
};

Served served_call(const Context& ctx, const std::vector<IconRequest>& requests,
                   const ClientArchiveShelf::RunBlocking& run_blocking) {
  const double cpu_start = bench::cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  auto answer = store_icons(ctx, requests, run_blocking);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = bench::cpu_seconds() - cpu_start;
  const std::size_t icons =
      answer ? static_cast<std::size_t>(std::ranges::count_if(*answer, [](const Json& e) { return e.is_string(); })) : 0;
  return {{elapsed, cpu}, icons};
}

// A call with nothing cached, which must serve `served` icons: beside a
// clean client all of them (or those of its base archives), elsewhere none.
// A call that serves another number is told on the standard output, as
// "failed" and why, and ends the child.
Call timed_call(const Context& ctx, const std::vector<IconRequest>& requests, std::size_t served,
                const ClientArchiveShelf::RunBlocking& run_blocking, bool empty_cache = true) {
  std::error_code ignored;
  if (empty_cache) fs::remove_all(*ctx.folders.local_data_dir / "icon-cache", ignored);
  const Served call = served_call(ctx, requests, run_blocking);
  if (call.icons != served) {
    std::printf("failed: store_icons served %zu of the %zu icons it should (%.2f s)\n", call.icons, served,
                call.call.seconds);
    std::fflush(stdout);
    std::_Exit(0);  // held reads may still run: the process ends without waiting for them
  }
  return call.call;
}

// The icons a case serves: the clean client's 128, but for the 42 "cast"
// icons of its patch where the patch gives way (empty72) or waits its turn
// behind stuck archives searched before it (stuck3, stuck20); none where the
// tables are never read (stalled), nor elsewhere.
std::size_t served_in(const fs::path& root) {
  const std::string name = root.filename().string();
  if (!fs::exists(root / "has-client") || name == "stalled") return 0;
  return name == "empty72" || name == "stuck3" || name == "stuck20" ? kIcons - kIcons / 3 : kIcons;
}

// The system's clocks, moved on by hand.
struct FakeMinuteClock final : Clock {
  std::chrono::steady_clock::duration moved{};
  std::chrono::system_clock::time_point system_now() override { return std::chrono::system_clock::now() + moved; }
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now() + moved; }
  void sleep_for(std::chrono::milliseconds) override {}
};

Context case_context(const fs::path& root) {
  Context ctx;
  ctx.folders.config_dir = root / "config";
  ctx.folders.local_data_dir = root / "local";
  return ctx;
}

// The clean client's requests are those of its generator, which gives the
// same ids for the same spec; elsewhere 128 item ids.
std::vector<IconRequest> case_requests(const fs::path& root) {
  std::vector<IconRequest> requests;
  if (fs::exists(root / "has-client")) {
    for (std::uint32_t i = 0; i < kIcons; ++i) {
      static const char* const kinds[] = {"item", "spell", "cast"};
      requests.push_back({kinds[i % 3], 1000 + i});
    }
    return requests;
  }
  for (std::size_t i = 0; i < kIcons; ++i) requests.push_back({"item", static_cast<std::uint32_t>(1 + i)});
  return requests;
}

int child(const fs::path& root) {
  const Context ctx = case_context(root);
  const std::vector<IconRequest> requests = case_requests(root);
  const std::size_t served = served_in(root);
  (void)sha256_hex("");  // the launcher has its digests loaded long before a store view
  const LinkFlipper flipper(root);
  CaseOpener opener(root);
  Blocking blocking;
  const long resident_before = bench::status_kib("VmRSS:");
  const Call first = timed_call(ctx, requests, served, blocking.run);
  const Call second = timed_call(ctx, requests, served, blocking.run);
  const long peak = bench::status_kib("VmHWM:");
  opener.release();
  std::printf("%.9f %.9f %.9f %.9f %ld %ld\n", first.seconds, first.cpu_seconds, second.seconds, second.cpu_seconds, peak,
              peak - resident_before);
  return 0;
}

// Every read of the client folder (or, in after25, of the stalled folders:
// their metadata, opens and stored files) answering after a delay, or never.
void set_converging_reads(const fs::path& root) {
  const std::string name = root.filename().string();
  const auto delay = std::chrono::milliseconds(name == "slow01" ? 100 : name == "slow05" ? 500 : 0);
  const fs::path slow_under = name == "after25" ? root / "stalled" : root / "client";
  auto wait = [delay, slow_under](const fs::path& path) {
    if (std::mismatch(slow_under.begin(), slow_under.end(), path.begin(), path.end()).first != slow_under.end()) return;
    if (delay.count() == 0) std::promise<void>().get_future().wait();  // never answers: the process ends with it
    std::this_thread::sleep_for(delay);
  };
  ClientArchiveShelf::Reads reads;
  reads.open = [wait, open = reads.open](const fs::path& path) {
    wait(path);
    return open(path);
  };
  reads.stamp = [wait, stamp = reads.stamp](const fs::path& path) {
    wait(path);
    return stamp(path);
  };
  if (delay.count() != 0)
    reads.list = [wait, list = reads.list](const fs::path& folder) {
      wait(folder);
      return list(folder);
    };
  reads.read = [wait, read = reads.read](const MpqArchive& archive, std::uint32_t block, std::string_view file,
                                         std::uint32_t max_size) {
    wait(archive.stamp.path);
    return read(archive, block, file, max_size);
  };
  set_icon_archive_reads(std::move(reads));
}

// Calls one after another with the cache kept, until one serves every icon
// and once more; in after25, first one call on each stalled folder, all at
// once. Prints each call's time and icons.
int converging_child(const fs::path& root) {
  const Context ctx = case_context(root);
  const std::vector<IconRequest> requests = case_requests(root);
  (void)sha256_hex("");
  set_converging_reads(root);
  Blocking blocking;
  if (root.filename() == "after25") {
    std::vector<std::jthread> stalled;
    for (int f = 0; f < kStalledFolders; ++f)
      stalled.emplace_back([&, f] {
        const Context stalled_ctx = case_context(root / "stalled" / std::to_string(f));
        (void)store_icons(stalled_ctx, {{"item", 1000}}, blocking.run);
      });
  }
  std::string told;
  bool all = false;
  for (int call = 0; call < kMostConvergingCalls; ++call) {
    const Served served = served_call(ctx, requests, blocking.run);
    told += " " + std::to_string(served.call.seconds) + " " + std::to_string(served.icons);
    if (all) break;  // the call after the first that served every icon
    all = served.icons == kIcons;
  }
  std::printf("%s%s\n", all ? "" : "failed: no call served every icon;", told.c_str());
  std::fflush(stdout);
  std::_Exit(0);  // held reads never answer: the process ends without waiting for them
}

// The converging calls on a client folder as it is, after one call on each stalled folder.
int calls_on(const fs::path& client, const std::vector<fs::path>& stalled_folders) {
  const fs::path root = fs::temp_directory_path() / ("orvane-bench-calls-on-" + std::to_string(::getpid()));
  auto context_for = [&](const fs::path& folder, const std::string& name) {
    fs::create_directories(root / name / "config");
    std::ofstream(root / name / "config" / "client.json") << saved_client_to_json({folder.string()});
    return case_context(root / name);
  };
  fs::create_directories(root);
  std::ofstream(root / "has-client") << "";
  const std::vector<IconRequest> requests = case_requests(root);
  Blocking blocking;
  {
    std::vector<std::jthread> stalled;
    for (std::size_t f = 0; f < stalled_folders.size(); ++f)
      stalled.emplace_back([&, f, ctx = context_for(stalled_folders[f], "stalled-" + std::to_string(f))] {
        const Served call = served_call(ctx, {{"item", 1000}}, blocking.run);
        std::printf("stalled folder %zu: %.3f s\n", f, call.call.seconds);
      });
  }
  const Context ctx = context_for(client, "client");
  bool all = false;
  for (int call = 1; call <= kMostConvergingCalls; ++call) {
    const Served served = served_call(ctx, requests, blocking.run);
    std::printf("call %d: %.3f s, %zu of %zu icons\n", call, served.call.seconds, served.icons, kIcons);
    std::fflush(stdout);
    if (all) break;
    all = served.icons == kIcons;
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  std::fflush(stdout);
  std::_Exit(all ? 0 : 1);  // held reads may never answer: the process ends without waiting for them
}

// The first calls of a fresh process, kConcurrentCalls at once: their wall time and the peak.
int concurrent_child(const fs::path& root) {
  const Context ctx = case_context(root);
  const std::vector<IconRequest> requests = case_requests(root);
  const std::size_t served = served_in(root);
  (void)sha256_hex("");
  const LinkFlipper flipper(root);
  CaseOpener opener(root);
  Blocking blocking;
  std::error_code ignored;
  fs::remove_all(root / "local" / "icon-cache", ignored);  // as the two calls before left it: every icon
  const long resident_before = bench::status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  {
    // The cache stays as the first call to finish leaves it: the calls come together, as the page's batches do.
    std::vector<std::jthread> calls;
    for (int i = 0; i < kConcurrentCalls; ++i)
      calls.emplace_back([&] { (void)timed_call(ctx, requests, served, blocking.run, false); });
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = bench::status_kib("VmHWM:");
  opener.release();
  std::printf("%.9f %ld %ld\n", elapsed, peak, peak - resident_before);
  return 0;
}

// The resident memory of a process after a store view of a whole client at
// its upper bound (full16 beside the clean client) and after a minute without
// an icon call (the clock the calls use, moved on by a minute, then the
// launcher's idle rule applied).
int resident_child(const fs::path& root) {
  write_case(root, "clean");
  for (int i = 0; i < 16; ++i)
    fixtures::write_held_table_archive(root / "client" / "Data" / ("base-" + std::to_string(i) + ".MPQ"), 1 << 18, 1 << 17);
  FakeMinuteClock clock;
  Context ctx = case_context(root);
  ctx.clock = &clock;
  (void)sha256_hex("");
  Blocking blocking;
  const long before = bench::status_kib("VmRSS:");
  (void)timed_call(ctx, case_requests(root), kIcons, blocking.run);
  const long after_view = bench::status_kib("VmRSS:");
  clock.moved += std::chrono::minutes(1);
  (void)let_go_of_idle_icon_archives(clock);
  const long after_idle = bench::status_kib("VmRSS:");
  std::printf("%ld %ld %ld\n", before, after_view, after_idle);
  return 0;
}

// ---- the parent

struct Measure {
  double seconds = 0;  // the first call
  double cpu_seconds = 0;
  double second_seconds = 0;
  double second_cpu_seconds = 0;
  long peak_kib = 0;
  long rise_kib = 0;
  double together_seconds = 0;  // kConcurrentCalls first calls at once
  long together_peak_kib = 0;
  long together_rise_kib = 0;
};

// A child's failure: what it told, or that it ended without telling.
std::string failure_of(const std::optional<std::string>& text) {
  if (!text) return "the child process failed";
  return text->starts_with("failed") ? text->substr(0, text->find('\n')) : "";
}

// One run of a case: its figures, or why it failed.
struct Run {
  Measure measure;
  std::string failed;
};

Run spawn_child(const std::string& self, const fs::path& root) {
  const auto text = bench::child_output(self, {"--child", root.string()});
  Run run;
  Measure& m = run.measure;
  run.failed = failure_of(text);
  if (run.failed.empty() && std::sscanf(text->c_str(), "%lf %lf %lf %lf %ld %ld", &m.seconds, &m.cpu_seconds,
                                        &m.second_seconds, &m.second_cpu_seconds, &m.peak_kib, &m.rise_kib) != 6)
    run.failed = "unreadable figures";
  if (!run.failed.empty()) return run;
  const auto together = bench::child_output(self, {"--concurrent", root.string()});
  run.failed = failure_of(together);
  if (!run.failed.empty()) run.failed = "8 at once: " + run.failed;
  else if (std::sscanf(together->c_str(), "%lf %ld %ld", &m.together_seconds, &m.together_peak_kib,
                       &m.together_rise_kib) != 3)
    run.failed = "8 at once: unreadable figures";
  return run;
}

// Each figure's median over the runs on its own.
Measure medians(const std::vector<Measure>& runs) {
  auto median_of = [&](auto field) {
    std::vector<std::remove_cvref_t<decltype(runs[0].*field)>> values;
    for (const Measure& m : runs) values.push_back(m.*field);
    std::ranges::sort(values);
    return values[values.size() / 2];
  };
  return {median_of(&Measure::seconds),          median_of(&Measure::cpu_seconds),       median_of(&Measure::second_seconds),
          median_of(&Measure::second_cpu_seconds), median_of(&Measure::peak_kib),          median_of(&Measure::rise_kib),
          median_of(&Measure::together_seconds),   median_of(&Measure::together_peak_kib), median_of(&Measure::together_rise_kib)};
}

}  // namespace

int main(int argc, char** argv) {
  platform::give_large_blocks_back_at_once();  // as the launcher does at start
  if (argc == 3 && std::string(argv[1]) == "--child") return child(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--concurrent") return concurrent_child(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--resident") return resident_child(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--converging") return converging_child(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--write-client") {
    fixtures::write_icon_client(argv[2], {.icons = kIcons, .side = 64});
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "--calls-on") return calls_on(argv[2], {argv + 3, argv + argc});
  int runs = 5;
  std::vector<std::string> cases;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (std::ranges::find(kCases, arg) != kCases.end()) cases.push_back(arg);
    else if (std::atoi(arg.c_str()) > 0) runs = std::atoi(arg.c_str());
    else {
      std::cerr << "usage: bench_archive_hostile [runs=5] [case ...]; unknown: " << arg << "\n";
      return 2;
    }
  }
  if (cases.empty()) cases = kCases;
  const bool everything = cases.size() == kCases.size();
  // The scales of the comparisons run beside the cases named.
  for (const char* scale : {"empty", "clean"})
    if (std::ranges::find(cases, scale) == cases.end()) cases.insert(cases.begin(), scale);
  const fs::path root = fs::temp_directory_path() / ("orvane-bench-archive-hostile-" + std::to_string(::getpid()));
  for (const std::string& name : cases) write_case(root / name, name);
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::map<std::string, std::vector<Measure>> measured;
  std::map<std::string, std::vector<std::string>> converged;  // each run's calls: seconds and icons, by pairs
  std::vector<std::string> failures;
  for (int run = 0; run < runs; ++run)
    for (const std::string& name : cases) {
      if (converges(name)) {
        const auto text = bench::child_output(self, {"--converging", (root / name).string()});
        const std::string failed = failure_of(text);
        if (!failed.empty()) failures.push_back(name + " (run " + std::to_string(run + 1) + "): " + failed);
        if (text) converged[name].push_back(text->substr(0, text->find('\n')));
        continue;
      }
      const Run measure = spawn_child(self, root / name);
      if (measure.failed.empty()) measured[name].push_back(measure.measure);
      else failures.push_back(name + " (run " + std::to_string(run + 1) + "): " + measure.failed);
    }
  const auto resident = everything ? bench::child_output(self, {"--resident", (root / "resident").string()}) : std::nullopt;
  fs::remove_all(root);

  std::cout << std::fixed << std::setprecision(2);
  std::cout << "store_icons, " << kIcons << " item icons from a junk or hostile client folder, the same call twice in one"
            << " process, median of " << runs << " runs\n";
  const bool scales = !measured["empty"].empty() && !measured["clean"].empty();
  const Measure empty = scales ? medians(measured["empty"]) : Measure{};
  const Measure clean = scales ? medians(measured["clean"]) : Measure{};
  for (const std::string& name : cases) {
    if (converges(name) || measured[name].empty()) continue;
    const Measure m = medians(measured[name]);
    std::cout << "  " << std::left << std::setw(8) << name << std::right << " first " << std::setw(8)
              << m.seconds * 1000 << " ms (cpu " << std::setw(8) << m.cpu_seconds * 1000 << ")  second " << std::setw(6)
              << m.second_seconds * 1000 << " ms (cpu " << std::setw(6) << m.second_cpu_seconds * 1000 << "), "
              << std::setw(5) << m.second_seconds / empty.second_seconds << "x the empty folder's (cpu " << std::setw(5)
              << m.second_cpu_seconds / empty.second_cpu_seconds << "x)  peak " << std::setw(7)
              << m.peak_kib << " KiB, rise " << std::setw(7) << m.rise_kib << " KiB;  " << kConcurrentCalls
              << " at once " << std::setw(8) << m.together_seconds * 1000 << " ms, peak " << std::setw(7)
              << m.together_peak_kib << " KiB, rise " << std::setw(7) << m.together_rise_kib << " KiB\n";
  }
  std::cout << "  beside a clean client (icons served), each against the clean client's own figures:\n";
  for (const std::string& name : kBesideClient) {
    if (measured[name].empty() || !scales) continue;
    const Measure m = medians(measured[name]);
    std::cout << "  " << std::left << std::setw(8) << name << std::right << " first " << std::setw(6)
              << m.seconds / clean.seconds << "x, second " << std::setw(6) << m.second_seconds / clean.second_seconds
              << "x the clean client's; " << kConcurrentCalls << " at once " << std::setw(6)
              << m.together_seconds / clean.together_seconds << "x, peak " << std::setw(6)
              << static_cast<double>(m.together_peak_kib) / clean.together_peak_kib << "x\n";
  }
  if (!converged.empty())
    std::cout << "  calls one after another until every icon is served, then once more (seconds and icons of each"
              << " call; the clean client's first call " << clean.seconds << " s, second " << clean.second_seconds
              << " s):\n";
  for (const auto& [name, told] : converged)
    for (const std::string& calls : told) std::cout << "  " << std::left << std::setw(8) << name << calls << "\n";
  long before = 0, after_view = 0, after_idle = 0;
  if (resident && std::sscanf(resident->c_str(), "%ld %ld %ld", &before, &after_view, &after_idle) == 3)
    std::cout << "  resident memory, a whole client at its upper bound: " << before << " KiB before the store view, "
              << after_view << " KiB after it, " << after_idle << " KiB after a minute without an icon call\n";
  std::cout << "  goal: first calls under 50 ms and 8 MiB of rise (near6, full16, patches8 and sparse8 excepted: textures"
            << " inflated once, tables really held loaded once; stuck, stuck3, stuck20, stalled: one wait of 5 s); every second"
            << " call within 3 times"
            << " the empty folder's; a slow share served in full within a few calls, then from the cache; the clean"
            << " client after stalled folders served at once\n";
  for (const std::string& failure : failures) std::cout << "  FAILED " << failure << "\n";
  return failures.empty() ? 0 : 1;
}
