#include "app/pools.h"

#include <algorithm>

namespace orvane {

Pools::Pools()
    : tasks_(0, std::max(2u, std::thread::hardware_concurrency())),  // started on first use
      blocking_(0, 512) {}

}  // namespace orvane
