#include "app/pools.h"

#include <algorithm>

namespace orvane {
namespace {

// A burst of waiting jobs (openers, downloads) grows the blocking pool; its
// threads end once idle this long rather than stay for the process's life.
constexpr std::chrono::seconds kBlockingIdleTime{30};

}  // namespace

Pools::Pools() : Pools(std::max(2u, std::thread::hardware_concurrency())) {}

Pools::Pools(std::size_t task_workers)
    : tasks_(0, task_workers),  // started on first use
      blocking_(0, 512, kBlockingIdleTime) {}

}  // namespace orvane
