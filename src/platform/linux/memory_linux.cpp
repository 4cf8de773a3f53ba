// Non-dumpable process, core files off for the processes it starts, and the
// wiping of freed memory. The C++ deallocation functions are replaced for the
// whole program: outside a WipeFreedMemory scope they only hand the block to
// free(), as the standard library's do.
#include "platform/memory.h"

#include <malloc.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/spawn_posix.h"

// The sanitizers' allocator pairs its own new and delete: no replacement there.
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_REPLACES_DELETE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_REPLACES_DELETE 0
#endif
#endif
#ifndef ORVANE_REPLACES_DELETE
#define ORVANE_REPLACES_DELETE 1
#endif

namespace orvane::platform {
namespace {

constexpr bool kWiping = ORVANE_REPLACES_DELETE != 0;

thread_local int wipe_depth = 0;
std::atomic<FreedBlockObserver> freed_observer{nullptr};

[[maybe_unused]] void release_block(void* block) noexcept {
  if (!block) return;
  if (wipe_depth > 0) explicit_bzero(block, malloc_usable_size(block));
  if (FreedBlockObserver observer = freed_observer.load(std::memory_order_acquire))
    observer(block, malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void give_large_blocks_back_at_once() {
  // A fixed bound also stops the dynamic one from growing (glibc), and with
  // it the trim threshold that keeps a freed arena top.
  (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void keep_out_of_core_dumps() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The mark does not pass over exec, and the web engine's processes, which
  // hold the page's password and token too, are started by exec. A zero core
  // file size does pass: every process started from here on inherits it. Only
  // the soft limit: a child that wants core files may raise it again. The
  // programs the launcher starts itself get the limit it was given.
  rlimit core{};
  if (getrlimit(RLIMIT_CORE, &core) == 0) {
    set_child_core_limit(core);
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
  }
}

WipeFreedMemory::WipeFreedMemory() { ++wipe_depth; }
WipeFreedMemory::~WipeFreedMemory() { --wipe_depth; }

bool freed_memory_wiping_available() { return kWiping; }

[[gnu::noinline]] void burn_stack(std::size_t bytes) {
  constexpr std::size_t kStep = 4096;
  volatile unsigned char area[kStep];
  explicit_bzero(const_cast<unsigned char*>(area), kStep);
  if (bytes > kStep) burn_stack(bytes - kStep);
  asm volatile("" : : "r"(area) : "memory");  // keeps the frame (no tail call)
}

void observe_freed_blocks(FreedBlockObserver observer) { freed_observer.store(observer, std::memory_order_release); }

}  // namespace orvane::platform

#if ORVANE_REPLACES_DELETE
// The standard library's operator new takes its blocks from malloc (aligned
// ones from aligned_alloc), so free() gives each one back.
void operator delete(void* p) noexcept { orvane::platform::release_block(p); }
void operator delete[](void* p) noexcept { orvane::platform::release_block(p); }
void operator delete(void* p, std::size_t) noexcept { orvane::platform::release_block(p); }
void operator delete[](void* p, std::size_t) noexcept { orvane::platform::release_block(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { orvane::platform::release_block(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { orvane::platform::release_block(p); }
void operator delete(void* p, std::align_val_t) noexcept { orvane::platform::release_block(p); }
void operator delete[](void* p, std::align_val_t) noexcept { orvane::platform::release_block(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { orvane::platform::release_block(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { orvane::platform::release_block(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { orvane::platform::release_block(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { orvane::platform::release_block(p); }
#endif
