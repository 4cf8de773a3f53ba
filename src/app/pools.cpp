#include "app/pools.h"

#include <algorithm>

namespace orvane {

Pools::Pools() : Pools(std::max(2u, std::thread::hardware_concurrency())) {}

Pools::Pools(std::size_t task_workers)
    : tasks_(0, task_workers),  // started on first use
      blocking_(0, 512) {}

}  // namespace orvane
