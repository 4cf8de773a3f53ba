// Installing a launcher update of a large executable against what the same
// bytes cost with the system tools, in the same run: `cp` of the new build
// beside the target, `sha256sum` of the copy and `sync`. The install does
// more (it checks the signed folder, hashes the new build, keeps a copy of the
// running build and hashes it, copies the new build, flushes and renames);
// the ratio says what that costs on top of a plain verified copy.
//
//   bench_update [size_mib=100] [runs=5]
//
// Files are generated fresh (random bytes) in $TMPDIR and sit in the page
// cache, so the numbers compare hashing and copying plus the flushes to disk.
// Every measured run starts after a `sync`, so no run flushes another's writes.
#include <fcntl.h>
#include <spawn.h>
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
#include <random>
#include <string>
#include <vector>

#include "core/digest.h"
#include "support/signing.h"
#include "update/install.h"

extern char** environ;

namespace {

using namespace orvane;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

bool run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t size_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const char* tmp = std::getenv("TMPDIR");
  fs::path root = fs::path(tmp ? tmp : "/tmp") / ("orvane-bench-update-" + std::to_string(::getpid()));
  fs::create_directories(root / "update");

  const std::string old_build = random_bytes(size_mib << 20, 1);
  const std::string new_build = random_bytes(size_mib << 20, 2);
  std::string description = R"({"schema":1,"product":"orvane-kell-launcher","version":"0.3.0","file":"orvane-kell-launcher","size":)" +
                            std::to_string(new_build.size()) + R"(,"sha256":")" + sha256_hex(new_build) + "\"}";
  write_file(root / "update" / "orvane-update.json", description);
  write_file(root / "update" / "orvane-update.sig", test::sign_hex(description));
  write_file(root / "update" / "orvane-kell-launcher", new_build);

  std::vector<double> ours, baseline;
  for (int run = 0; run < runs; ++run) {
    fs::path install = root / ("install-" + std::to_string(run));
    fs::create_directories(install / "bin");
    write_file(install / "bin" / "orvane-kell-launcher", old_build);
    UpdateGuard guard;
    RunningLauncher launcher{install / "bin" / "orvane-kell-launcher", install / "bin" / "orvane-kell-launcher",
                             "0.2.42", test::test_public_key(), install / "updates", &guard};

    run_tool({"sync"});
    auto start = Steady::now();
    bool ok = run_tool({"cp", (root / "update" / "orvane-kell-launcher").string(), (install / "bin" / "copy").string()}) &&
              run_tool({"sha256sum", (install / "bin" / "copy").string()}) && run_tool({"sync"});
    baseline.push_back(seconds_since(start));
    if (!ok) {
      std::cerr << "the system tools failed\n";
      return 1;
    }

    run_tool({"sync"});
    start = Steady::now();
    auto state = apply_update(launcher, root / "update", 1'700'000'000 + run);
    ours.push_back(seconds_since(start));
    if (!state) {
      std::cerr << "install failed: " << state.error() << "\n";
      return 1;
    }
    fs::remove_all(install);
  }
  fs::remove_all(root);

  std::cout << std::fixed << std::setprecision(3) << "update install of a " << size_mib << " MiB executable, median of "
            << runs << " runs\n"
            << "  install:             " << median(ours) << " s\n"
            << "  cp + sha256sum + sync: " << median(baseline) << " s\n"
            << std::setprecision(2) << "  ratio: x" << median(ours) / median(baseline) << " (goal at most x1.3)\n";
  return 0;
}
