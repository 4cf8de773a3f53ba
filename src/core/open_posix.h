#pragma once
// For the POSIX siblings (*_posix.cpp, platform/linux) only: the one way they
// open a file whose content they read or write.
#include <sys/types.h>

#include "core/fd.h"

namespace orvane {

// open(2) that never blocks and only ever answers a regular file: the path is
// opened with O_NONBLOCK | O_CLOEXEC added to `flags`, checked with fstat, and
// O_NONBLOCK is cleared again. So a FIFO or device put where a file belongs is
// refused at once (a FIFO without a peer fails with ENXIO for writing, a FIFO,
// device or folder that opened fails with EINVAL), where a plain open would
// wait for a peer for ever. Add O_NOFOLLOW to refuse a link as well.
// Answers the descriptor, or an empty one with errno set.
Fd open_regular(const char* path, int flags, mode_t mode = 0666);

// The lock files' one way in: opens (creating it when missing, never through
// a link) the regular file at `path` and takes an exclusive flock on it
// without waiting. The lock lasts while the descriptor is open and is the
// kernel's, so it goes with its holder however that ends. Answers the
// descriptor, or an empty one with errno set: EWOULDBLOCK while another open
// of the file holds the lock.
Fd open_locked(const char* path, mode_t mode = 0666);

}  // namespace orvane
