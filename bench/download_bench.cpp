// Download throughput and peak memory of http_get_limited against `curl -o`,
// both fetching the same file from the same loopback HTTPS server in this run.
// Each fetch runs in a child process, so time and peak resident memory are
// measured the same way for both.
//
//   bench_download [size_mib=64] [runs=5]      (needs curl: scripts/install-deps e2e)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "net/http_get_limited.h"
#include "support/https_test_server.h"

extern char** environ;

namespace {

using namespace orvane;
constexpr const char* host = "bench.orvane.test";
constexpr const char* path = "/patch/client/bench.bin";

struct Measure {
  double seconds;
  double cpu_seconds;
  long peak_kib;
};

// Runs `args`, waits, and answers its wall time and peak resident size.
Measure run_child(const std::vector<std::string>& args) {
  // The pointers borrow the strings of `args`, which outlive the spawn; the closing null ends the
  // list.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The clock starts before the spawn, so process start-up counts for both contenders.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // A name without a slash, such as curl, is looked up in PATH; /proc/self/exe has slashes and is
  // used as it stands.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::cerr << "cannot start " << args[0] << "\n";
    std::exit(2);
  }
  int status = 0;
  rusage usage{};
  // wait4 reaps this child and gives the usage of it alone, where getrusage would add up all
  // children reaped so far.
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << args[0] << " failed\n";
    std::exit(2);
  }
  // 1 s and 250000 µs become 1.25.
  const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds, cpu(usage.ru_utime) + cpu(usage.ru_stime), usage.ru_maxrss};
}

// Sorts its own copy, so the caller keeps run order. Needs at least one value; of an even count it
// takes the upper middle one, index 2 of 4.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Child: one download into memory, checked for its size.
int fetch(const std::string& ca_file, const std::string& connect_to, std::uint64_t size) {
  std::ifstream in(ca_file);
  DownloadSettings settings;
  settings.product_host = host;
  settings.ca_pem.assign(std::istreambuf_iterator<char>(in), {});
  settings.connect_to = {connect_to};
  const auto body =
      http_get_limited(settings, std::string("https://") + host + path, size, [](std::string_view) { return true; }).body;
  if (!body) {
    std::cerr << body.error() << "\n";
    return 1;
  }
  // The exit status is the only result passed back: run_child ends the benchmark on anything but
  // 0, so a short body never counts as a fast run.
  return body->size() == size ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the size is parsed, since "--fetch" is not a number and std::stoull would
  // throw.
  if (argc == 5 && std::string(argv[1]) == "--fetch") return fetch(argv[2], argv[3], std::stoull(argv[4]));

  // Mebibytes to bytes: 64 << 20 is 67108864.
  const std::uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 64) << 20;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench_download." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string ca_file = dir / "ca.pem";
  const std::string out_file = dir / "curl.out";

  // The server lives in a process of its own: the fetchers started from this
  // small process begin with the same small footprint.
  int ready[2], hold[2];
  // `ready` carries the port from server to parent; `hold` carries no data, its closing is the
  // signal to stop.
  if (pipe(ready) != 0 || pipe(hold) != 0) return 2;
  const pid_t server_pid = fork();
  if (server_pid == 0) {
    close(ready[0]);
    // Without this the server would hold a write end itself, and its read below would never see
    // the end of the pipe.
    close(hold[1]);
    test::TestCertificateAuthority authority;
    test::HttpsTestServer server(authority.issue_server_certificate({host}));
    std::string body(size, '\0');
    // The product is taken before the shift and the cast keeps the low eight bits: i = 1 gives
    // 324027, stored as byte 187.
    for (std::uint64_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 2654435761u >> 13);
    server.route(path, test::ScriptedResponse::with_body(body, 64 * 1024));
    // The temporary stream closes at the end of this statement, so the certificate is on file
    // before the port is sent and a fetcher can start.
    std::ofstream(ca_file) << authority.certificate_pem();
    const std::uint16_t port = server.port();
    if (write(ready[1], &port, sizeof port) != sizeof port) _exit(2);
    char byte;
    while (read(hold[0], &byte, 1) > 0) {
    }
    server.stop();
    // Leaves without running the exit handlers or flushing the stdio buffers inherited from the
    // parent.
    _exit(0);
  }
  // With the parent's copy closed, a server that dies early makes the read below return 0 instead
  // of blocking.
  close(ready[1]);
  close(hold[0]);
  std::uint16_t port = 0;
  if (read(ready[0], &port, sizeof port) != sizeof port) return 2;
  // In curl's host:port:host:port form: the URL keeps the name the certificate was issued for,
  // while the connection goes to the loopback port.
  const std::string connect_to = std::string(host) + ":443:127.0.0.1:" + std::to_string(port);
  const std::string url = std::string("https://") + host + path;

  std::vector<double> ours_s, curl_s, ours_cpu, curl_cpu;
  long ours_kib = 0, curl_kib = 0;
  // The two take turns, so a change in machine load during the benchmark touches both.
  for (int run = 0; run < runs; ++run) {
    const Measure ours = run_child({"/proc/self/exe", "--fetch", ca_file, connect_to, std::to_string(size)});
    const Measure curl = run_child({"curl", "-sS", "--fail", "-o", out_file, "--cacert", ca_file, "--connect-to",
                                    connect_to, url});
    ours_s.push_back(ours.seconds);
    curl_s.push_back(curl.seconds);
    ours_cpu.push_back(ours.cpu_seconds);
    curl_cpu.push_back(curl.cpu_seconds);
    // Peaks keep the highest of the runs, while times are reduced to their median.
    ours_kib = std::max(ours_kib, ours.peak_kib);
    curl_kib = std::max(curl_kib, curl.peak_kib);
  }
  // Ends the server's read loop; waiting for the server first would leave both processes waiting
  // for each other.
  close(hold[1]);
  waitpid(server_pid, nullptr, 0);
  std::filesystem::remove_all(dir);

  const double mib = static_cast<double>(size) / (1 << 20);
  const double ours_rate = mib / median(ours_s), curl_rate = mib / median(curl_s);
  std::printf("download of %.0f MiB from loopback, median of %d runs\n", mib, runs);
  std::printf("  http_get_limited  %8.1f MiB/s  cpu %6.3f s  peak %7ld KiB\n", ours_rate, median(ours_cpu), ours_kib);
  std::printf("  curl -o           %8.1f MiB/s  cpu %6.3f s  peak %7ld KiB\n", curl_rate, median(curl_cpu), curl_kib);
  std::printf("  throughput ratio (ours / curl): %.2f\n", ours_rate / curl_rate);
  // The body is taken off in KiB: for 64 MiB that is 65536, so a peak of 80000 leaves 14464.
  std::printf("  peak memory ratio (ours / curl): %.2f; ours above the body itself: %ld KiB\n",
              static_cast<double>(ours_kib) / curl_kib, ours_kib - static_cast<long>(size >> 10));
  return 0;
}
