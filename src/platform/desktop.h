#pragma once
// The user's desktop session: opening a web address in the default browser.
#include <map>
#include <memory>
#include <string>

#include "core/result.h"

namespace orvane::platform {

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Hands `url`, unchanged, to the system's default-browser opener and returns
  // without waiting for it (a browser that stays in the foreground must not
  // hold the caller). Nothing of the URL is interpreted, and no shell runs.
  // Failure: a text for the caller, never shown to the player.
  virtual Status open_url(const std::string& url) = 0;
};

// The backend of this OS. `env` is the environment the opener runs with (and
// on Linux where it is looked up: PATH).
std::unique_ptr<Desktop> make_desktop(std::map<std::string, std::string> env);

}  // namespace orvane::platform
