// Verification and installation of a patch of large archives against the
// system tools on the same files in the same run: `sha256sum` and
// `openssl dgst -sha256` for verification, `openssl dgst` + `cp` + `sync` +
// `openssl dgst` for installation (which hashes each source, copies it, flushes the copy and
// hashes it again). Every measurement runs in a child process, so wall time,
// CPU time (user + system, all threads) and peak resident memory are taken
// the same way for all of them. "verify, one file at a time" is the same
// check without the hashing pool, the reference for its gain and its memory.
// On a machine busy with other work the wall-time gain of the pool is bounded
// by the share of the cores this process gets; the CPU column shows the work.
//
//   bench_patch [size_mib=256] [count=4] [runs=3]
//
// The archives are generated fresh (random bytes) in $TMPDIR. The files fit
// in the page cache, so the numbers compare hashing and copying, plus the
// flushes to disk. Peak memory is also measured on a set of 16 MiB archives
// to show that it does not grow with the archive size.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "core/digest.h"
#include "core/json.h"
#include "patch/install.h"
#include "patch/manifest.h"
#include "patch/names.h"
#include "support/signing.h"

extern char** environ;

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr std::uint64_t kSeconds = 1'700'000'000;

struct Measure {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system
  long peak_kib = 0;
};

// Peak resident size of a running process (VmHWM). Taken by polling, since
// the rusage of a spawned child also counts the parent's memory at exec time.
long peak_kib_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

Measure run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::cerr << "cannot start " << args[0] << "\n";
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  long peak = 0;
  struct rusage usage {};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    peak = std::max(peak, peak_kib_of(pid));
    usleep(2000);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << args[0] << " " << (args.size() > 1 ? args[1] : "") << " failed\n";
    std::exit(2);
  }
  auto to_seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds, to_seconds(usage.ru_utime) + to_seconds(usage.ru_stime), peak};
}

Measure run_sequence(const std::vector<std::vector<std::string>>& commands) {
  Measure total;
  for (const auto& command : commands) {
    Measure one = run_child(command);
    total.seconds += one.seconds;
    total.cpu_seconds += one.cpu_seconds;
    total.peak_kib = std::max(total.peak_kib, one.peak_kib);
  }
  return total;
}

