#include "unit/archive/allocation_probe.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace orvane::test {
namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest_seen{0};
std::atomic<std::size_t> counted_seen{0};
std::atomic<std::size_t> count_from{std::numeric_limits<std::size_t>::max()};
std::atomic<long> alive{0};
std::atomic<long> most_alive{0};

bool is_counted(void* memory) {
  return memory != nullptr && watching.load(std::memory_order_relaxed) &&
         ::malloc_usable_size(memory) >= count_from.load(std::memory_order_relaxed);
}

void born(void* memory) {
  if (!is_counted(memory)) return;
  const long now = alive.fetch_add(1) + 1;
  long most = most_alive.load();
  while (now > most && !most_alive.compare_exchange_weak(most, now)) {
  }
}

void release(void* memory) noexcept {
  if (is_counted(memory)) alive.fetch_sub(1);
  std::free(memory);
}

void note(std::size_t size) {
  if (!watching.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest_seen.load(std::memory_order_relaxed);
  while (size > seen && !largest_seen.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  if (size >= count_from.load(std::memory_order_relaxed)) counted_seen.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size) {
  note(size);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    born(memory);
    return memory;
  }
  throw std::bad_alloc();
}

}  // namespace

AllocationProbe::AllocationProbe(std::size_t counted_from) {
  largest_seen = 0;
  counted_seen = 0;
  count_from = counted_from;
  alive = 0;
  most_alive = 0;
  watching = true;
}

AllocationProbe::~AllocationProbe() { watching = false; }

std::size_t AllocationProbe::largest() const { return largest_seen.load(); }
std::size_t AllocationProbe::counted() const { return counted_seen.load(); }
std::size_t AllocationProbe::most_at_once() const { return static_cast<std::size_t>(std::max(0L, most_alive.load())); }

}  // namespace orvane::test

// The replaceable allocation functions (the aligned forms keep the library's own).
void* operator new(std::size_t size) { return orvane::test::allocate(size); }
void* operator new[](std::size_t size) { return orvane::test::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  orvane::test::note(size);
  void* memory = std::malloc(size == 0 ? 1 : size);
  orvane::test::born(memory);
  return memory;
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  orvane::test::note(size);
  void* memory = std::malloc(size == 0 ? 1 : size);
  orvane::test::born(memory);
  return memory;
}
void operator delete(void* memory) noexcept { orvane::test::release(memory); }
void operator delete[](void* memory) noexcept { orvane::test::release(memory); }
void operator delete(void* memory, std::size_t) noexcept { orvane::test::release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { orvane::test::release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { orvane::test::release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { orvane::test::release(memory); }
