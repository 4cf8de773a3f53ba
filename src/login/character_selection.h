#pragma once
// Character selection after the login was typed: watches the game window for
// up to 60 seconds until the character list shows, clicks the wanted entry
// when it is not yet selected, and clicks Enter World once the entry shows as
// selected on three identical polls. It never types and never retries the
// login; every end but the silent ones is reported once.
#include <cstdint>
#include <optional>
#include <string_view>

#include "login/character_match.h"
#include "login/login_run.h"

namespace orvane {

// One poll's usable result: where the screen was and what was found there.
struct CharacterSighting {
  platform::WindowId window = 0;
  std::int32_t x = 0, y = 0;  // the frame's origin on the screen
  std::uint32_t width = 0, height = 0;
  CharacterMatch match;
  bool operator==(const CharacterSighting&) const = default;
};

// Counts consecutive identical sightings. An identical sighting counts only
// when the last-input time is unchanged since the previous sighting (read at
// both with the same value, or read at neither); anything else starts again
// at 1 with this sighting as the reference.
class SightingStability {
 public:
  int observe(const CharacterSighting& sighting, platform::InputTick tick);
  void reset();  // no reference, count 0
  const std::optional<CharacterSighting>& reference() const { return reference_; }

 private:
  std::optional<CharacterSighting> reference_;
  int count_ = 0;
  std::optional<platform::InputTick> last_tick_;  // of the previous sighting
};

// Runs on the login thread with its game input and cancel key, inside the
// run that holds AUTO_LOGIN_LOCK.
void run_character_select(const LoginRun& run, const CharacterProfile& profile, std::string_view name);

}  // namespace orvane
