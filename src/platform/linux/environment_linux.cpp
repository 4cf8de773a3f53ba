/*
 * Copies the process's environment into a map keyed by name.
 */
#include <unistd.h>

#include "platform/environment.h"

namespace orvane::platform {

std::map<std::string, std::string> environment_snapshot() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    // Splits at the first '=', so A=b=c maps A to b=c; a repeated name keeps its first value.
    if (auto eq = entry.find('='); eq != std::string::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

}  // namespace orvane::platform
