#include <optional>
#include <utility>

#include "login/login_run.h"
#include "login/login_session.h"

namespace orvane {

// A login profile that cannot be loaded is no profile: the run then relies on
// the built-in recognisers (the loader's texts reach the player only through
// the profile commands).
void game_login_thread(const Context& ctx, EmitEvent emit, AutoLoginJob job, std::uint64_t generation) {
  std::optional<Profile> profile;
  if (auto loaded = load_login_profile(job.profile)) profile = std::move(*loaded);
  run_auto_login(ctx, emit, job.pid, job.running, generation, profile, character_request(job));
}

}  // namespace orvane
