#pragma once
// Keeping passwords and tokens out of the process's memory images: no core
// dumps, and freed memory overwritten where secrets pass through.
#include <cstddef>

namespace orvane::platform {

// Marks the process as one that holds secrets: the system writes no core
// dump of it, and other programs of the same user (debuggers, gcore) cannot
// attach to it or read its memory. The processes it starts afterwards (the
// web engine's among them) start with core files off. Called once at start,
// before the web engine starts any process.
void keep_out_of_core_dumps();

// Gives blocks of 1 MiB and more back to the system as soon as they are
// freed. Without it the C library raises that bound to the largest block
// freed so far, and then keeps each freed block in the arena of the thread
// that used it: eight icon calls at once, each rendering on threads of its
// own, leave a texture's 6 MiB resident in every arena they touched (358 MiB
// against 57 MiB measured). Called once at start.
void give_large_blocks_back_at_once();

// While one lives on a thread, every block that this thread gives back to the
// C++ allocator (operator delete) is overwritten with zeros first. Set around
// the work that handles a page message, so the copies made on the way (the
// parser's buffers, the parsed value, texts built from it) leave nothing
// behind. Nests.
class WipeFreedMemory {
 public:
  WipeFreedMemory();
  ~WipeFreedMemory();
  WipeFreedMemory(const WipeFreedMemory&) = delete;
  WipeFreedMemory& operator=(const WipeFreedMemory&) = delete;
};

// False where the wiping cannot be installed (the sanitizer builds bring
// their own allocator); the scopes then do nothing.
bool freed_memory_wiping_available();

// Overwrites `bytes` of the stack below the caller with zeros: what the
// calls that have returned left there (a parser's short texts live on it).
void burn_stack(std::size_t bytes = 32 * 1024);

// For tests: called with every block and its usable size just before the
// block goes back to the allocator, after any wiping. Null: none.
using FreedBlockObserver = void (*)(const void* block, std::size_t size);
void observe_freed_blocks(FreedBlockObserver observer);

}  // namespace orvane::platform
