#pragma once
// For benchmarks that take each measurement in a child process of their own
// (the program run again), so that a peak of resident memory is that
// measurement's alone: the readings a child takes of itself, the parent's run
// of a child, and the median of the runs.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bench {

// A field of /proc/self/status in KiB ("VmHWM:", "VmRSS:"), or 0 when it is absent.
long status_kib(std::string_view field);

// CPU time of this process (every thread): on a loaded machine the wall time
// also counts the waits for a core, this only the work.
double cpu_seconds();

// Runs `program` with `args` and answers what it wrote to its standard
// output, or nullopt when it did not exit with 0. A child that cannot be
// started ends the benchmark (exit code 1).
std::optional<std::string> child_output(const std::string& program, const std::vector<std::string>& args);

// The run of the median wall time (`Measure::seconds`).
template <class Measure>
Measure median(std::vector<Measure> runs) {
  std::ranges::sort(runs, {}, &Measure::seconds);
  return runs[runs.size() / 2];
}

}  // namespace orvane::bench
