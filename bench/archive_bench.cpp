// store_icons for 128 mixed icons (DXT1/3/5, palette, plain; items, spells,
// casts) from a generated client, cold (archives opened, tables and textures
// read, PNG encoded, cache written) and warm (every icon from the cache),
// against the floor: `pread` of the same stored byte ranges plus zlib
// inflation of the same sectors, in one run. Each measurement runs in a child
// process of its own, which reports its wall time, its CPU time (all threads:
// cold rendering uses several), its peak resident memory and the size of the
// answer the page receives.
//
//   bench_archive [runs=7]
//
// Goals: warm under 10 ms for 128 icons; cold within 2× of the floor.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "archive/store_icons.h"
#include "child_process.h"
#include "client/saved_client.h"
#include "core/context.h"
#include "core/digest.h"
#include "core/thread_pool.h"
#include "fixtures/icon_client.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr std::size_t kIcons = 128;
constexpr std::uint64_t kSectorSize = 4096;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Context context_for(const fs::path& root) {
  Context ctx;
  ctx.folders.config_dir = root / "config";
  ctx.folders.local_data_dir = root / "local";
  return ctx;
}

std::vector<IconRequest> requests_of(const fixtures::IconClient& client) {
  std::vector<IconRequest> requests;
  for (const auto& r : client.requests) requests.push_back({r.kind, r.id});
  return requests;
}

// ---- the child's measurements

double run_store_icons(const fs::path& root, const std::vector<IconRequest>& requests, std::size_t& answer_bytes) {
  const Context ctx = context_for(root);
  ThreadPool blocking(0, 64);  // the launcher's blocking pool, for the archives' opens
  const auto start = std::chrono::steady_clock::now();
  auto answer = store_icons(ctx, requests, [&](std::function<void()> job) { blocking.post(std::move(job)); });
  const double elapsed = seconds_since(start);
  if (!answer || answer->size() != kIcons || std::ranges::any_of(*answer, [](const Json& e) { return e.is_null(); })) {
    std::cerr << "store_icons did not answer every icon\n";
    std::exit(1);
  }
  for (const Json& entry : *answer) answer_bytes += entry.get_ref<const std::string&>().size();
  return elapsed;
}

// The same stored bytes read with pread and inflated sector by sector with zlib.
double run_floor(const fixtures::IconClient& client) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t produced = 0;
  std::vector<int> files;
  for (const fs::path& archive : client.archives) files.push_back(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  for (const auto& stored : client.stored) {
    const int fd = files[std::ranges::find(client.archives, stored.archive) - client.archives.begin()];
    std::string bytes(stored.stored_size, '\0');
    if (::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(stored.position)) != static_cast<ssize_t>(bytes.size()))
      std::exit(1);
    const std::size_t sectors = (stored.file_size + kSectorSize - 1) / kSectorSize;
    std::string out(kSectorSize, '\0');
    for (std::size_t i = 0; i < sectors; ++i) {
      std::uint32_t begin = 0, end = 0;
      std::memcpy(&begin, bytes.data() + 4 * i, 4);
      std::memcpy(&end, bytes.data() + 4 * (i + 1), 4);
      const std::size_t expected = std::min<std::size_t>(stored.file_size - i * kSectorSize, kSectorSize);
      if (end - begin >= expected) {
        produced += expected;
        continue;
      }
      uLongf length = out.size();
      if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data() + begin + 1),
                     end - begin - 1) != Z_OK)
        std::exit(1);
      produced += length;
    }
  }
  for (int fd : files) ::close(fd);
  const double elapsed = seconds_since(start);
  if (produced == 0) std::exit(1);
  return elapsed;
}

// The parent's client as a plain list, so a child learns the requests and
// the stored ranges without generating anything (which would count in its peak).
void save_layout(const fixtures::IconClient& client, const fs::path& file) {
  std::ofstream out(file);
  for (const auto& r : client.requests) out << "R " << r.kind << ' ' << r.id << '\n';
  for (const auto& a : client.archives) out << "A " << a.string() << '\n';
  for (const auto& s : client.stored)
    out << "S " << s.position << ' ' << s.stored_size << ' ' << s.file_size << ' ' << s.archive.string() << '\n';
}

