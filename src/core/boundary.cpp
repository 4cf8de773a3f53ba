#include "core/boundary.h"

#include <cstdio>
#include <exception>
#include <string>

namespace orvane {

void log_escaped_exception(std::string_view where) noexcept {
  const char* what = "an unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    // Not a std::exception: nothing more to say than that it happened.
  }
  // One write, so that lines from several threads do not interleave.
  try {
    const std::string line = std::string(where) + " failed: " + what + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    std::fputs("a callback failed and its message could not be built\n", stderr);
  }
}

}  // namespace orvane
