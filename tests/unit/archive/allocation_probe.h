#pragma once
// Watches the allocations that go through operator new (strings, vectors...)
// from every thread while a probe lives: the largest one, and how many reached
// a given size. It shows what a piece of work allocates without timing it.
// This test binary's operator new and delete are the ones of this file's own,
// on malloc and free. One probe at a time.
#include <cstddef>
#include <limits>

namespace orvane::test {

class AllocationProbe {
 public:
  explicit AllocationProbe(std::size_t counted_from = std::numeric_limits<std::size_t>::max());
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  // The largest single allocation since the probe began.
  std::size_t largest() const;
  // How many allocations of at least `counted_from` bytes there were.
  std::size_t counted() const;
  // The most of those that were alive at one moment (by the allocator's usable
  // size; one freed during the probe that was made before it counts against).
  std::size_t most_at_once() const;
};

}  // namespace orvane::test