fixtures::IconClient load_layout(const fs::path& file) {
  fixtures::IconClient client;
  std::ifstream in(file);
  for (std::string tag; in >> tag;) {
    if (tag == "R") {
      fixtures::IconClientRequest request;
      in >> request.kind >> request.id;
      client.requests.push_back(request);
    } else {
      std::string path;
      fixtures::IconClientStored stored;
      if (tag == "S") in >> stored.position >> stored.stored_size >> stored.file_size;
      in.ignore(1);
      std::getline(in, path);
      if (tag == "A") client.archives.push_back(path);
      if (tag == "S") {
        stored.archive = path;
        client.stored.push_back(stored);
      }
    }
  }
  return client;
}

int child(const std::string& phase, const fs::path& root) {
  const fixtures::IconClient client = load_layout(root / "layout.txt");
  const auto requests = requests_of(client);
  if (phase == "cold") fs::remove_all(root / "local" / "icon-cache");
  // The launcher has loaded OpenSSL's digests (TLS, downloads) long before a
  // store view; a fresh child loads them (about 1 ms) before the clock starts.
  if (phase != "floor") (void)sha256_hex("");
  std::size_t answer_bytes = 0;
  const double cpu_start = bench::cpu_seconds();
  const double elapsed = phase == "floor" ? run_floor(client) : run_store_icons(root, requests, answer_bytes);
  const double cpu = bench::cpu_seconds() - cpu_start;
  std::printf("%.9f %.9f %ld %zu\n", elapsed, cpu, bench::status_kib("VmHWM:"), answer_bytes);
  return 0;
}

// ---- the parent

struct Measure {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kib = 0;
  std::size_t answer_bytes = 0;  // data URLs, as the page receives them
};

Measure spawn_child(const std::string& self, const std::string& phase, const fs::path& root) {
  const auto text = bench::child_output(self, {"--child", phase, root.string()});
  Measure measure;
  if (!text || std::sscanf(text->c_str(), "%lf %lf %ld %zu", &measure.seconds, &measure.cpu_seconds, &measure.peak_kib,
                           &measure.answer_bytes) != 4) {
    std::cerr << phase << " run failed\n";
    std::exit(1);
  }
  return measure;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path root = fs::temp_directory_path() / ("orvane-bench-archive-" + std::to_string(::getpid()));
  fs::create_directories(root / "config");
  save_layout(fixtures::write_icon_client(root / "client", {.icons = kIcons, .encrypt = false}), root / "layout.txt");
  std::ofstream(root / "config" / "client.json") << saved_client_to_json({(root / "client").string()});
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::vector<Measure> cold, warm, floor;
  for (int i = 0; i < runs; ++i) {
    floor.push_back(spawn_child(self, "floor", root));
    cold.push_back(spawn_child(self, "cold", root));
    warm.push_back(spawn_child(self, "warm", root));
  }
  fs::remove_all(root);

  const Measure c = bench::median(cold), w = bench::median(warm), f = bench::median(floor);
  auto ms = [](double s) { return s * 1000; };
  auto line = [&](const char* name, const Measure& m, const char* goal) {
    std::cout << "  " << std::left << std::setw(22) << name << std::right << std::setw(8) << ms(m.seconds) << " ms (cpu "
              << std::setw(7) << ms(m.cpu_seconds) << " ms)  peak " << std::setw(6) << m.peak_kib << " KiB";
    if (*goal)
      std::cout << "  " << m.seconds / f.seconds << "x floor (cpu " << m.cpu_seconds / f.cpu_seconds << "x)  answer "
                << static_cast<double>(m.answer_bytes) / 1024 << " KiB  " << goal;
    std::cout << "\n";
  };
  std::cout << std::fixed << std::setprecision(2);
  std::cout << "store_icons, " << kIcons << " mixed 64x64 icons, median of " << runs << " runs (by wall time)\n";
  line("floor (pread + zlib)", f, "");
  line("cold", c, "goal <= 2x floor");
  line("warm", w, "goal < 10 ms");
  return 0;
}