// Writes `count` archives of `size_mib` MiB and their signed description.
std::vector<std::string> write_patch_folder(const fs::path& folder, std::size_t size_mib, int count) {
  std::vector<std::string> paths;
  Manifest manifest;
  std::string block(1 << 20, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < count; ++i) {
    std::string path = "data/patch-" + std::string(1, static_cast<char>('a' + i)) + ".mpq";
    fs::create_directories((folder / path).parent_path());
    std::ofstream out(folder / path, std::ios::binary | std::ios::trunc);
    Sha256 digest;
    for (std::size_t mib = 0; mib < size_mib; ++mib) {
      for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        std::memcpy(block.data() + j, &state, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      digest.update(block);
    }
    manifest.files.push_back(Entry{path, size_mib << 20, digest.finish_hex()});
    paths.push_back((folder / path).string());
  }
  std::string description = to_compact(manifest_json(manifest));
  std::ofstream(folder / "orvane-patch.json", std::ios::binary) << description;
  std::ofstream(folder / "orvane-patch.sig", std::ios::binary) << test::sign_hex(description);
  return paths;
}

void reset_client(const fs::path& client) {
  fs::remove_all(client);
  fs::create_directories(client / "Data");
}

// Child modes: the measured work itself.
int child_install(const fs::path& client, const fs::path& source) {
  auto folder = open_local_patch_folder(test::test_public_key(), source.string());
  if (!folder) return std::cerr << folder.error() << "\n", 1;
  auto state = install_patch_files(fs::canonical(client), folder->folder, folder->manifest.files, kSeconds);
  if (!state) return std::cerr << state.error() << "\n", 1;
  return 0;
}

int child_verify(const fs::path& client) {
  auto damaged = verify_installed_patch(client);
  if (!damaged || !damaged->empty()) return std::cerr << "verification failed\n", 1;
  return 0;
}

// The same checks one file after another, as verification did before the
// hashing pool: the reference for time and peak memory.
int child_verify_one_by_one(const fs::path& client) {
  auto state = load_patch_state(client);
  if (!state) return std::cerr << "no journal\n", 1;
  for (const Installed& record : state->files) {
    auto target = resolve_client_target(client, *split_patch_path(record.path));
    if (!target || !file_still_matches(std::get<fs::path>(*target), *record.sha256))
      return std::cerr << "verification failed\n", 1;
  }
  return 0;
}

struct Round {
  Measure install, copy_baseline, verify, verify_one_by_one, sha256sum, openssl;
};

Round measure_round(const std::string& self, const fs::path& work, const std::vector<std::string>& sources) {
  const fs::path client = work / "client";
  const fs::path copies = work / "copies";
  Round round;
  reset_client(client);
  round.install = run_child({self, "install", client.string(), (work / "source").string()});
  std::vector<std::string> installed;
  for (const std::string& source : sources) installed.push_back((client / "Data" / fs::path(source).filename()).string());

  fs::remove_all(copies);
  fs::create_directories(copies);
  std::vector<std::string> cp = {"cp"}, sync = {"sync"}, hash_copies = {"openssl", "dgst", "-sha256"};
  cp.insert(cp.end(), sources.begin(), sources.end());
  cp.push_back(copies.string());
  for (const std::string& source : sources) {
    sync.push_back((copies / fs::path(source).filename()).string());
    hash_copies.push_back(sync.back());
  }
  std::vector<std::string> hash_sources = {"openssl", "dgst", "-sha256"};
  hash_sources.insert(hash_sources.end(), sources.begin(), sources.end());
  round.copy_baseline = run_sequence({hash_sources, cp, sync, hash_copies});

  round.verify = run_child({self, "verify", client.string()});
  round.verify_one_by_one = run_child({self, "verify-one-by-one", client.string()});
  std::vector<std::string> sha256sum = {"sha256sum"}, openssl = {"openssl", "dgst", "-sha256"};
  sha256sum.insert(sha256sum.end(), installed.begin(), installed.end());
  openssl.insert(openssl.end(), installed.begin(), installed.end());
  round.sha256sum = run_child(sha256sum);
  round.openssl = run_child(openssl);
  return round;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void report_line(const char* name, const std::vector<Round>& rounds, Measure Round::*field, double mib,
                 const std::vector<std::pair<const char*, Measure Round::*>>& against) {
  std::vector<double> times, cpu;
  long peak = 0;
  for (const Round& round : rounds) {
    times.push_back((round.*field).seconds);
    cpu.push_back((round.*field).cpu_seconds);
    peak = std::max(peak, (round.*field).peak_kib);
  }
  double t = median(times);
  std::cout << std::left << std::setw(42) << name << std::right << std::fixed << std::setprecision(3) << std::setw(7) << t
            << " s  cpu " << std::setw(6) << median(cpu) << " s " << std::setw(6) << std::setprecision(0) << mib / t
            << " MiB/s  peak " << std::setw(6) << peak << " KiB";
  for (const auto& [label, other] : against) {
    std::vector<double> theirs;
    for (const Round& round : rounds) theirs.push_back((round.*other).seconds);
    std::cout << "  x" << std::setprecision(2) << median(theirs) / t << " vs " << label;
  }
  std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "install") return child_install(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "verify") return child_verify(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "verify-one-by-one") return child_verify_one_by_one(argv[2]);

  const std::size_t size_mib = argc > 1 ? std::stoul(argv[1]) : 256;
  const int count = argc > 2 ? std::stoi(argv[2]) : 4;
  const int runs = argc > 3 ? std::stoi(argv[3]) : 3;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 2;
  const fs::path work = pattern;

  const double total_mib = static_cast<double>(size_mib) * count;
  std::cout << "patch of " << count << " archives of " << size_mib << " MiB (" << total_mib << " MiB), median of " << runs
            << " runs; xN = baseline time / our time (above 1: we are faster)\n";
  std::vector<std::string> sources = write_patch_folder(work / "source", size_mib, count);
  std::vector<Round> rounds;
  for (int run = 0; run < runs; ++run) rounds.push_back(measure_round(self, work, sources));

  report_line("verify_patch", rounds, &Round::verify, total_mib,
              {{"sha256sum", &Round::sha256sum}, {"openssl dgst", &Round::openssl}, {"one by one", &Round::verify_one_by_one}});
  report_line("verify, one file at a time", rounds, &Round::verify_one_by_one, total_mib, {});
  report_line("sha256sum", rounds, &Round::sha256sum, total_mib, {});
  report_line("openssl dgst -sha256", rounds, &Round::openssl, total_mib, {});
  report_line("install_patch (hash, copy, flush, hash)", rounds, &Round::install, total_mib,
              {{"openssl+cp+sync+openssl", &Round::copy_baseline}});
  report_line("openssl dgst + cp + sync + openssl dgst", rounds, &Round::copy_baseline, total_mib, {});

  // Peak memory does not follow the archive size: the same work on 16 MiB archives.
  fs::remove_all(work / "source");
  fs::remove_all(work / "copies");
  std::vector<std::string> small_sources = write_patch_folder(work / "source", 16, count);
  Round small = measure_round(self, work, small_sources);
  std::cout << "peak KiB with 16 MiB archives: install " << small.install.peak_kib << ", verify " << small.verify.peak_kib
            << " (one by one " << small.verify_one_by_one.peak_kib << "); with " << size_mib
            << " MiB: install " << rounds.back().install.peak_kib << ", verify " << rounds.back().verify.peak_kib
            << " (one by one " << rounds.back().verify_one_by_one.peak_kib << ")\n";
  fs::remove_all(work);
  return 0;
}
