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
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "archive/store_icons.h"
#include "child_process.h"
#include "client/saved_client.h"
#include "core/context.h"
#include "core/digest.h"
#include "fixtures/hostile_archives.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr std::size_t kIcons = 128;
const std::vector<std::string> kCases = {"empty", "junk", "claims", "bombs"};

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
  const long resident_before = bench::status_kib("VmRSS:");
  const double cpu_start = bench::cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  auto answer = store_icons(ctx, requests);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = bench::cpu_seconds() - cpu_start;
  if (!answer || answer->size() != kIcons || std::ranges::any_of(*answer, [](const Json& e) { return !e.is_null(); })) {
    std::cerr << "store_icons did not answer " << kIcons << " nulls\n";
    return 1;
  }
  const long peak = bench::status_kib("VmHWM:");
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
  const auto text = bench::child_output(self, {"--child", root.string()});
  Measure m;
  if (!text || std::sscanf(text->c_str(), "%lf %lf %ld %ld", &m.seconds, &m.cpu_seconds, &m.peak_kib, &m.rise_kib) != 4) {
    std::cerr << root << ": run failed\n";
    std::exit(1);
  }
  return m;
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
    const Measure m = bench::median(measured[c]);
    std::cout << "  " << std::left << std::setw(8) << kCases[c] << std::right << std::setw(10) << m.seconds * 1000
              << " ms (cpu " << std::setw(9) << m.cpu_seconds * 1000 << " ms)  peak " << std::setw(7) << m.peak_kib
              << " KiB, rise in the call " << std::setw(7) << m.rise_kib << " KiB\n";
  }
  std::cout << "  goal: every case under 50 ms and 8 MiB of rise\n";
  return 0;
}
