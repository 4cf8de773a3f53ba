/*
 * Prints a message to stderr and ends the process at once with status 101, running no destructors
 * or exit handlers.
 */
#include "core/result.h"

#include <cstdio>
#include <cstdlib>

namespace orvane {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace orvane
