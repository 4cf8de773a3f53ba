#pragma once
// The user's desktop session: opening a web address in the default browser.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "core/result.h"

namespace orvane::platform {

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Hands `url`, unchanged, to the system's default-browser opener. Waits a
  // short bounded time (about a second) for the opener's own verdict: an
  // opener that fails within it is a failure; one that succeeds, or is still
  // running when the time is up (a browser that stays in the foreground must
  // not hold the caller), counts as opened. Whatever is still running is
  // collected later, so nothing is left behind. Nothing of the URL is
  // interpreted, and no shell runs. Failure: a text for the caller, never
  // shown to the player.
  //
  // Blocks the calling thread for that wait: call it off the main loop. A
  // call for the same `url` within a few seconds of an earlier one (and
  // always while that one waits for its opener's verdict) starts no opener
  // of its own: a page clicked again while the browser starts is one page.
  // It answers that opener's verdict. Safe to call from several threads at once.
  virtual Status open_url(const std::string& url) = 0;
};

// How long open_url waits for the opener's verdict unless told otherwise.
inline constexpr std::chrono::milliseconds kOpenerVerdictWait{1000};
// How long after its start an opener answers the calls for its address.
inline constexpr std::chrono::milliseconds kOpenerRepeatWindow{3000};

// The backend of this OS. `env` is the environment the opener runs with (and
// on Linux where it is looked up: PATH); `verdict_wait` bounds open_url's
// wait; `repeat_window` (never shorter than the wait) is how long a started
// opener answers the calls for its address.
std::unique_ptr<Desktop> make_desktop(std::map<std::string, std::string> env,
                                      std::chrono::milliseconds verdict_wait = kOpenerVerdictWait,
                                      std::chrono::milliseconds repeat_window = kOpenerRepeatWindow);

}  // namespace orvane::platform
