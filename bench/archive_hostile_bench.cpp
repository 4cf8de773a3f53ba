// store_icons for 128 item icons against client folders that hold junk or
// hostile archives, each case a folder of its own:
//   empty   Data holds no archive (the scale: what a call costs anyway)
//   junk    Data/junk.MPQ, a 4 GiB sparse file that is no archive
//   claims  Data/claims.MPQ, 637 bytes whose header claims 3,400,000 hash slots
//   bombs   Data/common.MPQ, about 8 MB: the item table and 128 textures, each
//           a zlib stream of 64 MiB of zeros
// Each call runs in a child process of its own, which reports its wall time,
// its CPU time (all threads), its peak resident memory and how far that peak
// rose during the call. The medians of the runs are printed.
//
//   bench_archive_hostile [runs=5]
//
// Goal: a hostile folder costs a call about what an empty one does (under
// 50 ms and under 8 MiB of rise each).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "archive/store_icons.h"
#include "client/saved_client.h"
#include "core/context.h"
#include "core/digest.h"
#include "fixtures/hostile_archives.h"

extern char** environ;

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr std::size_t kIcons = 128;
const std::vector<std::string> kCases = {"empty", "junk", "claims", "bombs"};

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void write_case(const fs::path& root, const std::string& name) {
  const fs::path client = root / "client";
  fs::create_directories(client / "Data");
  fs::create_directories(root / "config");
  std::ofstream(root / "config" / "client.json") << saved_client_to_json({client.string()});
  if (name == "junk") fixtures::write_sparse_non_archive(client / "Data" / "junk.MPQ");
  if (name == "claims") std::ofstream(client / "Data" / "claims.MPQ", std::ios::binary) << fixtures::table_claim_archive();
  if (name == "bombs") fixtures::write_inflation_bomb_client(client, kIcons);
}

// ---- the child: one call

int child(const fs::path& root) {
  Context ctx;
  ctx.folders.config_dir = root / "config";
  ctx.folders.local_data_dir = root / "local";
  std::vector<IconRequest> requests;
  for (std::size_t i = 0; i < kIcons; ++i) requests.push_back({"item", static_cast<std::uint32_t>(1 + i)});
  (void)sha256_hex("");  // the launcher has its digests loaded long before a store view
  const long resident_before = status_kib("VmRSS:");
  const double cpu_start = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  auto answer = store_icons(ctx, requests);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  if (!answer || answer->size() != kIcons || std::ranges::any_of(*answer, [](const Json& e) { return !e.is_null(); })) {
    std::cerr << "store_icons did not answer " << kIcons << " nulls\n";
    return 1;
  }
  const long peak = status_kib("VmHWM:");
  std::printf("%.9f %.9f %ld %ld\n", elapsed, cpu, peak, peak - resident_before);
  return 0;
}

// ---- the parent

struct Measure {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kib = 0;
  long rise_kib = 0;
};

Measure spawn_child(const std::string& self, const fs::path& root) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string mode = "--child", root_text = root.string();
  std::vector<char*> argv{const_cast<char*>(self.c_str()), mode.data(), root_text.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Measure m;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text.c_str(), "%lf %lf %ld %ld", &m.seconds, &m.cpu_seconds, &m.peak_kib, &m.rise_kib) != 4) {
    std::cerr << root << ": run failed\n";
    std::exit(1);
  }
  return m;
}

Measure median(std::vector<Measure> runs) {
  std::ranges::sort(runs, {}, &Measure::seconds);
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return child(argv[2]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path root = fs::temp_directory_path() / ("orvane-bench-archive-hostile-" + std::to_string(::getpid()));
  for (const std::string& name : kCases) write_case(root / name, name);
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::vector<std::vector<Measure>> measured(kCases.size());
  for (int run = 0; run < runs; ++run)
    for (std::size_t c = 0; c < kCases.size(); ++c) measured[c].push_back(spawn_child(self, root / kCases[c]));
  fs::remove_all(root);

  std::cout << std::fixed << std::setprecision(2);
  std::cout << "store_icons, " << kIcons << " item icons from a junk or hostile client folder, median of " << runs
            << " runs (by wall time)\n";
  for (std::size_t c = 0; c < kCases.size(); ++c) {
    const Measure m = median(measured[c]);
    std::cout << "  " << std::left << std::setw(8) << kCases[c] << std::right << std::setw(10) << m.seconds * 1000
              << " ms (cpu " << std::setw(9) << m.cpu_seconds * 1000 << " ms)  peak " << std::setw(7) << m.peak_kib
              << " KiB, rise in the call " << std::setw(7) << m.rise_kib << " KiB\n";
  }
  std::cout << "  goal: every case under 50 ms and 8 MiB of rise\n";
  return 0;
}
