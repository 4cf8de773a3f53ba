#pragma once
// How many threads this process runs now (its tasks in /proc).
#include <cstddef>
#include <filesystem>
#include <iterator>

namespace orvane::test {

inline std::size_t threads_of_this_process() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

}  // namespace orvane::test
